// What the input lost on its way through a damaged source, as the input
// source counts it and the application reports it.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <cstdint>
#include <string>

// Sectors are those of the title set (the numbering of the IFO's cells) or,
// for stream files, 2048-byte sectors counted from the start of the first
// file. Damage is counted once the bytes up to it have been handed out by
// DvdInputRead, so a batch read ahead past the end of a conversion range does
// not count.
struct InputDamage {
    int64_t SkippedSectors = 0;       // sectors passed over: unreadable, or holding no pack where one belongs
    int32_t DamagedRuns = 0;          // separate runs of such sectors
    int64_t FirstSkippedSector = -1;  // the first of them; -1 when none
    int64_t EarlyEndSector = -1;      // the input ended here, before the end of the title; -1 when it did not
    int64_t DroppedAudioFrames = 0;   // audio frames that could not be decoded, given as silence
    // Damage the video decoder met in the bytes it was handed: a field picture
    // without its partner (dropped), a repeated sequence header it could not
    // use (the pictures after it decoded with the last good values).
    int32_t VideoDamage = 0;
    // Cells of the title whose entry cannot be right (a CellFault), passed
    // over: what they hold is missing.
    int32_t BadCells = 0;
    int32_t FirstBadCell = -1;      // the first of them: its index in the title; -1 when none
    uint8_t FirstBadCellFault = 0;  // and why (a CellFault)
    // Pictures the input ended inside: decoded only as far as their data came.
    int32_t CutPictures = 0;
    // Pictures of the video that never came (their header damaged, or their
    // bytes gone): missing from the numbers of their group of pictures.
    int32_t MissingPictures = 0;
    // Macroblock rows that no slice decoded whole (a slice damaged or
    // missing), filled from the picture before, and the pictures that held them.
    int32_t ConcealedRows = 0;
    int32_t ConcealedPictures = 0;
    // Audio frames of the chosen track passed over behind a damaged frame
    // header: what they held is missing.
    int64_t LostAudioFrames = 0;
    // Packets of the audio that cannot be parsed whole: a header or length
    // that cannot be right (what they carry is missing or mixed with other
    // bytes), or LPCM of the reserved sample size (not decoded).
    int64_t DamagedAudioPackets = 0;
};
// Since the source was opened (EngineOpen), prepared again (EngineReinit) or
// positioned by the application (MPEG2Seek); the engine's own
// resynchronisations after read errors add to it.
InputDamage EngineInputDamage();
// The message of a conversion over a damaged input ("the input ended early at
// sector N", "N damaged sectors ... were skipped", a cell that cannot be read,
// damaged video, a last picture cut short); "" when nothing was lost.
std::string InputDamageText(const InputDamage& damage);
