/*
 * Builds subpicture units from a bitmap and pulls subpicture packets back out of a program stream.
 * BuildSpuUnit run-length codes even rows into one nibble stream and odd rows into another, lays
 * both after a four-byte header, and appends one or two control sequences that point at them. The
 * header is patched last, once the size and the control offset are known. ReadSpuPackets steps
 * through the file start code by start code, jumping over whole packets by their lengths.
 */
#include "tests/support/spu_units.h"

#include <fstream>
#include <iterator>

namespace {

struct NibbleWriter {
    std::vector<uint8_t> bytes;
    bool half = false;
    // The high nibble comes first: the first Put of a pair pushes a new byte and the second fills
    // its low half.
    void Put(int nibble)
    {
        if (!half)
            bytes.push_back(static_cast<uint8_t>(nibble << 4));
        else
            bytes.back() |= static_cast<uint8_t>(nibble & 0x0F);
        half = !half;
    }
    // A pending half byte is left with a zero low half, so the next line starts on a byte
    // boundary.
    void Align() { half = false; }
    // One run of 1..255 pixels of value k in the shortest code.
    void Run(int run, int k)
    {
        // The pixel value sits in the low two bits under the run length, and longer runs take more
        // nibbles. Run 10 of value 2 gives 42 = 0x2A, written as the two nibbles 2 and A. Run 255
        // of value 3 gives 0x3FF, written as 0, 3, F, F.
        int code = (run << 2) | k;
        int nibbles = run < 4 ? 1 : run < 16 ? 2 : run < 64 ? 3 : 4;
        for (int i = nibbles - 1; i >= 0; --i)
            Put((code >> (4 * i)) & 0x0F);
    }
};

void EncodeLine(NibbleWriter& w, const std::vector<uint8_t>& row, bool fillToEnd)
{
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t j = i;
        while (j < row.size() && row[j] == row[i])
            ++j;
        std::size_t run = j - i;
        // With fillToEnd, the line's last run becomes the four nibbles 0, 0, 0, value, a run of 0
        // that stands for the rest of the line.
        if (j == row.size() && fillToEnd) {
            for (int n = 0; n < 4; ++n)
                w.Put(n == 3 ? row[i] & 3 : 0);
        } else {
            // Runs longer than one code's 255 are split, so 600 pixels go out as 255, 255 and 90.
            while (run > 0) {
                std::size_t part = run > 255 ? 255 : run;
                w.Run(static_cast<int>(part), row[i] & 3);
                run -= part;
            }
        }
        i = j;
    }
    w.Align();
}

void PutWord(std::vector<uint8_t>& v, int word)
{
    v.push_back(static_cast<uint8_t>(word >> 8));
    v.push_back(static_cast<uint8_t>(word));
}

}  // namespace

