// Navigation packs and the time stamps of packs and pictures, read from a
// program stream's bytes.
#include "engine/input/stream_clocks.h"

namespace {

constexpr std::size_t kSector = 2048;

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
unsigned Bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

bool StartCodeAt(const uint8_t* p, uint8_t id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

// A PES time stamp: '001x' or '0011' marker nibble, 33 bits in three parts.
int64_t StampOf(const uint8_t* b)
{
    return int64_t(b[0] >> 1 & 7) << 30 | int64_t(b[1]) << 22 | int64_t(b[2] >> 1) << 15 | int64_t(b[3]) << 7 |
           int64_t(b[4] >> 1);
}

// A DVD time (hours, minutes, seconds in BCD, frames in BCD with the rate in
// the top bits: 01 is 25 frames per second, anything else taken as 30, as
// the cells' playback times are read).
double DvdTime(const uint8_t* t)
{
    const double rate = (t[3] >> 6) == 1 ? 25.0 : 30.0;
    return Bcd(t[0]) * 3600.0 + Bcd(t[1]) * 60.0 + Bcd(t[2]) + Bcd(t[3] & 0x3F) / rate;
}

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
        *scr = StampOf(b);
        return 12;
    }
    return 0;
}

// Where the payload of a packet with a header extension starts (from the byte
// after the length field) and its stamp; false for a header of no known form.
bool PesHeader(const uint8_t* h, std::size_t length, std::size_t* payload, int64_t* pts)
{
    *pts = -1;
    if (length >= 3 && (h[0] & 0xC0) == 0x80) {  // MPEG-2
        const std::size_t extra = h[2];
        if (3 + extra > length)
            return false;
        if ((h[1] & 0x80) && extra >= 5)
            *pts = StampOf(h + 3);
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
        *pts = StampOf(h + at);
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

int64_t ClockDistance(int64_t from, int64_t to)
{
    int64_t d = (to - from) % kClockWrap;
    if (d < 0)
        d += kClockWrap;
    return d >= kClockWrap / 2 ? d - kClockWrap : d;
}

bool ReadNavPack(const uint8_t* s, NavPack* pack)
{
    // Pack header (14 bytes, no stuffing in a DVD), system header (24 bytes),
    // PCI packet of 986 bytes at 38, DSI packet of 1024 bytes at 1024.
    if (!StartCodeAt(s, 0xBA) || (s[4] & 0xC0) != 0x40 || (s[13] & 7) != 0)
        return false;
    if (!StartCodeAt(s + 14, 0xBB) || !StartCodeAt(s + 38, 0xBF) || s[44] != 0x00)
        return false;
    if (!StartCodeAt(s + 1024, 0xBF) || s[1030] != 0x01 || Be16(s + 1028) + 1030u > kSector)
        return false;
    const uint8_t* pci = s + 45;
    const uint8_t* dsi = s + 1031;
    pack->sector = Be32(pci);
    pack->startPtm = Be32(pci + 12);
    pack->endPtm = Be32(pci + 16);
    pack->lastSector = Be32(dsi + 8);
    pack->vobId = static_cast<uint16_t>(Be16(dsi + 24));
    pack->cellId = dsi[27];
    pack->elapsed = DvdTime(dsi + 28);
    return Be32(dsi + 4) == pack->sector;  // the DSI names the same sector
}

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
        int64_t pts = -1;
        if (id == 0xE0 && PesHeader(data + at + 6, length, &payload, &pts) && pts >= 0) {
            const int type = FirstPictureType(data + at + 6 + payload, length - payload);
            if (type >= 0 && !visit(StampedPicture{pack >= 0 ? pack : static_cast<int64_t>(at), pts, type}))
                return end;
        }
        at = end;
    }
    return size;
}
