// The program stream clock's stamps and the distance between two of them.
#include "engine/input/time_stamp.h"

TimeStamp TimeStampOfTicks(int64_t ticks)
{
    // C++ % keeps the dividend's sign: ticks -1 gives t = -1 here, which the add below turns into
    // 2^33 - 1.
    int64_t t = ticks % kClockWrap;
    if (t < 0)
        t += kClockWrap;
    return TimeStamp{t};
}

TimeStamp TimeStampOfPes(const uint8_t b[5])
{
    return TimeStamp{int64_t(b[0] >> 1 & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 |
                     int64_t(b[3]) << 7 | int64_t(b[4] >> 1)};
}

int64_t TicksFrom(TimeStamp from, TimeStamp to)
{
    if (!from.Known() || !to.Known())
        return 0;
    const int64_t d = TimeStampOfTicks(to.ticks - from.ticks).ticks;
    // Stamps 2^33 - 10 then 5 give d = 15, so `to` is ahead; 5 then 2^33 - 10 give d = 2^33 - 15,
    // folded to -15.
    return d >= kClockWrap / 2 ? d - kClockWrap : d;
}
