// Seeking by time: a time of the open title becomes a position from the
// source's own clocks, and the engine is positioned so that the next frame is
// the picture shown at that time.
//
// A time of a title is the stream's own time from the title's first picture:
// a DVD title's cells are laid end to end by their running times (measured
// from their navigation packs when the title was opened), never by the IFO's
// nominal playback times. A cell is searched through its VOBUs: the title
// set's time map names the VOBU of each whole time unit, the navigation pack
// at the start of every VOBU gives its presentation times, and the first
// video packet after it the time stamp of its I picture. Without a time map
// the cell's navigation packs are searched by bisection. A stream file (a
// program stream without navigation packs) is searched by bisection on the
// time stamps of its pictures, measured from its first I picture, so that a
// clock that starts at any value or wraps counts from there; where its clock
// starts again (files joined), the scan marked the place, and the time goes
// on from the pictures before it, as ffmpeg counts it.
//
// Decoding then starts at the I picture at or before the time, and the
// frames before the time are taken and dropped with the PCM due with them.
// A time on the pictures an open group of pictures shows before the first I
// picture of a cell is reached from the cell before it, where that one runs
// on in the same VOB. A cell whose first navigation pack is lost to damaged
// sectors takes its clock from the first VOBU after them (its elapsed time in
// the cell); a time before that VOBU is decoded from the cell's first sector,
// through the damage. Where the clocks cannot be used (no navigation packs,
// time stamps that jump), the position is estimated in proportion within the
// cell, with one warning line, as the engine always did. A time that lies
// past what the input holds (files cut short) has no position.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/control/engine_control.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/input_damage.h"
#include "engine/input/nav_pack.h"
#include "engine/input/stream_clocks.h"
#include "engine/input/title_sectors.h"
#include "engine/output/frame_store.h"

namespace {

constexpr int kChunkSectors = 64;              // sectors read at once when walking packs
constexpr int kVobuWalkLimit = 8;              // VOBUs stepped through before bisecting
constexpr int64_t kVobuSearchSectors = 4096;   // a navigation pack of the cell is looked for this far at most
constexpr int64_t kStreamStartSectors = 512;   // where a stream file's first I picture is looked for
constexpr int64_t kStreamEndSectors = 256;     // where its last pictures are looked for
constexpr int64_t kStreamBackSectors = 16384;  // how far back from the bisection's place an I picture is looked for
constexpr double kLengthSlack = 2.0;           // seconds a file's stamps may differ from its scanned length
constexpr double kVobuSlack = 2.0;             // seconds a VOBU's pictures may reach past its start
constexpr int kLastGroupTries = 4;             // earlier I pictures tried when one is too near the end to decode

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
    TimeStamp ipts;      // the I picture's stamp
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

// What a search by the clocks found.
enum class Placed {
    kAt,         // the position of the time
    kNoClocks,   // the clocks say nothing usable here: the position is to be estimated
    kPastInput,  // the time lies after the last picture the input holds
};

class TitleClock {
public:
    explicit TitleClock(const TitleInfo& title) : title_(title) {}

