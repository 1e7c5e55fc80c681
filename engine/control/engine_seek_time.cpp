// Seeking by time: a time of the open title becomes a position from the
// source's own clocks, and the engine is positioned so that the next frame is
// the picture shown at that time.
//
// A DVD title's cell is searched through its VOBUs: the title set's time map
// names the VOBU of each whole time unit, the navigation pack at the start of
// every VOBU gives its presentation times (and the cell's elapsed time), and
// the first video packet after it the time stamp of its I picture. Without a
// time map the cell's navigation packs are searched by bisection. A stream
// file (a program stream without navigation packs) is searched by bisection
// on the time stamps of its pictures, measured from its first I picture, so
// that a clock that starts at any value or wraps counts from there.
//
// Decoding then starts at the I picture at or before the time, and the
// frames before the time are taken and dropped with the PCM due with them.
// Where the clocks cannot be used (no navigation packs, time stamps that
// jump), the position is estimated in proportion within the cell, with one
// warning line, as the engine always did.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/control/engine_control.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/stream_clocks.h"
#include "engine/input/title_sectors.h"
#include "engine/output/frame_store.h"

namespace {

constexpr int kChunkSectors = 64;             // sectors read at once when walking packs
constexpr int kVobuWalkLimit = 8;             // VOBUs stepped through before bisecting
constexpr int64_t kStreamStartSectors = 512;  // where a stream file's first I picture is looked for
constexpr int64_t kStreamEndSectors = 256;    // where its last pictures are looked for
constexpr double kLengthSlack = 2.0;          // seconds a file's stamps may differ from its scanned length
constexpr double kVobuSlack = 2.0;            // seconds a VOBU's pictures may reach past its start

// The title the input has open, or null.
const TitleInfo* OpenTitle()
{
    const DvdInputState& in = DvdInputContext();
    const TitleTable& table = EngineTitleTable();
    if (!in.opened || in.titleIndex < 0 || in.titleIndex >= static_cast<int>(table.Titles.size()))
        return nullptr;
    return &table.Titles[static_cast<std::size_t>(in.titleIndex)];
}

// The cell that plays at `seconds` (cells switched off by the angle choice
// play no time), with the seconds of the title before it.
struct CellAt {
    int index = -1;
    double start = 0;
};
CellAt FindCell(const TitleInfo& title, double seconds)
{
    double sum = 0;
    for (std::size_t i = 0; i < title.Cells.size(); ++i) {
        const double length = title.Cells[i].PlaybackSeconds;
        if (length > 0 && seconds < sum + length)
            return {static_cast<int>(i), sum};
        if (length > 0)
            sum += length;
    }
    return {};
}

// Seconds and the I picture of one VOBU of a DVD cell.
struct Vobu {
    NavPack nav;
    int64_t sector = -1;
    double seconds = 0;  // cell seconds at which its I picture is shown
    int64_t ipts = -1;   // the I picture's stamp
};

// Reads the stamped pictures of sectors [first, end) in chunks that grow
// from a few sectors (what is looked for is often near the start), a pack cut
// off at a chunk's end read again with the next; stops when `visit` says so.
// `visit` gets the sector of each picture's pack. `chunk` holds kChunkSectors
// sectors.
void ScanPictures(TitleSectors& sectors, uint8_t* chunk, int64_t first, int64_t end,
                  const std::function<bool(const StampedPicture&, int64_t sector)>& visit)
{
    int64_t sector = first;
    std::size_t offset = 0;  // bytes into the first sector of the chunk
    for (int size = 4; sector < end; size = std::min(2 * size, kChunkSectors)) {
        const int want = static_cast<int>(std::min<int64_t>(size, end - sector));
        const int got = sectors.Read(sector, want, chunk);
        if (got <= 0)
            return;
        bool stopped = false;
        const std::size_t bytes = static_cast<std::size_t>(got) * 2048;
        const std::size_t resume = WalkStampedPictures(chunk, bytes, offset, [&](const StampedPicture& p) {
            stopped = !visit(p, sector + p.packOffset / 2048);
            return !stopped;
        });
        if (stopped || got < want)
            return;
        // Go on from the pack the chunk cut off; one that starts in the
        // chunk's first sector is read again in a larger chunk, or passed
        // over when it does not fit the largest.
        if (resume / 2048 == 0 && size < kChunkSectors)
            continue;
        offset = resume / 2048 >= 1 ? resume % 2048 : 0;
        sector += std::max<int64_t>(static_cast<int64_t>(resume / 2048), 1);
    }
}

class TitleClock {
public:
    explicit TitleClock(const TitleInfo& title) : title_(title) {}

