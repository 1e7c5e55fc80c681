// The engine's title table built from an IFO file.
#include <algorithm>
#include <cstdio>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/disc/ifo_internal.h"

// One context for the whole process, built on the first call. Every description call overwrites
// DescriptionText, so a pointer it returned holds only until the next call.
IfoContext& IfoState()
{
    static IfoContext context;
    return context;
}

TitleTable& EngineTitleTable()
{
    static TitleTable table;
    return table;
}

const char* CellFaultText(int fault)
{
    switch (fault) {
    case kCellSectorsReversed:
        return "its first sector lies after its last";
    case kCellIdZero:
        return "its cell id is 0";
    default:
        return "its entry cannot be right";
    }
}

void FreeTitleTable(TitleTable* table)
{
    if (!table)
        return;
    table->Titles.clear();
    table->Titles.shrink_to_fit();
}

void IfoFreeTitles()
{
    // The first call finds TitlesSetUp false and only clears the table. Every call leaves the
    // table empty with the flag set, so later calls also release its storage.
    IfoContext& c = IfoState();
    if (c.TitlesSetUp)
        FreeTitleTable(&EngineTitleTable());
    EngineTitleTable().Titles.clear();
    c.TitlesSetUp = true;
}

int FindAudioTrack(const TitleInfo& title, int stream, int coding)
{
    // Clamping to the arrays' size keeps a negative or oversized AudioCount from indexing past
    // them. With streams {1, 1} and codings {0, 6}, a search for stream 1 coding 6 passes track 0
    // (family 0x80 against 0x88), keeps it as the fallback and returns 1. A search for coding 4
    // matches no family and returns 0.
    const int count = std::clamp(title.AudioCount, 0, static_cast<int>(title.AudioStreams.size()));
    int first = -1;
    for (int n = 0; n < count; ++n) {
        if (title.AudioStreams[static_cast<std::size_t>(n)] != stream)
            continue;
        if (AudioCodingFamily(title.AudioCodings[static_cast<std::size_t>(n)]) == AudioCodingFamily(coding))
            return n;
        if (first < 0)
            first = n;
    }
    return first;
}

static void BuildTitle(const IfoFile* file, int t, TitleInfo& title)
{
    title.AudioCount = IfoAudioCount(file, t);
    for (int n = 0; n < title.AudioCount; ++n) {
        const char* text =
            IfoAudioDescription(file, n, t, &title.AudioCodings[n], &title.AudioStreams[n], &title.AudioFormats[n]);
        title.AudioNames[n] = text ? text : "Free channel";
    }
    title.SubpictureCount = IfoSubpictureCount(file, t);
    for (int n = 0; n < title.SubpictureCount; ++n) {
        // The chain's colour table is copied into Palette on each call, so a chain without
        // subpictures keeps the zeroed palette.
        const char* text = IfoSubpictureDescription(file, n, t, &title.SubpictureStreams[n], &title.Palette);
        char name[96];
        std::snprintf(name, sizeof name, "[%d] %s", n, text ? text : "");
        title.SubpictureNames[n] = text ? name : "Free channel";
    }
    uint8_t time[4];
    const int cells = IfoPgcTime(file, t, time);
    char length[64];
    // Only hours, minutes and seconds are printed: chain 3 running 1 h 5 min 9 s reads "[03]
    // Length:01:05:09".
    std::snprintf(length, sizeof length, "[%02u] Length:%02u:%02u:%02u", static_cast<unsigned>(t), time[0], time[1],
                  time[2]);
    title.LengthText = length;
    if (cells > 0) {
        title.Cells.assign(static_cast<std::size_t>(cells), CellEntry{});
        title.Scanned = 0;
        IfoReadCells(file, t, title.Cells.data(), cells);
    }
    IfoTitleTimeMap(file, t, &title);
    title.SetTitle = IfoSetTitleOfChain(file, t);
}

// Fills the engine's title table from an open file and closes it.
static bool LoadTitles(IfoFile* file, const std::string& name)
{
    if (!file) {
        HostShowError(std::string(LangText(kLangErrorSection, kLangNotAnIfo)) + " \n \"" + name + "\" ");
        return false;
    }
    // One title per program chain, at the chain's index, so title t is chain t of the set.
    std::vector<TitleInfo> titles(static_cast<std::size_t>(IfoPgcCount(file)));
    for (std::size_t t = 0; t < titles.size(); ++t)
        BuildTitle(file, static_cast<int>(t), titles[t]);
    EngineTitleTable().Titles = std::move(titles);
    IfoReaderClose(file);
    return true;
}

bool IfoLoadTitles(const char* path)
{
    // A null or empty path loads nothing and still reports success, leaving the title table as it
    // was.
    if (!path || !*path)
        return true;
    return LoadTitles(IfoReaderOpen(path), path);
}

bool IfoLoadTitlesSource(const IfoByteSource& source, const std::string& name)
{
    return LoadTitles(IfoReaderOpenSource(source), name);
}
