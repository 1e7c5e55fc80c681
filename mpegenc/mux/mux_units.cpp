// The access-unit queues the encoders fill and the decoder buffer models the
// scheduler keeps, both without allocation per unit or packet.
#include <algorithm>

#include "mpegenc/mux/mux_internal.h"

// Stores the unit in a fixed ring of kMuxUnitQueueSize slots. A full queue returns false and
// changes nothing. q.bytes keeps the total length of every queued unit.
bool MuxQueuePush(MuxUnitQueue& q, const MuxUnit& unit)
{
    if (q.count == kMuxUnitQueueSize)
        return false;
    // The slot after the newest unit wraps around the ring. For example, with a size of 8, head 6
    // and count 3, the unit goes to slot 1.
    q.units[(q.head + q.count) % kMuxUnitQueueSize] = unit;
    q.count++;
    q.bytes += unit.length;
    return true;
}

bool MuxQueuePop(MuxUnitQueue& q, MuxUnit* unit)
{
    if (q.count == 0)
        return false;
    *unit = q.units[q.head];
    // Advancing head, not moving elements, keeps the pop O(1); bytes drops by the popped length so
    // it stays equal to the sum over the remaining units.
    q.head = (q.head + 1) % kMuxUnitQueueSize;
    q.count--;
    q.bytes -= unit->length;
    return true;
}

MuxUnit* MuxQueueBack(MuxUnitQueue& q)
{
    return q.count ? &q.units[(q.head + q.count - 1) % kMuxUnitQueueSize] : nullptr;
}

// Takes the next queued unit into inHand, shifts its DTS and PTS by the stream's delay, and sets
// left to its whole length. An empty queue leaves haveUnit false and left at 0. Either way begun
// is reset for the new unit.
bool MuxNextUnit(MuxStream& s)
{
    s.haveUnit = MuxQueuePop(s.queue, &s.inHand);
    s.begun = false;
    if (!s.haveUnit) {
        s.left = 0;
        return false;
    }
    s.inHand.dts += s.delay;
    s.inHand.pts += s.delay;
    s.left = s.inHand.length;
    s.unitsTaken++;
    return true;
}

void MuxBufferReset(MuxBufferModel& b, int64_t size)
{
    constexpr size_t kStartEntries = 1024;
    b.size = size;
    b.used = 0;
    b.head = 0;
    b.count = 0;
    // A ring already at or above 1024 entries is kept as it is, so its capacity only grows across
    // resets.
    if (b.ring.size() < kStartEntries)
        b.ring.assign(kStartEntries, MuxBufferEntry{});
}

void MuxBufferQueue(MuxBufferModel& b, uint32_t bytes, int64_t removal)
{
    // A full ring doubles. Its entries are copied in queue order to index 0 onward, so head
    // restarts at 0 and the modular indexing stays valid for the new size.
    if (b.count == b.ring.size()) {
        // Unroll the ring into a larger one (rare: only when more entries wait than ever before).
        std::vector<MuxBufferEntry> larger(b.ring.size() * 2);
        for (size_t i = 0; i < b.count; ++i)
            larger[i] = b.ring[(b.head + i) % b.ring.size()];
        b.ring.swap(larger);
        b.head = 0;
    }
    b.ring[(b.head + b.count) % b.ring.size()] = {bytes, removal};
    b.count++;
    b.used += bytes;
}

// Removes entries only from the head, in queue order, while their removal time is not after now.
// An entry behind one that is not yet due stays, even if its own time has passed.
void MuxBufferClean(MuxBufferModel& b, int64_t now)
{
    while (b.count && b.ring[b.head].removal <= now) {
        b.used -= b.ring[b.head].bytes;
        b.head = (b.head + 1) % b.ring.size();
        b.count--;
    }
}
