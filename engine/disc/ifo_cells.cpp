// Cells of a program chain: sectors, ids, playback times, angle blocks and
// the program (chapter) of every cell.
#include "engine/disc/ifo_internal.h"

// Seconds of a playback time (hours, minutes, seconds, frames in BCD; the
// frame byte's top two bits give the rate: 01 is 25 frames per second).
static double PlaybackSeconds(const uint8_t* t)
{
    const double rate = (t[3] >> 6) == 1 ? 25.0 : 30.0;
    return IfoBcd(t[0]) * 3600.0 + IfoBcd(t[1]) * 60.0 + IfoBcd(t[2]) + IfoBcd(t[3] & 0x3F) / rate;
}

bool IfoCells(const IfoFile* file, int title, IfoCellTables* tables)
{
    std::size_t room = 0;
    const uint8_t* pgc = IfoPgc(file, title, &room);
    if (!pgc)
        return false;
    const std::size_t count = pgc[kPgcCellCount];
    const std::size_t playback = IfoBe16(pgc + kPgcCellPlaybackOffset);
    const std::size_t position = IfoBe16(pgc + kPgcCellPositionOffset);
    // Offset 0 means the table is absent; a present one must hold every cell.
    if (playback == 0 || position == 0 || playback > room || position > room ||
        (room - playback) / kCellPlaybackSize < count || (room - position) / kCellPositionSize < count)
        return false;
    tables->playback = pgc + playback;
    tables->position = pgc + position;
    tables->cellCount = static_cast<int>(count);
    return true;
}

int IfoPgcTime(const IfoFile* file, int title, uint8_t time[4])
{
    time[0] = time[1] = time[2] = time[3] = 0;
    const uint8_t* pgc = IfoPgc(file, title);
    if (!pgc)
        return 0;
    const uint8_t* t = pgc + kPgcPlaybackTime;
    time[0] = static_cast<uint8_t>(IfoBcd(t[0]));
    time[1] = static_cast<uint8_t>(IfoBcd(t[1]));
    time[2] = static_cast<uint8_t>(IfoBcd(t[2]));
    time[3] = static_cast<uint8_t>(IfoBcd(t[3] & 0x3F));
    IfoCellTables tables;
    return IfoCells(file, title, &tables) ? tables.cellCount : 0;
}

// Angle bytes: 0x11 outside a block; inside one the high nibble is the number
// of cells of the block (0xF until its last cell comes), the low nibble the
// position from 1.
static void AssignAngles(const IfoCellTables& t, CellEntry* cells, int count)
{
    int blockStart = 0;  // b
    int position = 0;    // a
    for (int i = 0; i < count; ++i) {
        const unsigned mode = t.playback[i * kCellPlaybackSize] >> 6;  // cell category: block mode
        if (mode == 0) {
            cells[i].Angle = 0x11;
            blockStart = i;
        } else if (mode == 1) {
            cells[i].Angle = 0xF1;
            blockStart = i;
            position = 1;
        } else {
            ++position;
            cells[i].Angle = static_cast<uint8_t>(0xF0 | (position & 0x0F));
            if (mode == 3) {
                for (int j = blockStart; j <= i; ++j)
                    if ((cells[j].Angle & 0xF0) == 0xF0)
                        cells[j].Angle = static_cast<uint8_t>((position & 0x0F) << 4 | (cells[j].Angle & 0x0F));
            }
        }
    }
}

// Program indexes from the program map of 1-based entry cells. Entries of 0
// or beyond the cell count name no cell and are passed over.
static void AssignPrograms(const uint8_t* pgc, std::size_t room, CellEntry* cells, int count)
{
    const int programs = pgc[kPgcProgramCount];
    const std::size_t mapOffset = IfoBe16(pgc + kPgcProgramMapOffset);
    if (programs == 0 || mapOffset == 0 || mapOffset > room || room - mapOffset < static_cast<std::size_t>(programs))
        return;  // no usable map: every cell stays in program 0
    const uint8_t* map = pgc + mapOffset;
    for (int k = 0; k < programs; ++k) {
        const int start = map[k] - 1;
        if (start < 0 || start >= count)
            continue;
        int end = count;
        if (k + 1 < programs && map[k + 1] >= 1 && map[k + 1] - 1 < end)
            end = map[k + 1] - 1;
        for (int i = start; i < end; ++i)
            cells[i].ProgramIndex = k;
    }
}

bool IfoReadCells(const IfoFile* file, int title, CellEntry* cells, int count)
{
    IfoCellTables t;
    if (!cells || !IfoCells(file, title, &t))
        return false;
    const int n = count < t.cellCount ? count : t.cellCount;
    for (int i = 0; i < n; ++i) {
        const uint8_t* play = t.playback + i * kCellPlaybackSize;
        const uint8_t* pos = t.position + i * kCellPositionSize;
        cells[i].FirstSector = IfoBe32(play + 0x08);  // first VOBU start sector
        cells[i].LastSector = IfoBe32(play + 0x14);   // last VOBU end sector
        cells[i].VobId = IfoBe16(pos);
        cells[i].CellId = pos[3];
        cells[i].LastVobuSector = IfoBe32(play + 0x10);  // last VOBU start sector
        cells[i].PlaybackSeconds = cells[i].IfoSeconds = PlaybackSeconds(play + 0x04);
        if (cells[i].FirstSector > cells[i].LastSector)
            cells[i].Fault = kCellSectorsReversed;
        else if (cells[i].CellId == 0)
            cells[i].Fault = kCellIdZero;
    }
    AssignAngles(t, cells, n);
    std::size_t room = 0;
    const uint8_t* pgc = IfoPgc(file, title, &room);
    AssignPrograms(pgc, room, cells, n);
    return true;
}
