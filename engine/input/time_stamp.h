// The 90 kHz clock of MPEG program streams: presentation and system time
// stamps are 33-bit counts that wrap past 2^33 (about 26.5 hours). One type
// holds them in the demultiplexer, the navigation packs and the seek, and the
// wrap is handled in one place: the distance between two stamps.
#pragma once

#include <cstdint>

constexpr int64_t kClockWrap = int64_t{1} << 33;  // stamps count modulo 2^33
constexpr double kClockHz = 90000.0;

struct TimeStamp {
    int64_t ticks = -1;  // 0 .. 2^33 - 1; -1 when no stamp was read

    bool Known() const { return ticks >= 0; }
    // The stamp's own value in seconds (0 .. 2^33 / 90000).
    double Seconds() const { return Known() ? static_cast<double>(ticks) / kClockHz : 0.0; }
    bool operator==(const TimeStamp& other) const = default;
};

// A stamp from any count of 90 kHz ticks, brought into 0 .. 2^33 - 1.
TimeStamp TimeStampOfTicks(int64_t ticks);
// The stamp in the five bytes of a PES header's PTS or DTS field (the marker
// nibble and marker bits are not looked at).
TimeStamp TimeStampOfPes(const uint8_t bytes[5]);
// The signed distance from stamp `from` to stamp `to` in ticks: a clock that
// passes 2^33 goes on counting, and a later stamp less than half the wrap on
// is ahead. 0 when either is unknown.
int64_t TicksFrom(TimeStamp from, TimeStamp to);
inline double SecondsFrom(TimeStamp from, TimeStamp to) { return static_cast<double>(TicksFrom(from, to)) / kClockHz; }
