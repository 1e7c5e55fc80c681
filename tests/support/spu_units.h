// Test helpers for subpicture units: an encoder of units from a bitmap of
// pixel values 0..3 (written from the DVD format's run-length rules, apart from
// the decoder) and a small program-stream reader that pulls the subpicture
// packets out of a multiplexed file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SpuUnitSpec {
    int x = 0;  // area's top-left corner in the frame
    int y = 0;
    std::vector<std::vector<uint8_t>> rows;  // pixel values 0..3, all rows the same width
    uint16_t color = 0x3210;                 // palette entries of pixel values 3..0
    uint16_t contrast = 0xFFF0;              // contrasts of pixel values 3..0
    int startDate = 0;                       // control dates in 1024/90000 s ticks
    int stopDate = -1;                       // -1: one control sequence only
    bool fillToEnd = true;                   // end lines with the fill code, else with exact runs
    std::vector<uint8_t> extraCommands;      // put into the first sequence before its colour command
};

std::vector<uint8_t> BuildSpuUnit(const SpuUnitSpec& spec);

// Payload of one subpicture packet (sub-stream id removed) and its time stamp.
struct SpuPacket {
    std::vector<uint8_t> payload;
    int subId = 0;
    int64_t pts = -1;  // 90 kHz, -1 when the packet carries none
};

// Reads every private-stream-1 packet with a sub-stream id 0x20..0x3F of an
// MPEG-2 program stream. Empty on a read failure.
std::vector<SpuPacket> ReadSpuPackets(const std::string& path);