    // The position of `seconds` by the clocks.
    Placed Locate(double seconds, EngineTimePosition* position)
    {
        if (!sectors_.Valid())
            return Placed::kNoClocks;
        const CellAt at = FindCell(title_, seconds);
        if (at.index < 0)
            return Placed::kNoClocks;
        const CellEntry& cell = title_.Cells[static_cast<std::size_t>(at.index)];
        if (cell.LastSector < cell.FirstSector)
            return Placed::kNoClocks;
        if (cell.FirstSector >= sectors_.Count())
            return PastInput(position);
        if (title_.Scanned)
            return LocateInStream(at.index, at.start, seconds - at.start, position);
        Placed placed = LocateInCell(at.index, at.start, seconds - at.start, position);
        // The time falls on the pictures that an open group of pictures shows
        // before the cell's first I picture: they lean on the cell before,
        // which decoding starts in when it runs on in the same VOB.
        if (placed == Placed::kAt && position->pictureSeconds > seconds && RunsOnBefore(at.index)) {
            EngineTimePosition before;
            const CellEntry& previous = title_.Cells[static_cast<std::size_t>(at.index - 1)];
            const double start = at.start - previous.PlaybackSeconds;
            if (LocateInCell(at.index - 1, start, previous.PlaybackSeconds, &before) == Placed::kAt &&
                before.pictureSeconds <= seconds)
                *position = before;
        }
        return placed;
    }
    int64_t SectorsRead() const { return sectors_.SectorsRead(); }
    // The sector of the title that holds the input's last bytes.
    int64_t LastReadableSector() const { return sectors_.Count() - 1; }
    // `position` lies past what the input holds: it names the sector the
    // input ends in.
    Placed PastInput(EngineTimePosition* position) const
    {
        position->inputEndSector = std::max<int64_t>(LastReadableSector(), 0);
        return Placed::kPastInput;
    }

private:
    // The cell before `index` plays just before it and runs on into it in
    // the same VOB, sector after sector.
    bool RunsOnBefore(int index) const
    {
        if (index < 1)
            return false;
        const CellEntry& cell = title_.Cells[static_cast<std::size_t>(index)];
        const CellEntry& previous = title_.Cells[static_cast<std::size_t>(index - 1)];
        return previous.PlaybackSeconds > 0 && previous.Fault == kCellFine && previous.VobId == cell.VobId &&
               int64_t(previous.LastSector) + 1 == int64_t(cell.FirstSector);
    }

    // --- DVD cells -------------------------------------------------------------

    // The VOBU whose navigation pack is the sector, with its I picture's stamp.
    bool ReadVobu(int64_t sector, Vobu* v)
    {
        uint8_t nav[2048];
        if (sectors_.Read(sector, 1, nav) != 1 || !ReadNavPack(nav, &v->nav))
            return false;
        v->sector = sector;
        v->ipts = TimeStamp{};
        const int64_t end = sector + std::min<int64_t>(int64_t(v->nav.lastSector) + 1, kChunkSectors);
        ScanPictures(sectors_, chunk_.data(), sector + 1, end, [&](const StampedPicture& p, int64_t) {
            if (p.codingType == 1)
                v->ipts = p.pts;
            return false;
        });
        return true;
    }

    // Whether the VOBU belongs to the cell and its clocks place its I picture:
    // the seconds of the cell at which it is shown, from the VOBU's
    // presentation times measured from the cell's first VOBU, else from the
    // cell's elapsed time. False for another cell's VOBU, and for clocks that
    // say nothing (zeroed) or lie outside the cell.
    bool PlaceInCell(const CellEntry& cell, Vobu* v)
    {
        if (v->nav.vobId != cell.VobId || v->nav.cellId != cell.CellId)
            return false;
        const int64_t length = TicksFrom(v->nav.startPtm, v->nav.endPtm);
        const bool ptm = length > 0 && length < kVobuSlack * kClockHz;
        double seconds;
        if (ptm)
            seconds = SecondsFrom(base_, v->nav.startPtm);
        else if (v->nav.elapsed > 0 || v->sector == cell.FirstSector)
            seconds = v->nav.elapsed;
        else
            return false;
        if (seconds < -0.5 || seconds > cell.PlaybackSeconds + kVobuSlack)
            return false;
        // An open group of pictures shows B pictures before its I picture.
        if (ptm && v->ipts.Known()) {
            const int64_t lead = TicksFrom(v->nav.startPtm, v->ipts);
            if (lead > 0 && lead < length)
                seconds += lead / kClockHz;
        }
        v->seconds = seconds;
        return true;
    }

    // The sector of the cell's first navigation pack at or after sector
    // `from`, before `end`, looked for at most kVobuSearchSectors on; -1 when
    // there is none.
    int64_t FindNavPack(const CellEntry& cell, int64_t from, int64_t end)
    {
        uint8_t* chunk = chunk_.data();
        end = std::min(end, from + kVobuSearchSectors);
        for (int64_t sector = from; sector < end;) {
            const int got =
                sectors_.Read(sector, static_cast<int>(std::min<int64_t>(kChunkSectors, end - sector)), chunk);
            if (got <= 0)
                return -1;
            for (int i = 0; i < got; ++i) {
                NavPack nav;
                if (ReadNavPack(chunk + i * 2048, &nav) && nav.vobId == cell.VobId && nav.cellId == cell.CellId)
                    return sector + i;
            }
            sector += got;
        }
        return -1;
    }

