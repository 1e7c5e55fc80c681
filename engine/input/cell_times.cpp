// Cell lengths from the navigation packs: an IFO's playback times count
// whole frames at a nominal rate (30 a second for NTSC pictures that run at
// 30000/1001), so their sum drifts from the pictures' own time by 0.1%; the
// stamps do not.
#include "engine/input/cell_times.h"

#include <cmath>
#include <vector>

#include "engine/input/nav_pack.h"
#include "engine/input/title_sectors.h"

namespace {

constexpr double kIfoSlackShare = 0.02;   // the stamps may differ from the IFO's time by this share
constexpr double kIfoSlackSeconds = 1.0;  // and by this much more

// The navigation pack at the sector, when it is one of the cell's.
bool CellNavPack(TitleSectors& sectors, int64_t sector, const CellEntry& cell, NavPack* nav)
{
    uint8_t data[2048];
    return sectors.Read(sector, 1, data) == 1 && ReadNavPack(data, nav) && nav->vobId == cell.VobId &&
           nav->cellId == cell.CellId;
}

// The cell's running length when it ends at the end of its last VOBU: that
// VOBU's end stamp, which authoring tools may set past its last picture (to
// the end of the audio that comes with it), taken to the nearest whole frame
// of the rate the cell's times count; -1 when the cell's last VOBU gives no
// navigation pack of the cell.
double EndOfLastVobu(TitleSectors& sectors, const CellEntry& cell, const NavPack& first)
{
    NavPack last;
    if (cell.LastVobuSector < cell.FirstSector || cell.LastVobuSector > cell.LastSector ||
        !CellNavPack(sectors, cell.LastVobuSector, cell, &last))
        return -1;
    const double running = SecondsFrom(first.startPtm, last.endPtm);
    const double rate = first.frameRate > 0 ? first.frameRate : last.frameRate;
    return rate > 0 ? std::round(running * rate) / rate : running;
}

}  // namespace

void MeasureCellTimes(TitleInfo& title)
{
    if (title.Scanned)
        return;
    TitleSectors sectors;
    if (!sectors.Valid())
        return;
    // The first VOBU of every cell that plays: where the cell's pictures start.
    const std::size_t count = title.Cells.size();
    std::vector<NavPack> firsts(count);
    std::vector<bool> known(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const CellEntry& cell = title.Cells[i];
        if (cell.VobId != 0 && cell.Fault == kCellFine)
            known[i] = CellNavPack(sectors, cell.FirstSector, cell, &firsts[i]);
    }
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        CellEntry& cell = title.Cells[i];
        if (known[i]) {
            // A cell that runs on into another one of the VOB ends where that
            // one's pictures start (one clock runs through a VOB); else at
            // the end of its last VOBU.
            double running = -1;
            for (std::size_t k = 0; k < count && running < 0; ++k) {
                const CellEntry& next = title.Cells[k];
                if (known[k] && next.VobId == cell.VobId && int64_t(next.FirstSector) == int64_t(cell.LastSector) + 1)
                    running = SecondsFrom(firsts[i].startPtm, firsts[k].startPtm);
            }
            if (running < 0)
                running = EndOfLastVobu(sectors, cell, firsts[i]);
            if (running > 0 &&
                std::fabs(running - cell.IfoSeconds) <= kIfoSlackShare * cell.IfoSeconds + kIfoSlackSeconds)
                cell.PlaybackSeconds = running;
        }
        total += cell.PlaybackSeconds;
    }
    title.TotalSeconds = total;
}
