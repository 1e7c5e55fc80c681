// The pack parser: walks a program stream pack by pack over the sector stream,
// decides which sectors are kept (cells of the title being read), counts
// streams and writes report lines about them to the information sink.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/disc/title.h"
#include "engine/input/vob_file_set.h"

struct StreamEntry {
    void* handler = nullptr;  // per-stream handler; none in this program
    int32_t handlerData = 0;
    int32_t packetCount = 0;
    int64_t byteTotal = 0;      // payload bytes seen
    double firstTimeStamp = 0;  // first presentation time stamp in ms, 0 until seen
    uint8_t remapId = 0;        // id written back into the packet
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
    kParseLostSync = 8,  // a read error; the parser is closed (lost sync is searched past, see below)
};

// Why the last step returned kParseLostSync.
enum class ParseFailure { None, ReadError };

struct PackParser {
    const std::string* inputName = nullptr;                // the input source's file-name list
    const std::vector<int64_t>* inputPartBytes = nullptr;  // bytes each file stands for (missing parts)
    int32_t keepOutput = 1;
    int32_t sectorSize = 2048;
    std::unique_ptr<SectorStream> reader;
    int32_t currentStreamId = -1;
    int32_t currentSubStreamId = -1;
    int32_t currentVobId = -1;
    int32_t currentCellId = -1;
    int64_t packetSector = 0;  // the current packet: sector count, position, payload length
    uint32_t packetPosition = 0;
    int32_t packetLength = 0;
    StreamEntry* currentEntry = nullptr;
    int32_t packCount = 0;
    int32_t systemHeaderCount = 0;
    uint8_t sequenceReported = 0;
    uint8_t cellAccepted = 1;
    uint8_t open = 0;
    uint8_t elementary = 0;  // a video elementary stream: sectors are kept whole, nothing is parsed
    bool driveMode = false;
    ParseFailure failure = ParseFailure::None;
    // Lost sync (bytes where a start code belongs that are none, a pack
    // header of neither layout) is searched past: each step while `resyncing`
    // looks for the next pack start within the current sector and moves on by
    // at most one sector, so the input source's cell walk stays in charge of
    // where the search goes (the rest of the cell, then the next cell). The
    // sectors passed over are still handed on as their cell decides: a
    // damaged pack header often precedes intact packets, which the
    // demultiplexer finds by their own start codes. Only the sectors lost on
    // the way (dropped, or holding nothing but zeros) count as damage.
    uint8_t alignedPacks = 0;  // every pack is one whole sector (DVD-Video): packs start only at sector starts
    uint8_t resyncing = 0;
    uint32_t resyncWindow = 0;    // the last four bytes read while searching
    int64_t resyncFrom = 0;       // the reader's sectorsLeft where the damaged run began
    int64_t resyncLostFrom = 0;   // the reader's sectorsLost there: the run counts only sectors lost since
    int64_t packSector = -1;      // the reader's sector count at the last pack start code
    int64_t zeroRunFrom = -1;     // the reader's sectorsLeft where zero bytes before the current code began
    int64_t zeroRunLostFrom = 0;  // the reader's sectorsLost there
    uint8_t afterPackHeader = 0;  // the last element parsed was a pack header (its packets follow)
    // A pack began elsewhere than at the start of a 2048-byte sector (VideoCD
    // packs of 2324 bytes): zero sectors between packs may be padding.
    uint8_t packOffSector = 0;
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
// Ends a search for the next pack (the input stops reading): the sectors
// passed over so far are counted as one damaged run.
void PackParserEndSearch(PackParser& parser);
// The input has ended inside a pack: a pack header, system header or packet
// cut short, a pack header without its packets, a start code cut short, or
// (where every pack is one sector) a last sector shorter than a pack.
bool PackParserEndedInside(const PackParser& parser);
bool CellFilter(int vobId, int cellId, bool filterOn, int cellCount, const CellEntry* cells, PackParser& parser);

std::string StreamIdName(int id);
const char* FrameRateName(int code);
const char* AspectRatioName(int code);
std::string FormatTime(double milliseconds);
