// The time stamps of packs and pictures, read from a program stream's bytes.
#include "engine/input/stream_clocks.h"

namespace {

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }

bool StartCodeAt(const uint8_t* p, uint8_t id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

// The header of a pack at p (its start code included): its length and its
// system clock; 0 when the bytes are no pack header of either layout.
std::size_t PackHeader(const uint8_t* p, std::size_t room, int64_t* scr)
{
    if (room < 12)
        return 0;
    const uint8_t* b = p + 4;
    if ((b[0] & 0xC0) == 0x40) {  // MPEG-2: SCR base and extension, mux rate, stuffing
        if (room < 14)
            return 0;
        *scr = int64_t(b[0] >> 3 & 7) << 30 | int64_t(b[0] & 3) << 28 | int64_t(b[1]) << 20 | int64_t(b[2] >> 3) << 15 |
               int64_t(b[2] & 3) << 13 | int64_t(b[3]) << 5 | int64_t(b[4] >> 3);
        return 14 + (b[9] & 7);
    }
    if ((b[0] & 0xF0) == 0x20) {  // MPEG-1: SCR, mux rate
        *scr = TimeStampOfPes(b).ticks;
        return 12;
    }
    return 0;
}

// Where the payload of a packet with a header extension starts (from the byte
// after the length field) and its stamp; false for a header of no known form.
bool PesHeader(const uint8_t* h, std::size_t length, std::size_t* payload, TimeStamp* pts)
{
    *pts = TimeStamp{};
    if (length >= 3 && (h[0] & 0xC0) == 0x80) {  // MPEG-2
        const std::size_t extra = h[2];
        if (3 + extra > length)
            return false;
        if ((h[1] & 0x80) && extra >= 5)
            *pts = TimeStampOfPes(h + 3);
        *payload = 3 + extra;
        return true;
    }
    std::size_t at = 0;  // MPEG-1: stuffing, buffer size, stamps
    while (at < length && at < 16 && h[at] == 0xFF)
        ++at;
    if (at + 2 <= length && (h[at] & 0xC0) == 0x40)
        at += 2;
    if (at >= length)
        return false;
    if ((h[at] & 0xE0) == 0x20) {
        const std::size_t stamps = (h[at] & 0xF0) == 0x30 ? 10 : 5;
        if (at + stamps > length)
            return false;
        *pts = TimeStampOfPes(h + at);
        *payload = at + stamps;
        return true;
    }
    if (h[at] != 0x0F)
        return false;
    *payload = at + 1;
    return true;
}

// The first picture that starts in a video payload: its coding type, or -1
// when none starts in it (0 when its header is cut off).
int FirstPictureType(const uint8_t* p, std::size_t n)
{
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1 || p[i + 3] != 0)
            continue;
        return i + 6 <= n ? (p[i + 5] >> 3) & 7 : 0;
    }
    return -1;
}

}  // namespace

std::size_t WalkStampedPictures(const uint8_t* data, std::size_t size, std::size_t from,
                                const std::function<bool(const StampedPicture&)>& visit, int64_t* firstScr)
{
    if (firstScr)
        *firstScr = -1;
    std::size_t at = from;
    int64_t pack = -1;
    auto nextPack = [&](std::size_t p) {
        while (p + 4 <= size && !StartCodeAt(data + p, 0xBA))
            ++p;
        return p + 4 <= size ? p : size;
    };
    at = nextPack(at);
    while (at < size) {
        if (at + 6 > size)
            return pack >= 0 ? static_cast<std::size_t>(pack) : at;
        if (data[at] != 0 || data[at + 1] != 0 || data[at + 2] != 1 || data[at + 3] < 0xB9) {
            // Between packets (zero stuffing, a damaged length): on to the next pack.
            at = nextPack(at + 1);
            continue;
        }
        const int id = data[at + 3];
        if (id == 0xBA) {
            int64_t scr = -1;
            const std::size_t header = PackHeader(data + at, size - at, &scr);
            if (header == 0) {
                at = nextPack(at + 1);
                continue;
            }
            if (at + header > size)
                return at;
            if (firstScr && *firstScr < 0)
                *firstScr = scr;
            pack = static_cast<int64_t>(at);
            at += header;
            continue;
        }
        if (id == 0xB9) {  // program end
            at += 4;
            continue;
        }
        const std::size_t length = Be16(data + at + 4);
        const std::size_t end = at + 6 + length;
        if (end > size)
            return pack >= 0 ? static_cast<std::size_t>(pack) : at;
        std::size_t payload = 0;
        TimeStamp pts;
        if (id == 0xE0 && PesHeader(data + at + 6, length, &payload, &pts) && pts.Known()) {
            const int type = FirstPictureType(data + at + 6 + payload, length - payload);
            if (type >= 0 && !visit(StampedPicture{pack >= 0 ? pack : static_cast<int64_t>(at), pts, type}))
                return end;
        }
        at = end;
    }
    return size;
}