    // The first VOBU of the cell at or after sector `from`, before `end`,
    // looked for at most kVobuSearchSectors on.
    bool FindVobu(const CellEntry& cell, int64_t from, int64_t end, Vobu* v)
    {
        const int64_t sector = FindNavPack(cell, from, end);
        return sector >= 0 && ReadVobu(sector, v) && PlaceInCell(cell, v);
    }

    // The cell's first navigation pack cannot be read (damaged sectors): the
    // first VOBU of the cell after it that can, its clock's second 0 taken
    // from that VOBU's elapsed time in the cell. False when there is none, or
    // it says no elapsed time.
    bool FindFirstReadableVobu(const CellEntry& cell, Vobu* v)
    {
        const int64_t sector = FindNavPack(cell, int64_t(cell.FirstSector) + 1, int64_t(cell.LastSector) + 1);
        if (sector < 0 || !ReadVobu(sector, v) || !(v->nav.elapsed > 0) || !v->nav.startPtm.Known())
            return false;
        base_ = TimeStampOfTicks(v->nav.startPtm.ticks - std::llround(v->nav.elapsed * kClockHz));
        return PlaceInCell(cell, v);
    }

    Placed LocateInCell(int index, double cellStart, double target, EngineTimePosition* position)
    {
        const CellEntry& cell = title_.Cells[static_cast<std::size_t>(index)];
        const int64_t last = cell.LastSector;
        const int64_t readable = sectors_.Count();
        Vobu lo;
        if (ReadVobu(cell.FirstSector, &lo)) {
            base_ = lo.nav.startPtm;
            if (!PlaceInCell(cell, &lo))
                return Placed::kNoClocks;
        } else if (!FindFirstReadableVobu(cell, &lo)) {
            return Placed::kNoClocks;
        } else if (target < lo.seconds) {
            // The time lies in the damaged sectors at the cell's start, where
            // no I picture can be placed: decoding starts at the cell's first
            // sector, so that the seek meets (and counts) the damage, and the
            // pictures after it are placed by the cell's clock.
            position->sector = cell.FirstSector;
            position->pictureSeconds = cellStart;
            position->picturePts = base_;
            return Placed::kAt;
        }
        // The time map names the VOBU of the last whole unit before the time.
        if (title_.TimeMapUnit > 0 && !title_.TimeMap.empty()) {
            const double units = (cellStart + target) / title_.TimeMapUnit;
            for (int64_t k = static_cast<int64_t>(units) - 1; k >= 0 && k >= static_cast<int64_t>(units) - 3; --k) {
                if (k >= static_cast<int64_t>(title_.TimeMap.size()))
                    continue;
                const int64_t sector = title_.TimeMap[static_cast<std::size_t>(k)];
                Vobu v;
                if (sector <= lo.sector || sector > last || !ReadVobu(sector, &v) || !PlaceInCell(cell, &v))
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
            else if (!ReadVobu(next, &v) || !PlaceInCell(cell, &v) || v.seconds < lo.seconds)
                break;
            else if (v.seconds > target)
                found = true;
            else
                lo = v;
        }
        int64_t end = std::min(last + 1, readable);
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
                    return Placed::kNoClocks;  // clocks that go back
                lo = v;
            }
        }
        // The VOBU found must hold the time: a later I picture would have been
        // found. Past the input's last sector there is none to find.
        const double reach = SecondsFrom(lo.nav.startPtm, lo.nav.endPtm) + kVobuSlack;
        const int64_t lastOfVobu = lo.sector + int64_t(lo.nav.lastSector);
        if (target >= lo.seconds + reach && lastOfVobu < last)
            return lastOfVobu + 1 >= readable ? PastInput(position) : Placed::kNoClocks;
        // Nor can the time lie after the end of the last VOBU the input holds.
        if (lastOfVobu >= readable && target > SecondsFrom(base_, lo.nav.endPtm))
            return PastInput(position);
        position->sector = lo.sector;
        position->pictureSeconds = cellStart + lo.seconds;
        position->picturePts = lo.ipts;
        return Placed::kAt;
    }

