// What a VCD or SVCD program stream must satisfy, checked on the walker's
// view (tests/support/ps_walker.h) with formulas written here: sector layout,
// system headers where the standards put them, SCR at the mux rate, STD
// fields, time stamps of every picture and audio frame, both decoder buffers,
// I-pictures at packet starts and the SVCD scan-information addresses.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ps_walker.h"

struct MuxExpect {
    bool svcd = false;
    double frame_rate = 25;    // of the video stream
    int video_buffer_kb = 46;  // from the system header's bound
    int audio_buffer_bytes = 4096;
};

struct MuxCheckResult {
    std::vector<std::string> faults;     // empty when the stream is sound
    std::vector<int> i_picture_sectors;  // sector where each I-picture begins
    int pictures = 0;
    int audio_frames = 0;
    int64_t video_max_fill = 0, audio_max_fill = 0;
};

MuxCheckResult CheckMultiplex(const PsWalk& walk, const MuxExpect& expect);

// The scan-information blocks of every I-picture hold the addresses of the
// I-pictures around it (previous, next, about 7 s back and ahead); faults
// found, empty when all are right.
std::vector<std::string> CheckScanOffsets(const PsWalk& walk, const MuxCheckResult& mux, double frameRate);

// Sector s as a scan-information address (BCD minutes, seconds | 80,
// sectors | 80 at 75 sectors per second).
std::vector<uint8_t> ScanAddress(int sector);