std::vector<uint8_t> BuildSpuUnit(const SpuUnitSpec& spec)
{
    // Bytes 0..1 get the unit size and bytes 2..3 the control offset at the end.
    std::vector<uint8_t> unit(4, 0);
    NibbleWriter top, bottom;
    for (std::size_t r = 0; r < spec.rows.size(); ++r)
        EncodeLine(r % 2 == 0 ? top : bottom, spec.rows[r], spec.fillToEnd);
    int topOffset = static_cast<int>(unit.size());
    unit.insert(unit.end(), top.bytes.begin(), top.bytes.end());
    int bottomOffset = static_cast<int>(unit.size());
    unit.insert(unit.end(), bottom.bytes.begin(), bottom.bytes.end());
    if (unit.size() % 2)
        unit.push_back(0);

    int width = spec.rows.empty() ? 0 : static_cast<int>(spec.rows[0].size());
    int height = static_cast<int>(spec.rows.size());
    int control = static_cast<int>(unit.size());
    // header, start, extra commands, colour, contrast, area, offsets, end
    const int firstLength = 4 + 1 + static_cast<int>(spec.extraCommands.size()) + 3 + 3 + 7 + 5 + 1;
    int second = control + firstLength;
    PutWord(unit, spec.startDate);
    // A sequence whose next offset points at itself is the last one. With a stop date, the first
    // sequence points at the second instead.
    PutWord(unit, spec.stopDate >= 0 ? second : control);
    unit.push_back(0x01);
    unit.insert(unit.end(), spec.extraCommands.begin(), spec.extraCommands.end());
    unit.push_back(0x03);
    PutWord(unit, spec.color);
    unit.push_back(0x04);
    PutWord(unit, spec.contrast);
    int x2 = spec.x + width - 1, y2 = spec.y + height - 1;
    unit.push_back(0x05);
    // Each coordinate is 12 bits, and an axis shares three bytes. x = 16 and width 100 give x2 =
    // 115 and the bytes 0x01, 0x00, 0x73.
    unit.push_back(static_cast<uint8_t>(spec.x >> 4));
    unit.push_back(static_cast<uint8_t>(((spec.x & 0x0F) << 4) | (x2 >> 8)));
    unit.push_back(static_cast<uint8_t>(x2));
    unit.push_back(static_cast<uint8_t>(spec.y >> 4));
    unit.push_back(static_cast<uint8_t>(((spec.y & 0x0F) << 4) | (y2 >> 8)));
    unit.push_back(static_cast<uint8_t>(y2));
    unit.push_back(0x06);
    PutWord(unit, topOffset);
    PutWord(unit, bottomOffset);
    unit.push_back(0xFF);
    if (spec.stopDate >= 0) {
        PutWord(unit, spec.stopDate);
        PutWord(unit, second);
        unit.push_back(0x02);
        unit.push_back(0xFF);
    }
    unit[0] = static_cast<uint8_t>(unit.size() >> 8);
    unit[1] = static_cast<uint8_t>(unit.size());
    unit[2] = static_cast<uint8_t>(control >> 8);
    unit[3] = static_cast<uint8_t>(control);
    return unit;
}

std::vector<SpuPacket> ReadSpuPackets(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<SpuPacket> packets;
    std::size_t i = 0;
    while (i + 6 <= d.size()) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            ++i;
            continue;
        }
        int id = d[i + 3];
        if (id == 0xBA) {  // pack header: 14 bytes plus stuffing
            if (i + 14 > d.size())
                break;
            // The low three bits of byte 13 count the stuffing bytes after the 14-byte pack
            // header.
            i += 14 + (d[i + 13] & 7);
            continue;
        }
        if (id < 0xBB) {
            ++i;
            continue;
        }
        std::size_t length = (d[i + 4] << 8) | d[i + 5];
        std::size_t end = i + 6 + length;
        // A packet cut off by the end of the file stops the scan.
        if (end > d.size())
            break;
        if (id == 0xBD && length >= 4) {
            std::size_t header = d[i + 8];
            // Byte 8 is the header data length. The payload follows the header, and its first byte
            // is the sub-stream id, which is kept out of payload.
            std::size_t payload = i + 9 + header;
            if (payload < end && d[payload] >= 0x20 && d[payload] <= 0x3F) {
                SpuPacket p;
                p.subId = d[payload];
                // A stamp needs the PTS flag in byte 7 and five header bytes. The masks and shifts
                // drop the marker bits and rebuild the 33-bit value.
                if ((d[i + 7] & 0x80) && header >= 5) {
                    const uint8_t* t = &d[i + 9];
                    p.pts = (int64_t(t[0] & 0x0E) << 29) | (int64_t(t[1]) << 22) | (int64_t(t[2] & 0xFE) << 14) |
                            (int64_t(t[3]) << 7) | (t[4] >> 1);
                }
                p.payload.assign(d.begin() + payload + 1, d.begin() + end);
                packets.push_back(std::move(p));
            }
        }
        i = end;
    }
    return packets;
}