    // --- stream files ----------------------------------------------------------

    // One run of a stream file's clock: from its first I picture (the file's
    // first, or the first after a jump of the clock) up to the next run.
    struct ClockRun {
        int64_t first = 0;  // sector of that I picture's pack
        int64_t end = 0;    // sector after the run
        TimeStamp base;     // the I picture's stamp
        double start = 0;   // seconds of the cell at which it is shown
    };

    // The run of the clock of the cell that `target` (seconds of the cell)
    // lies in; false when its first picture cannot be found.
    bool FindClockRun(const CellEntry& cell, double cellStart, double target, ClockRun* run)
    {
        // The cell's last jump at or before the target, and the next one,
        // where the run ends.
        const ClockJump* before = nullptr;
        run->end = int64_t(cell.LastSector) + 1;
        for (const ClockJump& jump : title_.ClockJumps) {
            if (jump.Sector < cell.FirstSector || jump.Sector > cell.LastSector)
                continue;
            if (jump.Seconds - cellStart > target) {
                run->end = jump.Sector;
                break;
            }
            before = &jump;
        }
        if (!before) {
            // The file's first I picture is second 0 of the cell.
            run->first = -1;
            ScanPictures(sectors_, chunk_.data(), cell.FirstSector,
                         std::min(run->end, int64_t(cell.FirstSector) + kStreamStartSectors),
                         [&](const StampedPicture& p, int64_t sector) {
                             if (p.codingType != 1)
                                 return true;
                             run->base = p.pts;
                             run->first = sector;
                             return false;
                         });
            run->start = 0;
            return run->first >= 0;
        }
        // After a jump: the picture that carries the stamp the scan saw there.
        const ClockJump& jump = *before;
        const TimeStamp stamp = TimeStampOfTicks(jump.Stamp);
        run->first = -1;
        ScanPictures(sectors_, chunk_.data(), jump.Sector,
                     std::min(run->end, int64_t(jump.Sector) + kStreamStartSectors),
                     [&](const StampedPicture& p, int64_t sector) {
                         if (p.pts != stamp)
                             return true;
                         run->first = sector;
                         return false;
                     });
        run->base = stamp;
        run->start = jump.Seconds - cellStart;
        return run->first >= 0;
    }

    Placed LocateInStream(int index, double cellStart, double target, EngineTimePosition* position)
    {
        const CellEntry& cell = title_.Cells[static_cast<std::size_t>(index)];
        const int64_t first = cell.FirstSector;
        ClockRun run;
        if (!FindClockRun(cell, cellStart, target, &run))
            return Placed::kNoClocks;
        const int64_t end = std::min(run.end, sectors_.Count());
        base_ = run.base;
        auto seconds = [&](TimeStamp pts) { return run.start + SecondsFrom(base_, pts); };
        // Stamps that jump where the scan saw no jump would mislead the
        // search: the last pictures of the cell's last run must lie where the
        // file's length says.
        if (run.end > cell.LastSector) {
            double latest = -1;
            ScanPictures(sectors_, chunk_.data(), std::max(run.first, end - kStreamEndSectors), end,
                         [&](const StampedPicture& p, int64_t) {
                             latest = std::max(latest, seconds(p.pts));
                             return true;
                         });
            if (latest < 0 || std::fabs(latest - cell.PlaybackSeconds) > kLengthSlack)
                return end < run.end && latest >= 0 && latest < target ? PastInput(position) : Placed::kNoClocks;
        }
        // Bisection on the first stamped picture after a sector.
        int64_t lo = run.first, hi = end;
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
        for (int64_t back = 0; back <= kStreamBackSectors; back = std::max<int64_t>(2 * back, kChunkSectors)) {
            const int64_t from = std::max(run.first, lo - back);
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
                position->sector = bestSector == run.first && run.start == 0 ? first : bestSector;
                position->pictureSeconds = cellStart + seconds(best.pts);
                position->picturePts = best.pts;
                return Placed::kAt;
            }
            if (from == run.first)
                break;
        }
        return Placed::kNoClocks;
    }

    const TitleInfo& title_;
    TitleSectors sectors_;
    // The sectors a search reads at a time, one buffer for the whole search
    // (FindVobu hands on to ReadVobu only when it is done with its chunk).
    std::vector<uint8_t> chunk_ = std::vector<uint8_t>(static_cast<std::size_t>(kChunkSectors) * 2048);
    TimeStamp base_;  // the stamp of second 0 of the cell (or of the clock's run)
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

