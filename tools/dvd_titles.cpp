// Lists the titles of a DVD the way the engine reads them, one line per title
// and one per stream, for comparison with lsdvd. Titles go by their numbers
// on the disc (VIDEO_TS.IFO's title table, as lsdvd numbers them and --title
// of the other programs takes them), also for one title set's IFO with
// VIDEO_TS.IFO beside it; without that table from 1 through the title sets.
//
//   dvd_titles SOURCE   SOURCE: a DVD folder (or its VIDEO_TS), an IFO file,
//                       a disc image or device read through UDF (told by its
//                       content; --image reads SOURCE as one in any case), or
//                       an MPEG/VOB stream file (its one title, as scanned)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "engine/disc/ifo_reader.h"
#include "engine/disc/udf.h"
#include "engine/engine.h"
#include "platform/file_lookup.h"
#include "platform/image_device.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"
#include "tools/tool_source.h"

namespace {

// A DVD part holds at most 1 GiB; every part of a title set but the last is
// filled to one size.
constexpr int64_t kPartSectors = 524288;

// Where the sectors of a title set's VOB files lie in the set (the numbering
// of its cells): per part its first sector and the whole sectors it holds.
struct SetSectors {
    std::vector<std::pair<int64_t, int64_t>> parts;  // [first, end)
};

// The set's sectors from the whole sectors each part VTS_xx_1.VOB ...
// holds (-1: the part is missing). The parts lie one after the other, every
// part but the last present one standing for the size of the largest of
// them, so that a part missing or cut short does not move those after it.
SetSectors PlaceParts(const std::vector<int64_t>& sizes)
{
    std::size_t present = 0;
    for (std::size_t k = 0; k < sizes.size(); ++k)
        if (sizes[k] >= 0)
            present = k + 1;
    int64_t full = 0;
    for (std::size_t k = 0; k + 1 < present; ++k)
        full = std::max(full, sizes[k]);
    if (full == 0)
        full = kPartSectors;
    SetSectors set;
    for (std::size_t k = 0; k < present; ++k)
        if (sizes[k] > 0)
            set.parts.emplace_back(int64_t(k) * full, int64_t(k) * full + sizes[k]);
    return set;
}

// The first sector of [first, last] that no part holds; -1 when all are held.
int64_t FirstMissingSector(const SetSectors& set, int64_t first, int64_t last)
{
    int64_t sector = first;
    for (bool moved = true; moved && sector <= last;) {
        moved = false;
        for (const auto& [start, end] : set.parts)
            if (sector >= start && sector < end) {
                sector = end;
                moved = true;
            }
    }
    return sector <= last ? sector : -1;
}

// A title as listed: its number, what the title set says of it, and which
// sectors of its set can be read (none known: a stream file).
struct Listed {
    int number = 0;
    TitleInfo title;
    const SetSectors* sectors = nullptr;
    // Why the title set's IFO cannot be read ("" when it was): the title is
    // listed with what the disc's title table says of it, its chapters.
    std::string unreadable;
    int chapters = 0;
};

// A stream the title has: a scanned title names the stream numbers no packet
// used "[NN] Free channel".
bool StreamListed(const std::string& name) { return name.find("Free channel") == std::string::npos; }

// Prints one title: a line with its length, chapters, cells and streams, and
// one line per stream. A title with cells that cannot be read is marked
// "bad_cells=N", its length counts only the cells that can be, and a line
// names each bad cell: an entry that cannot be right, or sectors that lie
// past the end of the title set's VOB files.
void PrintTitle(const Listed& listed)
{
    if (!listed.unreadable.empty()) {
        std::printf("title=%d seconds=0.000 chapters=%d cells=0 audio=0 subpictures=0 bad_ifo=1\n  %s\n", listed.number,
                    listed.chapters, listed.unreadable.c_str());
        return;
    }
    const TitleInfo& t = listed.title;
    double seconds = 0;
    int chapters = 0, badCells = 0;
    std::vector<std::string> cellLines;
    for (std::size_t n = 0; n < t.Cells.size(); ++n) {
        const CellEntry& c = t.Cells[n];
        const int64_t missing = c.Fault == kCellFine && listed.sectors
                                    ? FirstMissingSector(*listed.sectors, c.FirstSector, c.LastSector)
                                    : -1;
        std::string why;
        if (c.Fault != kCellFine)
            why = CellFaultText(c.Fault);
        else if (missing >= 0)
            why = "its sectors from " + std::to_string(missing) + " on lie past the end of the title set's VOB files";
        if (!why.empty()) {
            ++badCells;
            char line[300];
            std::snprintf(line, sizeof line, "  cell %zu: cannot be read, %s (sectors %u to %u, cell id %u)\n", n + 1,
                          why.c_str(), c.FirstSector, c.LastSector, unsigned(c.CellId));
            cellLines.push_back(line);
        } else if ((c.Angle & 0x0F) == 1) {  // the first angle of a block counts
            seconds += c.PlaybackSeconds;
            // A playback time of 0 for a cell that holds sectors is damaged:
            // the converters read its pictures, which the length leaves out.
            if (c.IfoSeconds <= 0 && c.PlaybackSeconds <= 0) {
                char line[300];
                std::snprintf(line, sizeof line,
                              "  cell %zu: its playback time in the IFO is 0, which cannot be right: the length leaves "
                              "it out, but its pictures are read (sectors %u to %u, cell id %u)\n",
                              n + 1, c.FirstSector, c.LastSector, unsigned(c.CellId));
                cellLines.push_back(line);
            }
        }
        if (c.ProgramIndex + 1 > chapters)
            chapters = c.ProgramIndex + 1;
    }
    std::vector<std::string> audio, subpictures;
    for (int n = 0; n < t.AudioCount && n < int(t.AudioNames.size()); ++n)
        if (StreamListed(t.AudioNames[n]))
            audio.push_back("  audio " + std::to_string(n) + ": " + t.AudioNames[n] + "\n");
    for (int n = 0; n < t.SubpictureCount && n < int(t.SubpictureNames.size()); ++n)
        if (StreamListed(t.SubpictureNames[n]))
            subpictures.push_back("  subpicture " + std::to_string(n) + ": " + t.SubpictureNames[n] + "\n");
    std::printf("title=%d seconds=%.3f chapters=%d cells=%zu audio=%zu subpictures=%zu", listed.number, seconds,
                chapters, t.Cells.size(), audio.size(), subpictures.size());
    std::printf(badCells ? " bad_cells=%d\n" : "\n", badCells);
    for (const std::vector<std::string>* lines : {&cellLines, &audio, &subpictures})
        for (const std::string& line : *lines)
            std::fputs(line.c_str(), stdout);
}

// Prints the titles of every set by their numbers: on the disc's title
// table where it was read, else numbered through the sets in their order.
void PrintTitles(std::vector<Listed>& titles)
{
    std::stable_sort(titles.begin(), titles.end(),
                     [](const Listed& a, const Listed& b) { return a.number < b.number; });
    for (const Listed& listed : titles)
        PrintTitle(listed);
}

// Adds the titles of the engine's table, the chains of one title set whose
// sectors are `sectors`: those of the disc by their disc numbers (a chain no
// title of the disc starts in has none and is left out), else numbered on
// from the titles listed so far.
void AddTitles(std::vector<Listed>& titles, bool discNumbers, const SetSectors* sectors)
{
    const TitleTable& table = EngineTitleTable();
    const int before = static_cast<int>(titles.size());
    for (std::size_t i = 0; i < table.Titles.size(); ++i) {
        const int number = discNumbers ? table.Titles[i].DiscTitle : before + static_cast<int>(i) + 1;
        if (number > 0)
            titles.push_back({number, table.Titles[i], sectors, {}, 0});
    }
}

// Whether the table's titles were numbered by the disc's title table.
bool HasDiscNumbers(const TitleTable& table)
{
    return std::any_of(table.Titles.begin(), table.Titles.end(), [](const TitleInfo& t) { return t.DiscTitle > 0; });
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The whole sectors of each VOB file of the title set whose IFO is `ifo`
// (-1 for a part that is missing).
std::vector<int64_t> FolderPartSizes(const std::string& ifo)
{
    std::vector<int64_t> sizes;
    for (const std::string& vob : IfoTitleSetFiles(ifo)) {
        struct stat st {};
        sizes.push_back(::stat(vob.c_str(), &st) == 0 ? int64_t(st.st_size / kSectorSize) : -1);
    }
    return sizes;
}

// The title sets the disc's title table names, in order (none without it:
// the caller then lists VTS_01 on to the first that is missing).
std::vector<int> SetsToList(const std::vector<DiscTitleEntry>& disc)
{
    std::vector<int> sets;
    for (const DiscTitleEntry& entry : disc)
        if (std::find(sets.begin(), sets.end(), entry.TitleSet) == sets.end())
            sets.push_back(entry.TitleSet);
    std::sort(sets.begin(), sets.end());
    return sets;
}

int ListFolder(const std::string& source)
{
    std::vector<DiscTitleEntry> disc;
    const std::string manager = FindDiscManager(source);
    const bool discNumbers = !manager.empty() && ReadDiscTitlesFile(manager, &disc) && !disc.empty();
    std::vector<int> sets = SetsToList(disc);
    if (!discNumbers)
        for (int vts = 1; vts <= 99 && !FindTitleSetIfo(source, vts).empty(); ++vts)
            sets.push_back(vts);
    std::vector<Listed> titles;
    std::deque<SetSectors> sectors;  // the titles point into it: a deque keeps them in place
    for (const int vts : sets) {
        const std::string ifo = FindTitleSetIfo(source, vts);
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", vts);
        if (ifo.empty()) {
            ToolFail(std::string(name) + " of title set " + std::to_string(vts) + " is missing from " + source);
            return 1;
        }
        if (!IfoOpen(ifo.c_str()))
            return 1;
        sectors.push_back(PlaceParts(FolderPartSizes(ifo)));
        AddTitles(titles, discNumbers, &sectors.back());
    }
    if (sets.empty()) {
        ToolFail("no title set found in " + source);
        return 1;
    }
    PrintTitles(titles);
    return 0;
}

// The extent of the image's file `name` (its UDF path); false when the
// image has no such file (the caller says so in its own words).
bool FindImageFile(ImageSectorDevice& device, const char* name, uint32_t* first, uint32_t* last, uint64_t* length)
{
    std::string error;
    UdfHandle* h = UdfFindFile(device, 0, name, &error);
    const bool found = h && UdfFileExtent(device, h, first, last, length);
    UdfClose(h);
    return found;
}

// Reads a file of the image into memory by its UDF name; false when it
// cannot be found or read: said, but for a file that is not there (`found`
// false) or that lies past the end of an image cut short (`*pastEnd` says
// why, when it is given: the caller marks what the file held).
bool ReadImageFile(ImageSectorDevice& device, const std::string& source, const std::string& name,
                   std::vector<uint8_t>* bytes, bool* found, std::string* pastEnd = nullptr)
{
    uint32_t first = 0, last = 0;
    uint64_t length = 0;
    *found = FindImageFile(device, name.c_str(), &first, &last, &length);
    if (!*found) {
        bytes->clear();
        return false;
    }
    if (pastEnd && length > 0 && last >= device.SectorCount()) {
        *pastEnd = "sectors " + std::to_string(first) + " to " + std::to_string(last) + ", the image holds " +
                   std::to_string(device.SectorCount());
        bytes->clear();
        return false;
    }
    const uint64_t sectors = uint64_t{last} - first + 1;
    if (length > sectors * kSectorSize)
        length = sectors * kSectorSize;
    if (length > kIfoMaxPgciSize) {
        ToolFail(source + ": " + name + " is too large");
        return false;
    }
    bytes->assign(static_cast<std::size_t>((length + kSectorSize - 1) / kSectorSize * kSectorSize), 0);
    const int want = static_cast<int>(bytes->size() / kSectorSize);
    if (want && device.ReadSectors(first, want, bytes->data()) != want) {
        ToolFail(source + ": " + name + " could not be read");
        return false;
    }
    bytes->resize(static_cast<std::size_t>(length));
    return true;
}

// The whole sectors the image holds of each VOB file of title set `vts`:
// its extent as the file system gives it, cut where the image ends.
std::vector<int64_t> ImagePartSizes(ImageSectorDevice& device, int vts)
{
    std::vector<int64_t> sizes;
    for (int part = 1; part <= 9; ++part) {
        char name[40];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_%d.VOB", vts, part);
        uint32_t first = 0, last = 0;
        uint64_t length = 0;
        if (!FindImageFile(device, name, &first, &last, &length))
            break;
        const int64_t held = std::max<int64_t>(int64_t{device.SectorCount()} - first, 0);
        sizes.push_back(std::min<int64_t>(int64_t(length / kSectorSize), held));
    }
    return sizes;
}

int ListImage(const std::string& source)
{
    // A folder opens as a file does, but holds no sectors to read.
    if (IsDirectory(source)) {
        ToolFail(source + " is a folder, not a disc image or device: list it without --image");
        return 1;
    }
    ImageSectorDevice device;
    if (!device.Open(source)) {
        ToolFail(device.LastError());
        return 1;
    }
    std::vector<uint8_t> bytes;
    bool found = false;
    std::vector<DiscTitleEntry> disc;
    const bool discNumbers = ReadImageFile(device, source, "/VIDEO_TS/VIDEO_TS.IFO", &bytes, &found) &&
                             ReadDiscTitles(IfoMemorySource(bytes.data(), bytes.size()), &disc) && !disc.empty();
    std::vector<int> sets = SetsToList(disc);
    if (!discNumbers)
        for (int vts = 1; vts <= 99; ++vts)
            sets.push_back(vts);
    std::vector<Listed> titles;
    std::deque<SetSectors> sectors;  // the titles point into it: a deque keeps them in place
    for (const int vts : sets) {
        char name[40];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", vts);
        std::string pastEnd;
        if (!ReadImageFile(device, source, name, &bytes, &found, &pastEnd)) {
            // An image cut short before this IFO: the disc's titles of the
            // set are listed as what cannot be read; without the disc's
            // title table the set's titles are not known, nor how the later
            // sets' would be numbered.
            if (!pastEnd.empty()) {
                const std::string why = "title set " + std::to_string(vts) + " cannot be read: its " +
                                        std::string(name + 10) + " lies past the end of the image (" + pastEnd + ")";
                if (!discNumbers) {
                    ToolSay("warning: " + why + "; its titles and those of the sets after it are not listed");
                    break;
                }
                for (std::size_t n = 0; n < disc.size(); ++n)
                    if (disc[n].TitleSet == vts)
                        titles.push_back({static_cast<int>(n) + 1, TitleInfo{}, nullptr, why, disc[n].Chapters});
                continue;
            }
            if (found || discNumbers || titles.empty()) {
                if (!found)
                    ToolFail(source + ": " + std::string(name + 10) + " of title set " + std::to_string(vts) +
                             " is missing");
                return 1;
            }
            break;  // the sets end where none follows
        }
        if (!IfoOpenSource(IfoMemorySource(bytes.data(), bytes.size()), name))
            return 1;
        if (discNumbers)
            NumberDiscTitles(&EngineTitleTable(), vts, disc);
        sectors.push_back(PlaceParts(ImagePartSizes(device, vts)));
        AddTitles(titles, discNumbers, &sectors.back());
    }
    PrintTitles(titles);
    return 0;
}

// A stream file (.mpg, .vob): its one title, scanned as the other programs
// take it.
int ListStream(const std::string& source)
{
    if (const std::string problem = SourceOpenProblem(source); !problem.empty()) {
        ToolFail(problem);
        return 1;
    }
    std::string path = source;
    if (!EngineScanInput(1, &path, false, false, false)) {
        ToolFailUnlessSaid(source + " holds no MPEG video stream this program reads");
        return 1;
    }
    std::vector<Listed> titles;
    AddTitles(titles, false, nullptr);
    PrintTitles(titles);
    return 0;
}

int Main(int argc, char** argv)
{
    bool image = false;
    const ToolCommand command{
        "dvd_titles",
        "SOURCE",
        1,
        1,
        "Lists the titles (by their numbers on the disc) and streams of a DVD folder, an IFO file, a disc image "
        "or device, or an MPEG/VOB stream file.",
        {
            {"--image", "", "read SOURCE as a disc image or device whatever it holds", SwitchValue(&image)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    const std::string source = operands[0];
    if (source == "-") {
        ToolFail("a disc cannot be read from standard input (\"-\"): give a folder, an IFO file or an image");
        return 1;
    }
    ToolHost host;
    // A pipe is refused before anything opens it: its titles would be read
    // twice (SourceOpenProblem).
    if (const std::string problem = SourceOpenProblem(source); !problem.empty()) {
        ToolFail(problem);
        return 1;
    }
    int rc = 1;
    if (image || LooksLikeDiscImage(source)) {
        rc = ListImage(source);
    } else if (IsDirectory(source)) {
        rc = ListFolder(source);
    } else if (IsTitleSetFile(source)) {
        if (IfoOpen(source.c_str())) {
            std::vector<Listed> titles;
            const SetSectors sectors = PlaceParts(FolderPartSizes(source));
            AddTitles(titles, HasDiscNumbers(EngineTitleTable()), &sectors);
            PrintTitles(titles);
            rc = 0;
        }
    } else {
        rc = ListStream(source);
    }
    FreeTitleTable(&EngineTitleTable());
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("dvd_titles", [&] { return Main(argc, argv); });
}
