// The navigation pack that starts every VOBU of a DVD-Video title: one
// sector of a pack header, a system header, the presentation control packet
// (PCI) and the data search packet (DSI), both private stream 2. The one
// reader of their fields: the seek reads whole sectors, the pack parser and
// the demultiplexer the packets as they pass. Every length is checked against
// the bytes given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/input/time_stamp.h"

// Bytes of a navigation packet, from its sub-stream id on, that hold every
// field read here (the DSI's cell elapsed time ends at byte 33).
constexpr std::size_t kNavPacketFieldBytes = 33;

struct NavPack {
    // From the PCI.
    uint32_t sector = 0;  // nv_pck_lbn: its own sector in the title set
    TimeStamp startPtm;   // vobu_s_ptm: the stamp of the VOBU's first picture shown
    TimeStamp endPtm;     // vobu_e_ptm: the stamp at which its last picture ends
    // From the DSI.
    uint32_t dsiSector = 0;   // nv_pck_lbn again
    uint32_t lastSector = 0;  // vobu_ea: the VOBU's last sector, counted from this one
    uint16_t vobId = 0;       // vobu_vob_idn
    uint8_t cellId = 0;       // vobu_c_idn
    double elapsed = 0;       // c_eltm: seconds of the cell before this VOBU
    // The frame rate c_eltm counts at (its frame byte's top bits): 25, or
    // 30000/1001 for the NTSC count of 30; 0 for any other code.
    double frameRate = 0;
};

// What a navigation packet held.
enum class NavPacket { kNone, kPci, kDsi };

// One private stream 2 packet: `body` is its bytes after the length field
// (the sub-stream id first: 0 PCI, 1 DSI), `length` of them. Fills the
// fields of that packet; kNone (nothing filled) for any other packet or one
// too short to hold them.
NavPacket ReadNavPacket(const uint8_t* body, std::size_t length, NavPack* pack);

// The navigation pack in a 2048-byte sector, both packets; false for any
// other sector, or when the two packets name different sectors.
bool ReadNavPack(const uint8_t* sector, NavPack* pack);