// One warning line when the clocks cannot place a time, for each opening of
// the input, which reads one source (the state is the engine's: EngineOpen,
// EngineReinit and EngineClose clear it).
void WarnEstimated(double seconds)
{
    bool& warned = EngineControl().SeekWarned;
    if (warned)
        return;
    warned = true;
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
// closes the engine, or when a stop came).
int DropFrames(int count)
{
    int dropped = 0;
    for (; dropped < count && !EngineSeekStopRequested(); ++dropped) {
        QueuedFrame frame;
        int width = 0, height = 0, pcmCount = 0;
        const int16_t* pcm = nullptr;
        if (!EngineNextFrame(&frame, &width, &height, &pcm, &pcmCount))
            break;
    }
    return dropped;
}

// At another output rate than the stream's: frames to drop so that the next
// one shows the picture shown `seconds` after the picture decoding starts
// at. Frame n shows the picture shown 1/rate after its own start (what that
// rate's conversion takes, repeating or dropping pictures): the first frame
// whose picture is that one, or the picture after it when the conversion
// drops it.
int FramesBefore(double seconds, double rate)
{
    const double own = Engine().StreamFrameRate;
    if (!(seconds > 0) || rate <= 0 || own <= 0)
        return 0;
    const double picture = std::floor(seconds * own + 1e-6) / own;  // when the picture of that time starts
    return std::max(static_cast<int>(std::ceil(picture * rate - 1e-6)) - 1, 0);
}

// Seconds after the picture decoding starts at at which the picture of the
// frame after `dropped` frames is shown, at another output rate.
double ShownAfter(int dropped, double rate)
{
    const double own = Engine().StreamFrameRate;
    if (rate <= 0 || own <= 0)
        return 0;
    return std::floor((dropped + 1) / rate * own + 1e-6) / own;
}

// At the stream's own rate a frame is a picture: drops the pictures before
// the one shown `seconds` after the one decoding starts at, by their own
// times (a film picture that repeats a field is shown half a frame longer),
// and says when the next one is shown (*shown, seconds after that start).
// The title's last picture is never dropped (*pastLast: the time lies after
// its end). Returns how many were dropped; *ended when the input ended
// before the last picture, or a stop came.
int DropPicturesBefore(double seconds, double* shown, bool* ended, bool* pastLast)
{
    EngineControlState& c = EngineControl();
    const FrameStoreState& fs = FrameStore();
    *shown = 0;
    *ended = *pastLast = false;
    auto decodeTo = [&](int count) {
        while (fs.Queue.Count < count && !c.InputEnded && EngineDecodeNextPicture()) {
        }
    };
    decodeTo(1);
    if (fs.Queue.Count < 1) {
        *ended = true;
        return 0;
    }
    const double origin = fs.Queue.Slots[0].Time;
    int dropped = 0;
    for (;;) {
        if (EngineSeekStopRequested()) {
            *ended = true;
            break;
        }
        decodeTo(2);
        const bool atEnd = c.InputEnded || Engine().EngineStatus == kStatusEndOfInput;
        if (fs.Queue.Count < 2 && atEnd) {
            *pastLast = fs.NextTime - origin <= seconds;
            break;
        }
        // The next picture is shown after the time: the first one is the
        // time's. With fewer than two pictures decoding stopped short of the
        // end (a read error): one is dropped all the same, and delivery
        // resynchronises while it drops, as it does while it converts.
        if (fs.Queue.Count >= 2 && fs.Queue.Slots[1].Time - origin > seconds + 1e-6)
            break;
        if (DropFrames(1) != 1) {
            *ended = true;
            break;
        }
        ++dropped;
    }
    if (!*ended && fs.Queue.Count > 0)
        *shown = fs.Queue.Slots[0].Time - origin;
    return dropped;
}

// The engine positioned at the I picture of `position`; when that one is too
// near the input's end for its following picture to be decoded, at an
// earlier one (a few tries): *position is then that one's. Where there is no
// earlier one, at that I picture all the same, with what decodes of its
// group up to the input's end. The damage counted afterwards is what the
// seek that positioned the engine met.
bool SeekToPicture(EngineTimePosition* position)
{
    for (int tries = 0; tries < kLastGroupTries && !EngineSeekStopRequested(); ++tries) {
        if (EngineSeekAfresh(position->sector))
            return true;
        if (Engine().EngineStatus != kStatusEndOfInput)
            return false;
        // The last group of pictures: start from the I picture before it.
        const EngineTimePosition earlier = position->pictureSeconds > 0
                                               ? EngineLocateSeconds(std::max(position->pictureSeconds - 0.001, 0.0))
                                               : EngineTimePosition{};
        const bool before = earlier.sector >= 0 && earlier.pictureSeconds >= 0 && earlier.sector < position->sector;
        if (!EngineControl().Open && !EngineReinit())
            return false;
        if (!before)
            return !EngineSeekStopRequested() && EngineSeekAfresh(position->sector, true);
        *position = earlier;
    }
    return false;
}

// The seek finds no picture: the time lies past what the input holds, which
// ends in `sector`. Said by whoever asked (EngineLastSeekFailure).
int PastInput(int64_t sector, double seconds)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "The input ends at sector %lld, before %.3f s of the title: there is no picture at that time to "
                  "start from",
                  static_cast<long long>(sector), seconds);
    EngineControl().SeekFailure = EngineSeekFailure{text, sector};
    return 0;
}

