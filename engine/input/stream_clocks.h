// The clocks a source carries, read from its bytes without decoding: the
// navigation pack of a DVD VOBU (its cell elapsed time and the presentation
// times of its first and last picture), and the packs' system clock and the
// pictures' presentation stamps of any MPEG-1 or MPEG-2 program stream.
// Every length is checked against the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

constexpr int64_t kClockWrap = int64_t{1} << 33;  // 90 kHz stamps count modulo 2^33
constexpr double kClockHz = 90000.0;

// The signed distance from stamp a to stamp b, both modulo 2^33: a clock that
// wraps past 2^33 goes on counting.
int64_t ClockDistance(int64_t from, int64_t to);

// A DVD navigation pack (one sector: pack header, system header, the PCI
// packet, the DSI packet).
struct NavPack {
    uint32_t sector = 0;      // nv_pck_lbn: its own sector in the title set
    uint32_t lastSector = 0;  // vobu_ea: the VOBU's last sector, counted from this one
    uint16_t vobId = 0;       // vobu_vob_idn
    uint8_t cellId = 0;       // vobu_c_idn
    double elapsed = 0;       // c_eltm: seconds of the cell before this VOBU
    int64_t startPtm = 0;     // vobu_s_ptm: 90 kHz stamp of the VOBU's first picture shown
    int64_t endPtm = 0;       // vobu_e_ptm: the stamp at which its last picture ends
};
// The navigation pack in a 2048-byte sector; false for any other sector.
bool ReadNavPack(const uint8_t* sector, NavPack* pack);

// A picture whose access unit starts in a video packet with a presentation
// stamp (the stamp belongs to the first picture that starts in the packet).
struct StampedPicture {
    int64_t packOffset = -1;  // byte offset of its pack's start code in the bytes walked
    int64_t pts = 0;          // 90 kHz, modulo 2^33
    int codingType = 0;       // 1 I, 2 P, 3 B; 0 when the header is cut off
};

// Walks the packs of a program stream in [data, data + size) from the first
// pack start code at or after `from` and calls `visit` for each stamped
// picture of video stream 0xE0 until it returns false. *firstScr (when given)
// receives the system clock of the first pack (-1 when none was found).
// Returns where a walk over the bytes that follow goes on: the start of the
// pack whose packet the end of the bytes cut off, the end of the packet at
// which `visit` stopped, or `size`.
std::size_t WalkStampedPictures(const uint8_t* data, std::size_t size, std::size_t from,
                                const std::function<bool(const StampedPicture&)>& visit, int64_t* firstScr = nullptr);