    // The position of `seconds` by the clocks; false when they cannot be used.
    bool Locate(double seconds, EngineTimePosition* position)
    {
        if (!sectors_.Valid())
            return false;
        const CellAt at = FindCell(title_, seconds);
        if (at.index < 0)
            return false;
        const CellEntry& cell = title_.Cells[static_cast<std::size_t>(at.index)];
        if (cell.LastSector < cell.FirstSector)
            return false;
        return title_.Scanned ? LocateInStream(cell, at.start, seconds - at.start, position)
                              : LocateInCell(cell, at.start, seconds - at.start, position);
    }
    int64_t SectorsRead() const { return sectors_.SectorsRead(); }

private:
    // --- DVD cells -------------------------------------------------------------

    // The VOBU whose navigation pack is the sector, with its I picture's stamp.
    bool ReadVobu(int64_t sector, Vobu* v)
    {
        uint8_t nav[2048];
        if (sectors_.Read(sector, 1, nav) != 1 || !ReadNavPack(nav, &v->nav))
            return false;
        v->sector = sector;
        v->ipts = -1;
        const int64_t end = sector + std::min<int64_t>(int64_t(v->nav.lastSector) + 1, kChunkSectors);
        ScanPictures(sectors_, chunk_.data(), sector + 1, end, [&](const StampedPicture& p, int64_t) {
            if (p.codingType == 1)
                v->ipts = p.pts;
            return false;
        });
        return true;
    }

    // The VOBU belongs to the cell, and its clocks give the seconds of its I
    // picture in the cell: from its presentation times measured from the
    // cell's first VOBU, else from the cell's elapsed time. False for clocks
    // that say nothing (zeroed) or lie outside the cell.
    bool Time(const CellEntry& cell, Vobu* v)
    {
        if (v->nav.vobId != cell.VobId || v->nav.cellId != cell.CellId)
            return false;
        const int64_t length = ClockDistance(v->nav.startPtm, v->nav.endPtm);
        const bool ptm = length > 0 && length < kVobuSlack * kClockHz;
        double seconds;
        if (ptm)
            seconds = ClockDistance(base_, v->nav.startPtm) / kClockHz;
        else if (v->nav.elapsed > 0 || v->sector == cell.FirstSector)
            seconds = v->nav.elapsed;
        else
            return false;
        if (seconds < -0.5 || seconds > cell.PlaybackSeconds + kVobuSlack)
            return false;
        // An open group of pictures shows B pictures before its I picture.
        if (ptm && v->ipts >= 0) {
            const int64_t lead = ClockDistance(v->nav.startPtm, v->ipts);
            if (lead > 0 && lead < length)
                seconds += lead / kClockHz;
        }
        v->seconds = seconds;
        return true;
    }

    // The first VOBU of the cell at or after sector `from`, before `end`.
    bool FindVobu(const CellEntry& cell, int64_t from, int64_t end, Vobu* v)
    {
        uint8_t* chunk = chunk_.data();
        for (int64_t sector = from; sector < end;) {
            const int got =
                sectors_.Read(sector, static_cast<int>(std::min<int64_t>(kChunkSectors, end - sector)), chunk);
            if (got <= 0)
                return false;
            for (int i = 0; i < got; ++i) {
                NavPack nav;
                if (ReadNavPack(chunk + i * 2048, &nav) && nav.vobId == cell.VobId && nav.cellId == cell.CellId)
                    return ReadVobu(sector + i, v) && Time(cell, v);
            }
            sector += got;
        }
        return false;
    }