// The seek to the sector where the clocks cannot say more (MPEG2Seek). One
// that fails because the input ended before a picture there decodes (its
// files cut short or gone, also while a run reads them) has no error box:
// EngineLastSeekFailure names the sector the input ended in, and whoever
// asked says it, as what the input lost; any other failure has its box.
int SeekSectorFor(int64_t sector)
{
    if (sector >= 0 && sector <= UINT32_MAX && EngineSeekSector(static_cast<uint32_t>(sector), false))
        return 1;
    if (EngineSeekStopRequested())
        return 0;
    if (const int64_t end = EngineInputDamage().EarlyEndSector; end >= 0) {
        EngineControl().SeekFailure = EngineSeekFailure{{}, end};
        return 0;
    }
    HostShowError(LangText(kLangErrorSection, kLangSeekError));
    return 0;
}

}  // namespace

EngineTimePosition EngineLocateSeconds(double seconds)
{
    EngineTimePosition position;
    const TitleInfo* title = OpenTitle();
    if (!title || !(seconds >= 0) || seconds > title->TotalSeconds)
        return position;
    TitleClock clock(*title);
    const Placed placed = clock.Locate(seconds, &position);
    position.sectorsRead = clock.SectorsRead();
    if (placed != Placed::kNoClocks)
        return position;
    position = EngineTimePosition{};
    position.sectorsRead = clock.SectorsRead();
    const int64_t sector = ProportionalSector(*title, seconds);
    if (sector < 0)
        return position;
    if (sector > clock.LastReadableSector()) {
        clock.PastInput(&position);
        return position;
    }
    position.sector = sector;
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
    // A time past what the input holds lies where the sectors put it.
    const EngineTimePosition position = EngineLocateSeconds(seconds);
    return position.inputEndSector >= 0 ? ProportionalSector(title, seconds) : position.sector;
}

EngineSeekFailure EngineLastSeekFailure() { return EngineControl().SeekFailure; }

