// The fields of a DVD navigation pack's PCI and DSI packets.
#include "engine/input/nav_pack.h"

namespace {

constexpr std::size_t kSector = 2048;
constexpr std::size_t kPciFieldBytes = 21;  // sub-stream id and pci_gi up to vobu_e_ptm

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
unsigned Bcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

bool StartCodeAt(const uint8_t* p, uint8_t id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

// A DVD time (hours, minutes, seconds in BCD, frames in BCD with the rate in
// the top bits: 01 is 25 frames per second, anything else taken as 30, as
// the cells' playback times are read).
double DvdTime(const uint8_t* t)
{
    const double rate = (t[3] >> 6) == 1 ? 25.0 : 30.0;
    return Bcd(t[0]) * 3600.0 + Bcd(t[1]) * 60.0 + Bcd(t[2]) + Bcd(t[3] & 0x3F) / rate;
}

}  // namespace

NavPacket ReadNavPacket(const uint8_t* body, std::size_t length, NavPack* pack)
{
    if (length < 1)
        return NavPacket::kNone;
    if (body[0] == 0x00 && length >= kPciFieldBytes) {  // pci_gi
        const uint8_t* pci = body + 1;
        pack->sector = Be32(pci);
        pack->startPtm = TimeStamp{Be32(pci + 12)};
        pack->endPtm = TimeStamp{Be32(pci + 16)};
        return NavPacket::kPci;
    }
    if (body[0] == 0x01 && length >= kNavPacketFieldBytes) {  // dsi_gi
        const uint8_t* dsi = body + 1;
        pack->dsiSector = Be32(dsi + 4);
        pack->lastSector = Be32(dsi + 8);
        pack->vobId = static_cast<uint16_t>(Be16(dsi + 24));
        pack->cellId = dsi[27];
        pack->elapsed = DvdTime(dsi + 28);
        const int rateCode = dsi[31] >> 6;
        pack->frameRate = rateCode == 1 ? 25.0 : rateCode == 3 ? 30000.0 / 1001.0 : 0.0;
        return NavPacket::kDsi;
    }
    return NavPacket::kNone;
}

bool ReadNavPack(const uint8_t* s, NavPack* pack)
{
    // Pack header (14 bytes, no stuffing in a DVD), system header (24 bytes),
    // PCI packet of 986 bytes at 38, DSI packet of 1024 bytes at 1024.
    if (!StartCodeAt(s, 0xBA) || (s[4] & 0xC0) != 0x40 || (s[13] & 7) != 0)
        return false;
    if (!StartCodeAt(s + 14, 0xBB) || !StartCodeAt(s + 38, 0xBF) || !StartCodeAt(s + 1024, 0xBF))
        return false;
    const std::size_t pciLength = Be16(s + 42), dsiLength = Be16(s + 1028);
    if (44 + pciLength > 1024 || 1030 + dsiLength > kSector)
        return false;
    if (ReadNavPacket(s + 44, pciLength, pack) != NavPacket::kPci ||
        ReadNavPacket(s + 1030, dsiLength, pack) != NavPacket::kDsi)
        return false;
    return pack->dsiSector == pack->sector;  // the DSI names the same sector
}
