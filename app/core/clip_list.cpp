// The clip list: times, the title's chapters and cells, the rows a title
// starts with, the checks of clip creation and deletion, and merging the
// checked clips into the ranges a conversion runs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/core/clip_model.h"
#include "app/core/engine_frame_source.h"

namespace {

constexpr const char* kErrorCaption = "ERROR";

// A sector as a row keeps it: -1 (none) becomes kNoSector.
uint32_t RowSector(int64_t sector) { return sector < 0 ? kNoSector : static_cast<uint32_t>(sector); }

uint32_t WholeSeconds(double seconds) { return seconds > 0 ? static_cast<uint32_t>(std::trunc(seconds)) : 0; }

// The checked rows in time order, gathered where they overlap: a row joins
// the group before it when it starts no later than the group's last whole
// second (the seconds inclusive).
std::vector<std::vector<const CLIP_INFO*>> OverlapGroups(const ClipList& clips)
{
    std::vector<const CLIP_INFO*> checked;
    for (const CLIP_INFO& row : clips)
        if (row.checked)
            checked.push_back(&row);
    std::stable_sort(checked.begin(), checked.end(),
                     [](const CLIP_INFO* a, const CLIP_INFO* b) { return a->start_second < b->start_second; });
    std::vector<std::vector<const CLIP_INFO*>> groups;
    uint32_t groupEnd = 0;
    for (const CLIP_INFO* row : checked) {
        if (!groups.empty() && row->start_second <= groupEnd) {
            groups.back().push_back(row);
            groupEnd = std::max(groupEnd, row->end_second);
            continue;
        }
        groups.push_back({row});
        groupEnd = row->end_second;
    }
    return groups;
}

// The stretch of the title one row converts, in seconds, and the sector its
// start is sought at (by its time, or at the sector itself).
struct RowSpan {
    double from = 0, to = 0;
    int64_t sector = -1;
    bool byTime = true;
};

// A row that runs from the first sector of one cell to the last sector of the
// same or a later cell (a chapter row) converts exactly those cells: from the
// seconds of the cells before it to the end of its last cell, sought at its
// own first sector. Any other row converts its whole seconds, up to the end
// of its end second and never past the title, sought by its start time.
RowSpan SpanOfRow(const CLIP_INFO& row, const TitleInfo& title, bool engineUsable)
{
    double at = 0;
    std::optional<double> from;
    for (const CellEntry& cell : title.Cells) {
        const double seconds = std::max(cell.PlaybackSeconds, 0.0);
        if (!from && cell.FirstSector == row.start_sector)
            from = at;
        if (from && cell.LastSector == row.end_sector && engineUsable)
            return RowSpan{*from, at + seconds, row.start_sector, false};
        at += seconds;
    }
    RowSpan span;
    span.from = row.start_second;
    span.to = std::min(static_cast<double>(row.end_second) + 1, title.TotalSeconds);
    span.sector = SecondsToSector(title, engineUsable, row.start_second);
    return span;
}

}  // namespace

