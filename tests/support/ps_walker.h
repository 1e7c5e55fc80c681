// An independent reader of VCD and SVCD program streams for the tests,
// written from ISO/IEC 11172-1 and 13818-1: it walks a file sector by sector,
// checks every header field and marker bit, and collects what the checks of
// the multiplexer need: SCRs, system headers, PES packets with their STD
// fields and time stamps, the payload of each stream, padding and the end
// code. On top of it: access units of the video stream (pictures with the
// headers before them) and of the audio stream (layer II frames) with the
// stamps the packets give them, and a decoder buffer model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kPsSectorSize = 2324;

struct PsPacket {
    uint8_t stream_id = 0;
    int64_t offset = 0;  // of the start code in the file
    int total = 0;       // bytes of the packet, start code to last byte
    int stuffing = 0;    // 0xFF stuffing bytes in the header
    bool has_std = false;
    int std_scale = 0, std_size = 0;
    bool has_pts = false, has_dts = false;
    int64_t pts = 0, dts = 0;    // 90 kHz
    int64_t payload_offset = 0;  // in the file
    int payload_size = 0;
};

struct PsSystemHeader {
    int rate_bound = 0;
    int audio_bound = 0, video_bound = 0;
    bool fixed = false, csps = false, audio_lock = false, video_lock = false;
    struct Stream {
        uint8_t id;
        int scale, size;
    };
    std::vector<Stream> streams;
};

struct PsSector {
    int64_t scr = 0;   // 27 MHz ticks
    int mux_rate = 0;  // 50 bytes/s units
    bool has_system_header = false;
    PsSystemHeader system_header;
    std::vector<PsPacket> packets;  // PES packets of streams E0 and C0
    std::vector<int> padding;       // sizes of the padding packets (whole packets)
    bool end_code = false;          // ends with 00 00 01 B9
    int trailing_zeros = 0;         // zero bytes after the last packet
};

// A packet's payload in its elementary stream.
struct PsChunk {
    int64_t es_start = 0;
    int size = 0;
    int sector = 0;
    int packet = 0;  // index in the sector's packets
};

struct PsWalk {
    bool ok = false;
    std::string error;  // what was wrong, with the sector index
    bool mpeg2 = false;
    std::vector<PsSector> sectors;
    std::vector<uint8_t> video, audio;  // the elementary streams
    std::vector<PsChunk> video_chunks, audio_chunks;
    const std::vector<PsChunk>& Chunks(uint8_t id) const { return id == 0xE0 ? video_chunks : audio_chunks; }
};

// Walks a whole file; ok is false (with the error) at the first fault.
PsWalk WalkProgramStream(const std::vector<uint8_t>& file);
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// One access unit of an elementary stream.
struct PsUnit {
    int64_t start = 0, end = 0;  // bytes of the elementary stream
    int picture_type = 0;        // video: 1 I, 2 P, 3 B
    int temporal_reference = 0;
    int64_t picture_code = 0;  // video: where its picture start code is in the stream
    bool stamped = false;      // a packet's stamps belong to it
    int64_t pts = 0, dts = 0;  // 90 kHz; dts = pts when the packet gave none
};

struct PsUnits {
    std::vector<PsUnit> units;
    int orphan_stamps = 0;  // packets with stamps in which no unit begins
    bool whole = true;      // the units cover the stream to its last byte
};
// Pictures of the video stream in decoding order: each unit begins with the
// sequence or GOP header before its picture (or the picture start code) and
// ends where the next begins; a packet's PTS/DTS belongs to the first picture
// whose start code begins in it.
PsUnits VideoUnits(const PsWalk& walk);
// Layer II frames of the audio stream; a packet's PTS belongs to the first
// frame whose header begins in it.
PsUnits AudioUnits(const PsWalk& walk);

// The decoder buffer of one stream: a packet's bytes arrive with its sector
// (all of them by the sector's SCR plus its transfer time at the mux rate)
// and leave when their unit is decoded (unit.dts, 90 kHz, for every unit).
// Reports the largest fill seen when a packet arrives (units decoded by its
// SCR gone) and the units whose last byte came after their decoding time.
struct PsBufferReport {
    int64_t max_fill = 0;
    int late_units = 0;
    std::string first_late;
};
PsBufferReport CheckDecoderBuffer(const PsWalk& walk, uint8_t stream_id, const std::vector<PsUnit>& units);
