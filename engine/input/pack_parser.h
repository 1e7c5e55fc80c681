// The pack parser: walks a program stream pack by pack over the sector stream,
// decides which sectors are kept (cells of the title being read), counts
// streams and writes report lines about them to the information sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/disc/title.h"
#include "engine/input/vob_file_set.h"

struct StreamEntry {
    void* handler = nullptr;     // per-stream handler; none in this program
    int32_t handlerData = 0;
    int32_t packetCount = 0;
    int64_t byteTotal = 0;       // payload bytes seen
    double firstTimeStamp = 0;   // first presentation time stamp in ms, 0 until seen
    uint8_t remapId = 0;         // id written back into the packet
    uint8_t enabled = 1;
    uint8_t reported = 0;
};

// Result codes of PackParserStep.
enum : int {
    kParseOk = 0,
    kParseEnd = 1,
    kParseNotOpen = 3,
    kParseCannotOpen = 4,
    kParseRefused = 6,
    kParseLostSync = 8,  // lost sync or read error; the parser is closed
};

// Why the last step returned kParseLostSync.
enum class ParseFailure { None, LostSync, ReadError };

struct PackParser {
    const std::string* inputName = nullptr;  // the input source's file-name list
    int32_t keepOutput = 1;
    int32_t sectorSize = 2048;
    std::unique_ptr<SectorStream> reader;
    int32_t currentStreamId = -1;
    int32_t currentSubStreamId = -1;
    int32_t currentVobId = -1;
    int32_t currentCellId = -1;
    int64_t packetSector = 0;      // the current packet: sector count, position, payload length
    uint32_t packetPosition = 0;
    int32_t packetLength = 0;
    StreamEntry* currentEntry = nullptr;
    int32_t packCount = 0;
    int32_t systemHeaderCount = 0;
    uint8_t sequenceReported = 0;
    uint8_t cellAccepted = 1;
    uint8_t open = 0;
    uint8_t elementary = 0;        // a video elementary stream: sectors are kept whole, nothing is parsed
    bool driveMode = false;
    ParseFailure failure = ParseFailure::None;
    StreamEntry mainTable[256];
    StreamEntry subTable[256];
};

PackParser& PackParserContext();

void PackParserResetTables();
int PackParserInit();
int PackParserStep(PackParser& parser, StreamEntry* mainTable, StreamEntry* subTable, int cellCount,
                   const CellEntry* cells, bool cellFilter);
void PackParserClose();
void PackParserCloseIfOpen();
bool CellFilter(int vobId, int cellId, bool filterOn, int cellCount, const CellEntry* cells,
                PackParser& parser);

std::string StreamIdName(int id);
const char* FrameRateName(int code);
const char* AspectRatioName(int code);
std::string FormatTime(double milliseconds);
