// The titles of a disc as its video manager numbers them: the title table
// (TT_SRPT) of VIDEO_TS.IFO names the title set and the set's own title
// (VTS_TTN) of every title, and each set's title table (VTS_PTT_SRPT) names
// the chain where that title's first chapter lies. Players, lsdvd and
// libdvdread number titles so; every offset and count is checked against the
// table as read.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/disc/ifo_internal.h"
#include "platform/file_lookup.h"

namespace {

// VIDEO_TS.IFO (VMGI_MAT) fields.
constexpr std::size_t kVmgiTitleTableSector = 0x0C4;
// A disc holds at most 99 titles of 12 bytes each.
constexpr uint64_t kMaxTitleTable = 8 + 99 * 12;
constexpr std::size_t kTitleEntrySize = 12;

}  // namespace

bool ReadDiscTitles(const IfoByteSource& vmg, std::vector<DiscTitleEntry>* titles)
{
    titles->clear();
    if (!vmg.read)
        return false;
    uint8_t mat[kIfoSectorSize] = {};
    if (IfoReadFully(vmg, 0, mat, sizeof mat) < 12 || std::memcmp(mat, "DVDVIDEO-VMG", 12) != 0)
        return false;
    const std::vector<uint8_t> table = IfoReadTable(vmg, IfoBe32(&mat[kVmgiTitleTableSector]), kMaxTitleTable);
    if (table.size() < 8)
        return false;
    const std::size_t count = IfoBe16(table.data());
    for (std::size_t n = 0; n < count && 8 + (n + 1) * kTitleEntrySize <= table.size(); ++n) {
        // Entry: playback type, angles, chapters (2), parental mask (2),
        // title set, its title there, the set's first sector (4).
        const uint8_t* e = &table[8 + n * kTitleEntrySize];
        titles->push_back({e[6], e[7], IfoBe16(e + 2), e[1]});
    }
    return true;
}

bool ReadDiscTitlesFile(const std::string& path, std::vector<DiscTitleEntry>* titles)
{
    titles->clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ReadDiscTitles(IfoFileSource(fd), titles);
    ::close(fd);
    return read;
}

std::string FindDiscManager(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string found;
    // A folder: the disc's VIDEO_TS, or the VIDEO_TS folder itself.
    for (const char* name : {"VIDEO_TS/VIDEO_TS.IFO", "VIDEO_TS.IFO"})
        if (found.empty())
            found = FindPathNoCase(path, name);
    // A file: VIDEO_TS.IFO beside it.
    if (found.empty())
        found = FindPathNoCase(slash == std::string::npos ? "." : path.substr(0, slash), "VIDEO_TS.IFO");
    return found == path ? std::string() : found;
}

int TitleSetNumberOfName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // VTS_nn_0.IFO or VTS_nn_0.BUP
    if (name.size() != 12 || name.compare(0, 4, "VTS_") != 0 || name.compare(6, 3, "_0.") != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[4])) || !std::isdigit(static_cast<unsigned char>(name[5])) ||
        (name.compare(9, 3, "IFO") != 0 && name.compare(9, 3, "BUP") != 0))
        return 0;
    return (name[4] - '0') * 10 + (name[5] - '0');
}

void NumberDiscTitles(TitleTable* table, int titleSet, const std::vector<DiscTitleEntry>& disc)
{
    for (TitleInfo& title : table->Titles)
        title.DiscTitle = 0;
    if (titleSet <= 0)
        return;
    for (std::size_t n = 0; n < disc.size(); ++n) {
        if (disc[n].TitleSet != titleSet || disc[n].SetTitle <= 0)
            continue;
        for (TitleInfo& title : table->Titles)
            if (title.SetTitle == disc[n].SetTitle && title.DiscTitle == 0) {
                title.DiscTitle = static_cast<int32_t>(n + 1);
                break;
            }
    }
}

std::string FindTitleSetIfo(const std::string& folder, int titleSet)
{
    char name[32];
    std::snprintf(name, sizeof name, "VTS_%02d_0.IFO", titleSet);
    std::string found = FindPathNoCase(folder, std::string("VIDEO_TS/") + name);
    if (found.empty())
        found = FindPathNoCase(folder, name);
    return found;
}

int IfoSetTitleOfChain(const IfoFile* file, int title)
{
    if (!file || title < 0)
        return 0;
    const std::vector<uint8_t>& t = file->pttSrpt;
    if (t.size() < 8)
        return title < IfoPgcCount(file) ? title + 1 : 0;
    const std::size_t titles = IfoBe16(t.data());
    for (std::size_t n = 0; n < titles && 8 + 4 * (n + 1) <= t.size(); ++n) {
        // The title's chapter list; its first entry names the chain (from 1)
        // and the program where the title begins.
        const std::size_t at = IfoBe32(&t[8 + 4 * n]);
        if (at < 8 || at > t.size() || t.size() - at < 4)
            continue;
        if (IfoBe16(&t[at]) == static_cast<std::size_t>(title) + 1)
            return static_cast<int>(n + 1);
    }
    return 0;
}

int TitleNumberOf(const TitleTable& table, int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= table.Titles.size())
        return 0;
    for (const TitleInfo& title : table.Titles)
        if (title.DiscTitle > 0)
            return table.Titles[static_cast<std::size_t>(index)].DiscTitle;
    return index + 1;
}

int TitleIndexOf(const TitleTable& table, int number)
{
    if (number <= 0)
        return -1;
    for (std::size_t i = 0; i < table.Titles.size(); ++i)
        if (TitleNumberOf(table, static_cast<int>(i)) == number)
            return static_cast<int>(i);
    return -1;
}