int EngineSeekSeconds(double seconds, double* shownSeconds)
{
    EngineControlState& c = EngineControl();
    c.SeekFailure = EngineSeekFailure{};
    DvdInputClearDamage();  // the damage counted from here on is the seek's
    if (shownSeconds)
        *shownSeconds = -1;
    EngineTimePosition position = EngineLocateSeconds(seconds);
    if (position.inputEndSector >= 0)
        return PastInput(position.inputEndSector, seconds);
    if (position.sector < 0) {
        HostShowError(LangText(kLangErrorSection, kLangSeekError));
        return 0;
    }
    if (position.pictureSeconds < 0)
        return SeekSectorFor(position.sector);
    DvdInputSetBuffered(false);
    c.QuietDecoding = 1;  // no window events in between: the window may be what asked
    if (!SeekToPicture(&position)) {
        c.QuietDecoding = 0;
        if (EngineSeekStopRequested())
            return 0;
        return SeekSectorFor(position.sector);
    }
    // The I picture decoding starts at, by the stamp the decoder read for it;
    // another one than the clocks named moves the time by the difference.
    double start = position.pictureSeconds;
    const AudioSyncState& sync = Demux().sync;
    if (position.picturePts.Known() && sync.videoPtsValid) {
        const double moved = SecondsFrom(position.picturePts, sync.videoPts);
        if (std::fabs(moved) > 0.002 && std::fabs(moved) < 10)
            start += moved;
    }
    // The frames before the time are decoded and dropped with their PCM, so
    // that the next frame is the one shown at the time.
    const double rate = EngineOutputFrameRate(c.FrameRateIndex);
    const bool ownRate = EngineRateEquals(rate) || Engine().StreamFrameRate <= 0;
    double after = 0;  // seconds from the start picture to the one shown next (own rate)
    bool ended = false, pastLast = false;
    const int drop = ownRate ? 0 : FramesBefore(seconds - start, rate);
    int dropped = ownRate ? DropPicturesBefore(seconds - start, &after, &ended, &pastLast) : DropFrames(drop);
    bool ok = ownRate ? !ended : dropped == drop;
    // The input ended before the title does, before the time: nothing of it
    // can be shown.
    if ((!ok || pastLast) && !EngineSeekStopRequested() && EngineInputDamage().EarlyEndSector >= 0) {
        c.QuietDecoding = 0;
        return PastInput(EngineInputDamage().EarlyEndSector, seconds);
    }
    if (!ok && !ownRate && dropped > 0 && !EngineSeekStopRequested()) {
        // The title's last picture comes before the time: the seek ends on it.
        ok = (c.Open || EngineReinit()) && EngineSeekAfresh(position.sector);
        dropped = ok ? DropFrames(dropped - 1) : 0;
    }
    if (EngineSeekStopRequested()) {
        c.QuietDecoding = 0;
        return 0;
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
    // What the input lost from the I picture decoding starts at on stays
    // counted: the pictures from the time on lean on that picture and those
    // decoded after it, and the reading ahead of them may already have met
    // the damage of the pictures shown from the time on.
    // The frame shown next is decoded now, for the preview.
    while (ok && !c.InputEnded && EngineNeedsMoreData() && EngineDecodeNextPicture()) {
    }
    c.QuietDecoding = 0;
    if (!ok) {
        HostShowError(LangText(kLangErrorSection, kLangSeekError));
        return 0;
    }
    const double shown = start + (ownRate ? after : ShownAfter(dropped, rate));
    // The first picture that decodes here comes after the time: the pictures
    // before it lean on a cell that does not play before this one.
    // Damaged sectors that took them are said with the damage instead.
    if (dropped == 0 && rate > 0 && shown > seconds + 0.5 / rate && InputDamageText(EngineInputDamage()).empty()) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "The pictures of the title from %.3f s to %.3f s cannot be decoded from there (they lean on "
                      "pictures of a cell that does not play before them): %d pictures are missing",
                      seconds, shown, static_cast<int>(std::lround((shown - seconds) * rate)));
        HostLogWarning(text);
    }
    if (shownSeconds)
        *shownSeconds = shown;
    return 1;
}
