// The input source: turns a DVD title's cells, or a list of program-stream
// files, into the one byte stream that the demultiplexer reads with
// DvdInputRead, in small steps or in large batches (memory or temporary file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/input/input_damage.h"

constexpr int kDvdInputMaxFiles = 512;
constexpr int64_t kDvdInputSmallLimit = 1048576;    // not buffered: bytes kept at most
constexpr int64_t kDvdInputTempChunk = 2097152;     // read back from the temporary file at once
constexpr int64_t kDvdInputTitlelessFill = 524288;  // refill of plain stream files
constexpr int kDvdInputProgressSectors = 10240;     // batches this big show progress

// Bytes one pack parser step may store beyond a batch's size: zero stuffing
// before a start code and one whole packet, each up to 64 KiB, plus the
// sectors they straddle. A batch stops at its size; the step that crosses it
// always finds room (a refusal would end the input).
constexpr int64_t kDvdInputStepSlack = 2 * 65536 + 4 * 2048;

// A run of damaged sectors, or the early end, waiting until the bytes stored
// before it have been read.
struct PendingDamage {
    int64_t storedAt = 0;  // bytes stored since the last seek when it was met
    int64_t firstSector = 0;
    int64_t sectors = 0;   // 0: the early end at firstSector
    int32_t badCell = -1;  // else: this cell of the title was passed over (its fault below)
    uint8_t fault = 0;
};
constexpr int kPendingDamageRuns = 16;

struct DvdInputState {
    int32_t driveMode = 0;
    int32_t titleIndex = -1;
    std::string fileNameList;           // one name, or ":" + zero-terminated names
    std::vector<int64_t> fileSizes;     // sectors of each input file
    std::vector<int64_t> partBytes;     // bytes a missing or short part of a title set stands for; 0: as it is
    std::unique_ptr<uint8_t[]> buffer;  // not cleared: only the fill is ever read
    int64_t bufferCapacity = 0;
    int64_t fill = 0;
    int64_t readPosition = 0;
    int64_t bufferSize = 0;  // bytes
    int64_t savedSize = 0;
    int32_t bufferLocation = 0;  // 0 memory, 1 temporary file
    int32_t buffered = 0;
    int tempHandle = -1;
    std::string tempPath;
    int64_t tempPosition = 0;
    int64_t currentSector = 0;
    int32_t currentCell = 0;
    int64_t cellSectorsTaken = 0;
    int64_t errorSector = 0;
    int32_t failed = 0;  // a read error ended the input until the next seek
    int32_t opened = 0;
    // Damage met on the way: counted (reported by EngineInputDamage) and
    // waiting to be read; bytes stored and handed out since the last seek.
    InputDamage damage;
    PendingDamage pending[kPendingDamageRuns];
    int32_t pendingCount = 0;
    int64_t storedBytes = 0;
    int64_t deliveredBytes = 0;
    int64_t lostSyncSector = -1;  // where the pack parser's current search began
    int64_t lostSyncStoredAt = 0;
};

DvdInputState& DvdInputContext();

// How DvdInputOpen reads its files (from InputSettings UseASPI, Angle, Pgc,
// BuffSize and BuffLoc when engine control opens a title).
struct DvdInputOptions {
    bool driveMode = false;     // files of a mounted disc through the drive
    int angle = 0;              // angle block entry to keep, 0 all
    int titleIndex = -1;        // the open title of the title table, -1 none
    int bufferMegabytes = 1;    // input buffer; 0 and below are 1
    bool bufferInFile = false;  // buffer in a temporary file, not in memory
};
int DvdInputOpen(int fileCount, const std::vector<std::string>& fileNames, const DvdInputOptions& options);
int DvdInputPrepare();
int DvdInputSeek(int64_t sector);
// The next bytes of the open title for the demultiplexer: the length, fewer
// bytes only at the very end of the input, 0 at the end, -1 after a read error.
int DvdInputRead(uint8_t* buffer, int size);
void DvdInputSetBuffered(bool on);
int64_t DvdInputSector();
int DvdInputCurrentPart();
int64_t DvdInputPartSectors(int index);
int64_t DvdInputPartStart();
int64_t DvdInputErrorSector();
int DvdInputClose();
int SaveCopyWrite(const uint8_t* data, uint32_t length);

// Internal steps, exposed for tests.
int DvdInputRestart();
int DvdInputSelectSector(int64_t sector);
int DvdInputCellOfSector(int64_t sector);
// The first sector of the cell that holds the sector (0 without a title).
int64_t DvdInputCellStart(int64_t sector);
int64_t DvdInputReadCells(int64_t sectors);
void DvdInputRefill();
// Counts one sector left by the sector stream towards the current cell.
void DvdInputCountSector();
// The pack parser lost sync in the sector it reads; `sectorsBefore` sectors
// before it (zeros that led up to the bytes it could not read) belong to the run.
void DvdInputNoteLostSync(int64_t sectorsBefore);
// The pack parser found a pack start again (or the input ended) after losing
// `sectors` sectors on the way (none: nothing is counted).
void DvdInputNoteResync(int64_t sectors);
// Counted at once: a run passed over by the engine after a read error, and an
// end before the title's end that the engine could not get past.
void DvdInputNoteSkipped(int64_t firstSector, int64_t sectors);
void DvdInputNoteEarlyEnd(int64_t sector);
// Audio frames the decoder could not decode and gave as silence.
void DvdInputNoteDroppedAudio(int64_t frames);
// The video decoder met damage in the bytes handed out (counted at once).
void DvdInputNoteVideoDamage();
// The input ended inside the picture being decoded (counted at once).
void DvdInputNoteCutPicture();
// Pictures missing from a group of pictures; rows of one picture that no
// slice decoded (counted at once).
void DvdInputNoteMissingPictures(int pictures);
void DvdInputNoteConcealedRows(int rows);
// Audio frames passed over behind a damaged header; audio packets that
// cannot be parsed whole (counted at once).
void DvdInputNoteLostAudio(int64_t frames);
void DvdInputNoteDamagedAudioPacket();
// Forgets the damage counted so far (an open, a prepare, the application's seek).
void DvdInputClearDamage();
// The title sector the pack parser reads.
int64_t DvdInputParseSector();
// Returns every field to its start value and frees what is held (tests).
void DvdInputReset();
