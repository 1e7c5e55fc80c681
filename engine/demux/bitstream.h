// The demultiplexer's 4096-byte input buffer and its read position. The video
// decoder's bit reader (engine/video/video_bits.h) takes its bytes from here through
// StreamNextVideoRun: in a program stream only video payloads (the
// demultiplexer walks the packets in between), in an elementary stream the
// buffer straight.
#pragma once

#include <cstdint>

constexpr int kStreamBufferSize = 4096;

struct StreamBits {
    int32_t readPos = kStreamBufferSize;     // index into StreamBuffer; may run past its end
    int32_t payloadEnd = kStreamBufferSize;  // end of the current video payload (program streams)
    int32_t ProgramStreamFlag = 0;
    int32_t inputEnded = 0;  // the source gave its last bytes (the reader reports the end)
    // Bytes of StreamBuffer the source gave: fewer than its size only at the
    // input's end, where zeros fill the rest for the packet walk's reads.
    int32_t bufferFill = kStreamBufferSize;
    // Bytes of the input before StreamBuffer[0], counted from where the
    // input was last positioned.
    int64_t bufferStart = -kStreamBufferSize;
    alignas(16) uint8_t StreamBuffer[kStreamBufferSize];
};

extern StreamBits g_streamBits;

// Empties the buffer without reading (a new input position).
void StreamResetPositions();
// The next run of video bytes in the buffer, for a reader that keeps its own
// window: in a program stream the rest of the current video payload within the
// buffer (walking the packets in between), in an elementary stream the rest of
// the bytes the source gave (never the zeros after its last ones). False at
// the end of the input or once EngineStatus stops decoding (read error):
// bytes left in the buffer then are stale and never handed out. The end of the input sets no status here: the video reader sets
// EngineStatus 101 once it has used every byte it was given.
bool StreamNextVideoRun(const uint8_t** begin, const uint8_t** end);
void StreamRefill();
void StreamNextPacket();
// The next bytes at the read position (headers), refilling as needed.
uint32_t StreamReadByte();
uint32_t StreamRead16();
