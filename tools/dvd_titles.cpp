// Lists the titles of a DVD the way the engine reads them, one line per title
// (numbered from 1, as lsdvd does and --title of the other programs takes
// them) and one per stream, for comparison with lsdvd.
//
//   dvd_titles SOURCE   SOURCE: a DVD folder (or its VIDEO_TS), an IFO file,
//                       or a disc image or device read through UDF (told by
//                       its content; --image reads SOURCE as one in any case)
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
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

// Prints the titles of one table, numbered on from `titleNumber` (the titles
// of a disc's title sets are numbered through). A title with cells that
// cannot be read is marked "bad_cells=N", its length counts only the cells
// that can be, and a line names each bad cell.
void PrintTable(const TitleTable& table, int& titleNumber)
{
    for (const TitleInfo& t : table.Titles) {
        double seconds = 0;
        int chapters = 0, badCells = 0;
        for (const CellEntry& c : t.Cells) {
            if (c.Fault != kCellFine)
                ++badCells;
            // The first angle of a block counts.
            else if ((c.Angle & 0x0F) == 1)
                seconds += c.PlaybackSeconds;
            if (c.ProgramIndex + 1 > chapters)
                chapters = c.ProgramIndex + 1;
        }
        std::printf("title=%d seconds=%.3f chapters=%d cells=%zu audio=%d subpictures=%d", ++titleNumber, seconds,
                    chapters, t.Cells.size(), t.AudioCount, t.SubpictureCount);
        std::printf(badCells ? " bad_cells=%d\n" : "\n", badCells);
        for (std::size_t n = 0; n < t.Cells.size(); ++n) {
            const CellEntry& c = t.Cells[n];
            if (c.Fault != kCellFine)
                std::printf("  cell %zu: cannot be read, %s (sectors %u to %u, cell id %u)\n", n + 1,
                            CellFaultText(c.Fault), c.FirstSector, c.LastSector, unsigned(c.CellId));
        }
        for (int n = 0; n < t.AudioCount; ++n)
            std::printf("  audio %d: %s\n", n, t.AudioNames[n].c_str());
        for (int n = 0; n < t.SubpictureCount; ++n)
            std::printf("  subpicture %d: %s\n", n, t.SubpictureNames[n].c_str());
    }
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int ListFolder(const std::string& source)
{
    std::string folder = FindPathNoCase(source, "VIDEO_TS");
    if (folder.empty())
        folder = source;
    int sets = 0, titleNumber = 0;
    for (int vts = 1; vts <= 99; ++vts) {
        char name[32];
        std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", vts);
        const std::string ifo = FindPathNoCase(folder, name);
        if (ifo.empty())
            break;
        TitleTable* table = IfoOpen(ifo.c_str());
        if (!table)
            return 1;
        PrintTable(*table, titleNumber);
        ++sets;
    }
    if (!sets)
        ToolFail("no title set found in " + source);
    return sets ? 0 : 1;
}

int ListImage(const std::string& source)
{
    ImageSectorDevice device;
    if (!device.Open(source)) {
        ToolFail(device.LastError());
        return 1;
    }
    int sets = 0, titleNumber = 0;
    for (int vts = 1; vts <= 99; ++vts) {
        char name[40];
        std::snprintf(name, sizeof name, "/VIDEO_TS/VTS_%02d_0.IFO", vts);
        std::string error;
        UdfHandle* h = UdfFindFile(device, 0, name, &error);
        uint32_t first = 0, last = 0;
        uint64_t length = 0;
        const bool found = h && UdfFileExtent(device, h, &first, &last, &length);
        UdfClose(h);
        if (!found) {
            if (vts == 1)
                ToolFail(source + ": " + error);
            break;
        }
        const uint64_t sectors = uint64_t{last} - first + 1;
        if (length > sectors * kSectorSize)
            length = sectors * kSectorSize;
        if (length > kIfoMaxPgciSize) {
            ToolFail(source + ": " + name + " is too large");
            return 1;
        }
        std::vector<uint8_t> bytes(static_cast<std::size_t>((length + kSectorSize - 1) / kSectorSize * kSectorSize));
        const int want = static_cast<int>(bytes.size() / kSectorSize);
        if (want && device.ReadSectors(first, want, bytes.data()) != want) {
            ToolFail(source + ": " + name + " could not be read");
            return 1;
        }
        TitleTable* table = IfoOpenSource(IfoMemorySource(bytes.data(), static_cast<std::size_t>(length)), name);
        if (!table)
            return 1;
        PrintTable(*table, titleNumber);
        ++sets;
    }
    return sets ? 0 : 1;
}

int Main(int argc, char** argv)
{
    bool image = false;
    const ToolCommand command{
        "dvd_titles",
        "SOURCE",
        1,
        1,
        "Lists the titles (from 1) and streams of a DVD folder, an IFO file, or a disc image or device.",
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
    int rc, titleNumber = 0;
    if (image || LooksLikeDiscImage(source))
        rc = ListImage(source);
    else if (IsDirectory(source))
        rc = ListFolder(source);
    else
        rc = IfoOpen(source.c_str()) ? (PrintTable(EngineTitleTable(), titleNumber), 0) : 1;
    FreeTitleTable(&EngineTitleTable());
    return rc;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("dvd_titles", [&] { return Main(argc, argv); });
}
