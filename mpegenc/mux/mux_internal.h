// Working state of the multiplexer: one process-wide instance shared by the
// stage files of mpegenc/mux/. Internal to the multiplexer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpegenc/mux/mux.h"
#include "platform/pending_file.h"

// One access unit as the multiplexer keeps it: a coded picture or audio frame.
// Stamps are 27 MHz ticks; once a unit is taken in hand they include the
// stream's start delay.
struct MuxUnit {
    uint32_t length = 0;
    int32_t pictureType = 0;  // video: kPictureI, kPictureP or kPictureB; audio: 0
    int64_t dts = 0;          // when the decoder takes it from its buffer (audio: its PTS)
    int64_t pts = 0;
};

// Units waiting for the multiplexer, oldest first (a ring of fixed size).
struct MuxUnitQueue {
    MuxUnit units[kMuxUnitQueueSize];
    int head = 0;
    int count = 0;
    uint64_t bytes = 0;  // the lengths of the queued units added up
};

// The decoder's input buffer of one stream as the multiplexer models it:
// packet data enters when its sector is written and leaves when the unit it
// belongs to is decoded.
struct MuxBufferEntry {
    uint32_t bytes = 0;
    int64_t removal = 0;  // the unit's decoding time
};
struct MuxBufferModel {
    int64_t size = 0;
    int64_t used = 0;
    std::vector<MuxBufferEntry> ring;  // grows only when more entries wait than ever before
    size_t head = 0;
    size_t count = 0;
};

// One elementary stream of the multiplex.
struct MuxStream {
    bool isVideo = false;
    uint8_t streamId = 0;  // E0 video, C0 audio
    int packetSize = 0;    // data bytes of a full packet
    int headerSize = 0;    // PES header bytes without stuffing
    int trailerSize = 0;   // zero bytes after the packet (VCD audio)
    int stdScale = 0;      // STD buffer field: scale and size
    int stdSize = 0;
    int64_t delay = 0;     // added to the stamps of every unit
    bool alignI = false;   // I-pictures start packets
    bool writeStd = true;  // the next packet carries the STD field
    BitWriter* bits = nullptr;
    MuxUnitQueue queue;
    MuxUnit inHand;     // the unit being packed
    uint32_t left = 0;  // its bytes not packed yet
    bool haveUnit = false;
    bool begun = false;     // a byte of it has been packed
    int64_t lastStamp = 0;  // decoding time of the newest queued unit, delay included
    MuxBufferModel buffer;
    int32_t unitsTaken = 0;
};

// Time stamps a packet carries: those of the first unit that begins in it.
struct MuxPacketStamps {
    bool pts = false;
    bool dts = false;
    int64_t ptsTicks = 0;
    int64_t dtsTicks = 0;
};

struct MuxState {
    MuxSettings settings;
    bool ready = false;  // MuxInit accepted the settings
    bool open = false;   // the program file is being written
    bool mpeg2 = false;
    MuxStream video, audio;
    // Rates, fixed for the part.
    int32_t muxRate = 0;  // units of 50 bytes/s
    int32_t sectorsPerSecond = 0;
    double sectorTime = 0;  // T, 27 MHz ticks
    double startScr = 0;
    int systemHeadersLeft = 0;  // sectors that still carry a system header
    MuxCounts counts;
    uint8_t sector[kMuxSectorSize] = {};
    // The program file.
    PendingFile file;
    PendingFile finished;  // a complete file held (settings.holdFile)
    int fd = -1;
    std::vector<uint8_t> writeBuffer;
    size_t writeFill = 0;
    uint64_t bytesWritten = 0;
};

MuxState& MuxContext();

// ---- mux_timestamp.cpp
// A 5-byte PTS, DTS or MPEG-1 SCR with its 4-bit prefix; returns bytes written.
int MuxPutTimeStamp(uint8_t* out, int prefix, int64_t ticks);
// The 6-byte MPEG-2 SCR.
int MuxPutScr2(uint8_t* out, int64_t ticks);

// ---- mux_sector.cpp
int MuxBuildPackHeader(uint8_t* out, const MuxState& st, int64_t scr);
int MuxBuildSystemHeader(uint8_t* out, const MuxState& st, bool listVideo, bool listAudio);
// The PES header of a packet of `dataBytes` bytes of stream s (stuffing
// included, so that header and data fill the packet up to 6 bytes short).
int MuxBuildPesHeader(uint8_t* out, const MuxState& st, const MuxStream& s, const MuxPacketStamps& stamps,
                      int dataBytes);
// A padding packet of exactly `bytes` bytes (at least 6; 7 in MPEG-1 syntax).
int MuxBuildPaddingPacket(uint8_t* out, const MuxState& st, int bytes);
// Stuffing bytes in the header of a packet `shortBy` bytes short of full: a
// packet short by less than kMuxMinPadding absorbs the gap in its header,
// a larger gap becomes a padding packet after the data.
constexpr int kMuxMinPadding = 7;
inline int MuxHeaderStuffing(int shortBy) { return shortBy < kMuxMinPadding ? shortBy : 0; }

// ---- mux_units.cpp
bool MuxQueuePush(MuxUnitQueue& q, const MuxUnit& unit);
bool MuxQueuePop(MuxUnitQueue& q, MuxUnit* unit);
MuxUnit* MuxQueueBack(MuxUnitQueue& q);
void MuxBufferReset(MuxBufferModel& b, int64_t size);
void MuxBufferQueue(MuxBufferModel& b, uint32_t bytes, int64_t removal);
void MuxBufferClean(MuxBufferModel& b, int64_t now);
inline int64_t MuxBufferSpace(const MuxBufferModel& b) { return b.size - b.used; }
// Takes the next queued unit in hand, not begun, its stamps delayed; false
// (nothing in hand) when the queue is empty.
bool MuxNextUnit(MuxStream& s);

// ---- mux_output.cpp
bool MuxOutputCreate(MuxState& st);
// Adds bytes through the write buffer; false when writing it out failed
// (errno says why).
bool MuxOutputWrite(MuxState& st, const uint8_t* data, size_t bytes);
// The message of a failed write of the program file: `text`, then the
// file's name and the system's reason for `error` (an errno).
std::string MuxWriteFailureText(const MuxState& st, const char* text, int error);
// Writes the write buffer out; false after a short write (errno says why).
bool MuxOutputFlushBuffer(MuxState& st);
// Writes bytes at an offset of the file (the scan offsets).
bool MuxOutputWriteAt(int fd, const uint8_t* data, size_t bytes, uint64_t offset);
// Closes the file and puts it in place (or holds it); false after a message.
bool MuxOutputCommit(MuxState& st);
void MuxOutputDiscard(MuxState& st);

// scan_offsets.cpp: frame_rate_code 1..5 as the exact rate of coded pictures
// (25 for any other code).
double MuxCodedFrameRate(int code);