    bool LocateInCell(const CellEntry& cell, double cellStart, double target, EngineTimePosition* position)
    {
        const int64_t last = cell.LastSector;
        Vobu lo;
        if (!ReadVobu(cell.FirstSector, &lo))
            return false;
        base_ = lo.nav.startPtm;
        if (!Time(cell, &lo))
            return false;
        // The time map names the VOBU of the last whole unit before the time.
        if (title_.TimeMapUnit > 0 && !title_.TimeMap.empty()) {
            const double units = (cellStart + target) / title_.TimeMapUnit;
            for (int64_t k = static_cast<int64_t>(units) - 1; k >= 0 && k >= static_cast<int64_t>(units) - 3; --k) {
                if (k >= static_cast<int64_t>(title_.TimeMap.size()))
                    continue;
                const int64_t sector = title_.TimeMap[static_cast<std::size_t>(k)];
                Vobu v;
                if (sector <= lo.sector || sector > last || !ReadVobu(sector, &v) || !Time(cell, &v))
                    continue;
                if (v.seconds <= target && v.seconds >= lo.seconds) {
                    lo = v;
                    break;
                }
            }
        }
        // Step from VOBU to VOBU while the next one's I picture is not after
        // the time; bisect the rest of the cell when that takes long or the
        // VOBUs do not follow one another.
        bool found = target < lo.seconds;
        for (int step = 0; !found && step < kVobuWalkLimit; ++step) {
            const int64_t next = lo.sector + int64_t(lo.nav.lastSector) + 1;
            Vobu v;
            if (next > last)
                found = true;
            else if (!ReadVobu(next, &v) || !Time(cell, &v) || v.seconds < lo.seconds)
                break;
            else if (v.seconds > target)
                found = true;
            else
                lo = v;
        }
        int64_t end = last + 1;
        while (!found) {
            const int64_t next = lo.sector + std::max<int64_t>(int64_t(lo.nav.lastSector) + 1, 1);
            if (next >= end)
                break;
            const int64_t middle = std::max(next, lo.sector + (end - lo.sector) / 2);
            Vobu v;
            if (!FindVobu(cell, middle, end, &v) || v.seconds > target) {
                end = middle;
            } else {
                if (v.seconds < lo.seconds)
                    return false;  // clocks that go back
                lo = v;
            }
        }
        // The VOBU found must hold the time: a later I picture would have been found.
        const double reach = ClockDistance(lo.nav.startPtm, lo.nav.endPtm) / kClockHz + kVobuSlack;
        if (target >= lo.seconds + reach && lo.sector + int64_t(lo.nav.lastSector) < last)
            return false;
        position->sector = lo.sector;
        position->pictureSeconds = cellStart + lo.seconds;
        position->picturePts = lo.ipts;
        return true;
    }

    // --- stream files ----------------------------------------------------------

    bool LocateInStream(const CellEntry& cell, double cellStart, double target, EngineTimePosition* position)
    {
        const int64_t first = cell.FirstSector, end = int64_t(cell.LastSector) + 1;
        // The file's first I picture is second 0 of the cell.
        StampedPicture start;
        int64_t startSector = -1;
        ScanPictures(sectors_, chunk_.data(), first, std::min(end, first + kStreamStartSectors),
                     [&](const StampedPicture& p, int64_t sector) {
                         if (p.codingType != 1)
                             return true;
                         start = p;
                         startSector = sector;
                         return false;
                     });
        if (startSector < 0)
            return false;
        base_ = start.pts;
        auto seconds = [&](int64_t pts) { return ClockDistance(base_, pts) / kClockHz; };
        // Stamps that jump (files joined, a clock reset) would mislead the
        // search: the last pictures must lie where the file's length says.
        double latest = -1;
        ScanPictures(sectors_, chunk_.data(), std::max(first, end - kStreamEndSectors), end,
                     [&](const StampedPicture& p, int64_t) {
                         latest = std::max(latest, seconds(p.pts));
                         return true;
                     });
        if (latest < 0 || std::fabs(latest - cell.PlaybackSeconds) > kLengthSlack)
            return false;
        // Bisection on the first stamped picture after a sector.
        int64_t lo = startSector, hi = end;
        while (hi - lo > kChunkSectors) {
            const int64_t middle = lo + (hi - lo) / 2;
            double t = -1;
            ScanPictures(sectors_, chunk_.data(), middle, std::min(hi, middle + 4 * kChunkSectors),
                         [&](const StampedPicture& p, int64_t) {
                             t = seconds(p.pts);
                             return false;
                         });
            if (t >= 0 && t <= target)
                lo = middle;
            else
                hi = middle;
        }
        // The last I picture at or before the time, at most a group of
        // pictures before the sector found: look from further back until one
        // is met; I and P pictures come in the order they are shown.
        for (int64_t back = 0;; back = std::max<int64_t>(2 * back, kChunkSectors)) {
            const int64_t from = std::max(startSector, lo - back);
            StampedPicture best;
            int64_t bestSector = -1;
            ScanPictures(sectors_, chunk_.data(), from, end, [&](const StampedPicture& p, int64_t sector) {
                const double t = seconds(p.pts);
                if (p.codingType == 3)
                    return true;
                if (t > target)
                    return false;
                if (p.codingType == 1) {
                    best = p;
                    bestSector = sector;
                }
                return true;
            });
            if (bestSector >= 0) {
                // The file's first I picture is sought from the file's start,
                // where reading always began (packets before it included).
                position->sector = bestSector == startSector ? first : bestSector;
                position->pictureSeconds = cellStart + seconds(best.pts);
                position->picturePts = best.pts;
                return true;
            }
            if (from == startSector)
                return false;
        }
    }