std::string FormatHms(int64_t seconds)
{
    seconds = std::max<int64_t>(seconds, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

int64_t ParseHms(const std::string& text)
{
    int64_t fields[3] = {0, 0, 0};
    int field = 0;
    for (char c : text) {
        if (c == ':') {
            if (++field > 2)
                return -1;
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            if (fields[field] > 100000)
                return -1;
            fields[field] = fields[field] * 10 + (c - '0');
        } else if (c != ' ') {
            return -1;
        }
    }
    if (field != 2)
        return -1;
    return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

double ChapterSeconds(const TitleInfo& title, int program)
{
    double sum = 0;
    for (const CellEntry& cell : title.Cells)
        if (cell.ProgramIndex == program)
            sum += cell.PlaybackSeconds;
    return sum;
}

int64_t CellToChapter(const TitleInfo& title, int program)
{
    for (const CellEntry& cell : title.Cells)
        if (cell.ProgramIndex == program)
            return cell.FirstSector;
    return -1;
}

int64_t SecondsToSector(const TitleInfo& title, bool engineUsable, double x)
{
    if (!engineUsable || !(x >= 0) || x > title.TotalSeconds)
        return -1;
    const int64_t sector = TitleSecondsToSector(title, x);
    if (sector >= 0 || title.Cells.empty())
        return sector;
    // The very end of the last cell (the end of a clip that runs to the
    // title's end) lies in no cell's span: it is the last cell's last sector.
    double cells = 0;
    for (const CellEntry& cell : title.Cells)
        cells += std::max(cell.PlaybackSeconds, 0.0);
    return x <= cells + 1e-6 ? static_cast<int64_t>(title.Cells.back().LastSector) : -1;
}

ClipList BuildClipList(const TitleInfo& title, bool engineUsable)
{
    ClipList clips;
    CLIP_INFO all;
    all.start_sector = 0;
    const double lastSecond = title.TotalSeconds > 0 ? title.TotalSeconds - 1 : 0;
    all.end_sector = RowSector(SecondsToSector(title, engineUsable, lastSecond));
    all.start_second = 0;
    all.end_second = WholeSeconds(title.TotalSeconds);
    all.checked = 1;
    all.caption = "Convert All";
    clips.push_back(all);

    double whole = 0;  // running whole seconds at the start of each cell
    for (size_t i = 0; i < title.Cells.size(); ++i) {
        const CellEntry& cell = title.Cells[i];
        CLIP_INFO row;
        row.start_sector = cell.FirstSector;
        row.end_sector = cell.LastSector;
        row.start_second = WholeSeconds(whole);
        // A cell shorter than a second ends where it starts, never before.
        row.end_second = std::max(row.start_second, WholeSeconds(whole + cell.PlaybackSeconds - 1));
        whole = std::trunc(whole + std::max(cell.PlaybackSeconds, 0.0));
        char caption[32];
        std::snprintf(caption, sizeof caption, "Chapter #%d ", static_cast<int>(i));
        row.caption = caption;
        clips.push_back(row);
    }
    return clips;
}

ClipList MergeClipRanges(const ClipList& clips, const TitleInfo& title, bool engineUsable)
{
    ClipList ranges;
    for (const std::vector<const CLIP_INFO*>& group : OverlapGroups(clips)) {
        CLIP_INFO range = *group.front();
        for (const CLIP_INFO* row : group)
            range.end_second = std::max(range.end_second, row->end_second);
        range.start_sector = RowSector(SecondsToSector(title, engineUsable, range.start_second));
        range.end_sector = RowSector(SecondsToSector(title, engineUsable, range.end_second));
        ranges.push_back(range);
    }
    return ranges;
}

std::vector<ClipRange> JobRanges(const ClipList& clips, const TitleInfo& title, bool engineUsable)
{
    std::vector<ClipRange> ranges;
    for (const std::vector<const CLIP_INFO*>& group : OverlapGroups(clips)) {
        ClipRange range;
        int64_t sector = -1;
        bool first = true;
        for (const CLIP_INFO* row : group) {
            const RowSpan span = SpanOfRow(*row, title, engineUsable);
            if (first || span.from < range.start_second) {
                range.start_second = span.from;
                range.by_time = span.byTime;
                sector = span.sector;
            }
            range.end_second = first ? span.to : std::max(range.end_second, span.to);
            first = false;
        }
        // A kept row that starts at no sector of this title is left out.
        if (sector >= 0 && range.end_second > range.start_second) {
            range.start_sector = static_cast<uint32_t>(sector);
            ranges.push_back(range);
        }
    }
    return ranges;
}

std::optional<ClipMessage> CreateClip(ClipList& clips, const TitleInfo& title, double titleSeconds, int64_t start,
                                      int64_t end)
{
    if (end < start)
        return ClipMessage{"Ending time of clip is earlier than beginning time of clip!", kErrorCaption, MB_OK};
    if (end > titleSeconds)
        return ClipMessage{"Ending time is larger than total video play time!", kErrorCaption, MB_OK};
    const int64_t startSector = SecondsToSector(title, true, static_cast<double>(start));
    const int64_t endSector = SecondsToSector(title, true, static_cast<double>(end));
    if (start < 0 || startSector < 0 || endSector < 0)
        return ClipMessage{"Invalid range of clip time!", kErrorCaption, MB_OK};
    CLIP_INFO row;
    row.start_sector = RowSector(startSector);
    row.end_sector = RowSector(endSector);
    row.start_second = static_cast<uint32_t>(start);
    row.end_second = static_cast<uint32_t>(end);
    row.checked = 0;
    row.caption = FormatHms(start) + " - " + FormatHms(end);
    clips.push_back(row);
    return std::nullopt;
}

bool DeleteClip(ClipList& clips, int row, std::optional<ClipMessage>* refusal)
{
    refusal->reset();
    if (row < 0 || row >= static_cast<int>(clips.size()))
        return false;
    if (row == 0) {
        *refusal = ClipMessage{"Can't delete 'convert all' item!", kErrorCaption, MB_OK};
        return false;
    }
    clips.erase(clips.begin() + row);
    return true;
}

std::string ClipCaptionText(const ClipList& clips, int row)
{
    if (row < 0 || row >= static_cast<int>(clips.size()))
        return {};
    const CLIP_INFO& clip = clips[static_cast<size_t>(row)];
    return "Clip: From " + FormatHms(clip.start_second) + " to " + FormatHms(clip.end_second);
}

std::vector<PreviewRect> ClipMarks(const ClipList& clips, double titleSeconds, int width, int height)
{
    std::vector<PreviewRect> marks;
    if (!(titleSeconds > 0) || width <= 4 || height <= 3)
        return marks;
    const double span = width - 4;
    for (const CLIP_INFO& clip : clips) {
        if (!clip.checked || clip.start_second >= clip.end_second)
            continue;
        const int left = 2 + static_cast<int>(std::trunc(span * clip.start_second / titleSeconds));
        const int right = static_cast<int>(std::trunc(span * clip.end_second / titleSeconds));
        marks.push_back({left, 2, std::max(left, right), height - 1});
    }
    return marks;
}

double TrackSeconds(int position, double titleSeconds) { return position * titleSeconds * 0.002; }

int TrackPosition(double seconds, double titleSeconds)
{
    if (!(titleSeconds > 0))
        return 0;
    return std::clamp(static_cast<int>(std::trunc(seconds * kTrackBarRange / titleSeconds)), 0, kTrackBarRange);
}

std::vector<std::vector<int>> CellSegments(const OutputSettings& output, const TitleInfo& title)
{
    std::vector<std::vector<int>> segments;
    if (output.SplitMode != kSplitByCells)
        return segments;
    constexpr size_t kBlock = 102;  // a count and up to 101 programs
    const size_t blocks =
        std::min(static_cast<size_t>(std::max(output.SplitCellCount, 0)), output.SplitCells.size() / kBlock);
    for (size_t s = 0; s < blocks; ++s) {
        const int32_t* block = output.SplitCells.data() + s * kBlock;
        const int count = std::clamp(block[0], 0, static_cast<int>(kBlock - 1));
        segments.emplace_back(block + 1, block + 1 + count);
    }
    if (!segments.empty())
        return segments;
    // No segment list: every chapter of the title is one segment.
    for (const CellEntry& cell : title.Cells) {
        const bool known = std::any_of(segments.begin(), segments.end(),
                                       [&](const std::vector<int>& s) { return s.front() == cell.ProgramIndex; });
        if (!known)
            segments.push_back({cell.ProgramIndex});
    }
    return segments;
}

std::string SegmentFileName(const std::string& lastOutput, int segment, bool avi)
{
    if (segment <= 0)
        return lastOutput;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, avi ? "_%02d.avi" : "_%02d.mpg", segment + 1);
    return ReplaceFileExtension(lastOutput, suffix);
}
