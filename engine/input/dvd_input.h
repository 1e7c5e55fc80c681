// The input source: turns a DVD title's cells, or a list of program-stream
// files, into the one byte stream that the demultiplexer reads with
// DvdInputRead, in small steps or in large batches (memory or temporary file).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int kDvdInputMaxFiles = 512;
constexpr int64_t kDvdInputSmallLimit = 1048576;   // not buffered: bytes kept at most
constexpr int64_t kDvdInputTempChunk = 2097152;    // read back from the temporary file at once
constexpr int64_t kDvdInputTitlelessFill = 524288; // refill of plain stream files
constexpr int kDvdInputProgressSectors = 10240;    // batches this big show progress

struct DvdInputState {
    int32_t driveMode = 0;
    int32_t titleIndex = -1;
    std::string fileNameList;               // one name, or ":" + zero-terminated names
    std::vector<int64_t> fileSizes;         // sectors of each input file
    std::unique_ptr<uint8_t[]> buffer;      // not cleared: only the fill is ever read
    int64_t bufferCapacity = 0;
    int64_t fill = 0;
    int64_t readPosition = 0;
    int64_t bufferSize = 0;                 // bytes
    int64_t savedSize = 0;
    int32_t bufferLocation = 0;             // 0 memory, 1 temporary file
    int32_t buffered = 0;
    int tempHandle = -1;
    std::string tempPath;
    int64_t tempPosition = 0;
    int64_t currentSector = 0;
    int32_t currentCell = 0;
    int64_t cellSectorsTaken = 0;
    int64_t errorSector = 0;
    int32_t failed = 0;                     // a read error or lost sync ended the input until the next seek
    int32_t opened = 0;
};

DvdInputState& DvdInputContext();

int DvdInputOpen(int fileCount, const std::vector<std::string>& fileNames, int driveMode, int angle,
                 int titleIndex, int buffSize, int buffLoc);
int DvdInputPrepare();
int DvdInputSeek(int64_t sector);
// The next bytes of the open title for the demultiplexer: the length, fewer
// bytes only at the very end of the input, 0 at the end, -1 after a read error.
int DvdInputRead(uint8_t* buffer, int size);
void DvdInputSetBuffered(int on);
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
int64_t DvdInputReadCells(int64_t sectors);
void DvdInputRefill();
// Counts one sector left by the sector stream towards the current cell.
void DvdInputCountSector();
// Returns every field to its start value and frees what is held (tests).
void DvdInputReset();