    const TitleInfo& title_;
    TitleSectors sectors_;
    // The sectors a search reads at a time, one buffer for the whole search
    // (FindVobu hands on to ReadVobu only when it is done with its chunk).
    std::vector<uint8_t> chunk_ = std::vector<uint8_t>(static_cast<std::size_t>(kChunkSectors) * 2048);
    int64_t base_ = 0;  // the stamp of second 0 of the cell
};

// The sector that `seconds` lies at in proportion within its cell.
int64_t ProportionalSector(const TitleInfo& title, double seconds)
{
    const CellAt at = FindCell(title, seconds);
    if (at.index < 0)
        return -1;
    const CellEntry& cell = title.Cells[static_cast<std::size_t>(at.index)];
    const double span = cell.LastSector >= cell.FirstSector ? cell.LastSector - cell.FirstSector : 0.0;
    return cell.FirstSector + static_cast<int64_t>(span * (seconds - at.start) / cell.PlaybackSeconds);
}

// One warning line per source whose clocks cannot place a time.
void WarnEstimated(double seconds)
{
    static std::string warned;
    const DvdInputState& in = DvdInputContext();
    const std::string source = in.fileNameList + "#" + std::to_string(in.titleIndex);
    if (source == warned)
        return;
    warned = source;
    char text[256];
    std::snprintf(text, sizeof text,
                  "The time stamps of the title cannot place %.3f s: positions in it are estimated from the "
                  "sectors of its cells",
                  seconds);
    HostLogWarning(text);
}

bool SameCells(const TitleInfo& a, const TitleInfo& b)
{
    if (a.Scanned != b.Scanned || a.Cells.size() != b.Cells.size())
        return false;
    for (std::size_t i = 0; i < a.Cells.size(); ++i) {
        const CellEntry &x = a.Cells[i], &y = b.Cells[i];
        if (x.FirstSector != y.FirstSector || x.LastSector != y.LastSector || x.PlaybackSeconds != y.PlaybackSeconds)
            return false;
    }
    return true;
}

// Takes up to `count` frames as delivery would and drops them, with their
// PCM; returns how many were taken (fewer when the input ended first, which
// closes the engine).
int DropFrames(int count)
{
    int dropped = 0;
    for (; dropped < count; ++dropped) {
        QueuedFrame frame;
        int width = 0, height = 0, pcmCount = 0;
        const int16_t* pcm = nullptr;
        if (!EngineNextFrame(&frame, &width, &height, &pcm, &pcmCount))
            break;
    }
    return dropped;
}

// Frames to drop so that the next one shows the picture shown `seconds`
// after the picture decoding starts at. At the stream's own rate a frame is
// a picture. At another output rate frame n shows the picture shown 1/rate
// after its own start (what that rate's conversion takes, repeating or
// dropping pictures): the first frame whose picture is that one, or the
// picture after it when the conversion drops it.
int FramesBefore(double seconds, double rate)
{
    if (!(seconds > 0) || rate <= 0)
        return 0;
    const double own = Engine().StreamFrameRate;
    if (EngineRateEquals(rate) || own <= 0)
        return static_cast<int>(std::floor(seconds * rate + 1e-6));
    const double picture = std::floor(seconds * own + 1e-6) / own;  // when the picture of that time starts
    return std::max(static_cast<int>(std::ceil(picture * rate - 1e-6)) - 1, 0);
}

// Seconds after the picture decoding starts at at which the picture of the
// frame after `dropped` frames is shown.
double ShownAfter(int dropped, double rate)
{
    const double own = Engine().StreamFrameRate;
    if (rate <= 0)
        return 0;
    if (EngineRateEquals(rate) || own <= 0)
        return dropped / rate;
    return std::floor((dropped + 1) / rate * own + 1e-6) / own;
}

}  // namespace

int64_t TitleSectorByProportion(const TitleInfo& title, double seconds)
{
    if (!(seconds >= 0) || seconds > title.TotalSeconds)
        return -1;
    return ProportionalSector(title, seconds);
}

EngineTimePosition EngineLocateSeconds(double seconds)
{
    EngineTimePosition position;
    const TitleInfo* title = OpenTitle();
    if (!title || !(seconds >= 0) || seconds > title->TotalSeconds)
        return position;
    TitleClock clock(*title);
    if (clock.Locate(seconds, &position)) {
        position.sectorsRead = clock.SectorsRead();
        return position;
    }
    position = EngineTimePosition{};
    position.sector = ProportionalSector(*title, seconds);
    position.sectorsRead = clock.SectorsRead();
    if (position.sector < 0)
        return position;
    // The start of a cell is its first sector, whatever the clocks say.
    const CellAt at = FindCell(*title, seconds);
    if (seconds == at.start)
        position.pictureSeconds = seconds;
    else
        WarnEstimated(seconds);
    return position;
}

int64_t EngineTitleSecondsToSector(const TitleInfo& title, double seconds)
{
    if (!(seconds >= 0) || seconds > title.TotalSeconds)
        return -1;
    const TitleInfo* open = OpenTitle();
    if (!open || !SameCells(*open, title))
        return ProportionalSector(title, seconds);
    return EngineLocateSeconds(seconds).sector;
}

int EngineSeekSeconds(double seconds, double* shownSeconds)
{
    if (shownSeconds)
        *shownSeconds = -1;
    const EngineTimePosition position = EngineLocateSeconds(seconds);
    if (position.sector < 0) {
        HostShowError(LangText(kLangErrorSection, kLangSeekError));
        return 0;
    }
    if (position.pictureSeconds < 0)
        return MPEG2Seek(static_cast<uint32_t>(position.sector));
    DvdInputSetBuffered(false);
    if (!EngineSeekLba(static_cast<uint32_t>(position.sector), 0))
        return MPEG2Seek(static_cast<uint32_t>(position.sector));
    // The I picture decoding starts at, by the stamp the decoder read for it
    // (milliseconds, as the demultiplexer keeps them); another one than the
    // clocks named moves the time by the difference.
    double start = position.pictureSeconds;
    const AudioSyncState& sync = Demux().sync;
    if (position.picturePts >= 0 && sync.videoPtsValid) {
        const int32_t named = static_cast<int32_t>(static_cast<uint32_t>(position.picturePts)) / 90;
        const double moved =
            static_cast<int32_t>(static_cast<uint32_t>(sync.videoPts) - static_cast<uint32_t>(named)) / 1000.0;
        if (std::fabs(moved) > 0.002 && std::fabs(moved) < 10)
            start += moved;
    }
    // The frames before the time are decoded and dropped with their PCM, so
    // that the next frame is the one shown at the time.
    const double rate = EngineOutputFrameRate(EngineControl().FrameRateIndex);
    const int drop = FramesBefore(seconds - start, rate);
    EngineControlState& c = EngineControl();
    c.QuietDecoding = 1;  // no window events in between: the window may be what asked
    int dropped = DropFrames(drop);
    bool ok = dropped == drop;
    if (!ok && dropped > 0) {
        // The title's last picture comes before the time: the seek ends on it.
        ok = (c.Open || EngineReinit()) && EngineSeekLba(static_cast<uint32_t>(position.sector), 0);
        dropped = ok ? DropFrames(dropped - 1) : 0;
    }
    // A picture that the output rate's conversion drops before the next frame
    // is dropped now, so that the preview shows the picture that comes next.
    const FrameStoreState& fs = FrameStore();
    const double own = Engine().StreamFrameRate;
    if (ok && !EngineRateEquals(rate) && rate < own && fs.Queue.Count > 0 &&
        (c.DeliveredFrameCount + 1) / rate >= fs.Queue.Slots[0].Time + 1 / own) {
        QueuedFrame passed;
        FrameQueuePop(passed);
    }
    // What the input lost before the time is not the application's; what it
    // meets from here on, while the frame shown next is decoded for the
    // preview and beyond, is (a short title can end, or reach a cell that
    // cannot be read, within that read).
    DvdInputClearDamage();
    // The frame shown next is decoded now, for the preview.
    while (ok && !c.InputEnded && EngineNeedsMoreData() && EngineDecodeNextPicture()) {
    }
    c.QuietDecoding = 0;
    if (!ok) {
        HostShowError(LangText(kLangErrorSection, kLangSeekError));
        return 0;
    }
    if (shownSeconds)
        *shownSeconds = start + ShownAfter(dropped, rate);
    return 1;
}
