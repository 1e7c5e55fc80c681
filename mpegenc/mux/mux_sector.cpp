// The parts of a sector: pack header, system header, PES packet header with
// its STD field and stuffing, padding packet. Each writes big-endian fields
// into the sector buffer and returns the bytes it wrote.
#include <cstring>

#include "mpegenc/mux/mux_internal.h"

namespace {

constexpr uint8_t kPackStartCode = 0xBA;
constexpr uint8_t kSystemHeaderCode = 0xBB;
constexpr uint8_t kPaddingStream = 0xBE;
constexpr uint8_t kStuffingByte = 0xFF;
constexpr uint8_t kNoTimeStamps = 0x0F;  // MPEG-1: '0000 1111' where no PTS/DTS follows

// The prefixes of the 5-byte time stamp form.
constexpr int kPrefixScr = 0x2;
constexpr int kPrefixPtsAlone = 0x2;
constexpr int kPrefixPtsWithDts = 0x3;
constexpr int kPrefixDts = 0x1;

int PutStartCode(uint8_t* out, uint8_t code)
{
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = code;
    return 4;
}

int Put16(uint8_t* out, int value)
{
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    return 2;
}

// '01', buffer scale, 13-bit buffer size: the STD field of MPEG-1 packets and
// the P-STD field of MPEG-2 PES extensions.
int PutStdField(uint8_t* out, const MuxStream& s)
{
    out[0] = static_cast<uint8_t>(0x40 | s.stdScale << 5 | (s.stdSize >> 8 & 0x1F));
    out[1] = static_cast<uint8_t>(s.stdSize);
    return 2;
}

int PutStamps(uint8_t* out, const MuxPacketStamps& stamps)
{
    if (!stamps.pts)
        return 0;
    if (!stamps.dts)
        return MuxPutTimeStamp(out, kPrefixPtsAlone, stamps.ptsTicks);
    const int n = MuxPutTimeStamp(out, kPrefixPtsWithDts, stamps.ptsTicks);
    return n + MuxPutTimeStamp(out + n, kPrefixDts, stamps.dtsTicks);
}

int StampBytes(const MuxPacketStamps& stamps) { return stamps.pts ? (stamps.dts ? 10 : 5) : 0; }

// packet_start_code_prefix, stream_id, PES_packet_length, MPEG-1 fields:
// stuffing, STD_buffer_scale/size, PTS/DTS or 0F.
int BuildMpeg1Header(uint8_t* out, const MuxStream& s, const MuxPacketStamps& stamps, int dataBytes, int stuffing)
{
    const int fields = (s.writeStd ? 2 : 0) + (stamps.pts ? StampBytes(stamps) : 1);
    const int fill = s.headerSize - 6 - fields + stuffing;
    int n = PutStartCode(out, s.streamId);
    n += Put16(out + n, s.headerSize - 6 + stuffing + dataBytes);  // PES_packet_length
    std::memset(out + n, kStuffingByte, static_cast<size_t>(fill));
    n += fill;
    if (s.writeStd)
        n += PutStdField(out + n, s);
    if (stamps.pts)
        n += PutStamps(out + n, stamps);
    else
        out[n++] = kNoTimeStamps;
    return n;
}

// The MPEG-2 PES header: '10' flags, PTS_DTS_flags and PES_extension_flag,
// PES_header_data_length, stamps, the P-STD extension, stuffing.
int BuildMpeg2Header(uint8_t* out, const MuxStream& s, const MuxPacketStamps& stamps, int dataBytes, int stuffing)
{
    constexpr uint8_t kFlags1 = 0x81;         // '10', not scrambled, no priority/alignment/copyright, original
    constexpr uint8_t kPstdExtension = 0x1E;  // only P-STD_buffer_flag and the reserved bits set
    constexpr int kFixedBytes = 9;            // start code, length, two flag bytes, header data length
    const int ptsDtsFlags = stamps.pts ? (stamps.dts ? 3 : 2) : 0;
    int n = PutStartCode(out, s.streamId);
    n += Put16(out + n, s.headerSize - 6 + stuffing + dataBytes);  // PES_packet_length
    out[n++] = kFlags1;
    out[n++] = static_cast<uint8_t>(ptsDtsFlags << 6 | (s.writeStd ? 1 : 0));
    out[n++] = static_cast<uint8_t>(s.headerSize - kFixedBytes + stuffing);  // PES_header_data_length
    n += PutStamps(out + n, stamps);
    if (s.writeStd) {
        out[n++] = kPstdExtension;
        n += PutStdField(out + n, s);
    }
    const int fill = s.headerSize + stuffing - n;
    std::memset(out + n, kStuffingByte, static_cast<size_t>(fill));
    return n + fill;
}

}  // namespace

int MuxBuildPackHeader(uint8_t* out, const MuxState& st, int64_t scr)
{
    const uint32_t rate = static_cast<uint32_t>(st.muxRate) & 0x3FFFFF;
    int n = PutStartCode(out, kPackStartCode);
    if (!st.mpeg2) {
        n += MuxPutTimeStamp(out + n, kPrefixScr, scr);
        out[n++] = static_cast<uint8_t>(0x80 | rate >> 15);  // marker, program_mux_rate 21..15
        out[n++] = static_cast<uint8_t>(rate >> 7);
        out[n++] = static_cast<uint8_t>((rate & 0x7F) << 1 | 1);  // rate 6..0, marker
        return n;
    }
    n += MuxPutScr2(out + n, scr);
    out[n++] = static_cast<uint8_t>(rate >> 14);  // program_mux_rate 21..14
    out[n++] = static_cast<uint8_t>(rate >> 6);
    out[n++] = static_cast<uint8_t>((rate & 0x3F) << 2 | 3);  // rate 5..0, two markers
    out[n++] = 0xF8;                                          // reserved, pack_stuffing_length 0
    return n;
}

int MuxBuildSystemHeader(uint8_t* out, const MuxState& st, bool listVideo, bool listAudio)
{
    const bool vcd = st.settings.muxType == kMuxVcd;
    const uint32_t rate = static_cast<uint32_t>(st.muxRate) & 0x3FFFFF;
    const int audioBound = listAudio ? 1 : 0, videoBound = listVideo ? 1 : 0;
    const int fixedFlag = 0, cspsFlag = vcd ? 1 : 0, audioLock = 1, videoLock = 1;
    int n = PutStartCode(out, kSystemHeaderCode);
    n += Put16(out + n, 6 + 3 * (videoBound + audioBound));  // header_length
    out[n++] = static_cast<uint8_t>(0x80 | rate >> 15);      // marker, rate_bound
    out[n++] = static_cast<uint8_t>(rate >> 7);
    out[n++] = static_cast<uint8_t>((rate & 0x7F) << 1 | 1);
    out[n++] = static_cast<uint8_t>(audioBound << 2 | fixedFlag << 1 | cspsFlag);
    out[n++] = static_cast<uint8_t>(audioLock << 7 | videoLock << 6 | 0x20 | videoBound);
    out[n++] = st.mpeg2 ? 0x7F : 0xFF;  // MPEG-2: packet_rate_restriction_flag 0, reserved
    for (const MuxStream* s : {&st.video, &st.audio}) {
        if (!(s->isVideo ? listVideo : listAudio))
            continue;
        out[n++] = s->streamId;
        out[n++] = static_cast<uint8_t>(0xC0 | s->stdScale << 5 | (s->stdSize >> 8 & 0x1F));
        out[n++] = static_cast<uint8_t>(s->stdSize);
    }
    return n;
}

int MuxBuildPesHeader(uint8_t* out, const MuxState& st, const MuxStream& s, const MuxPacketStamps& stamps,
                      int dataBytes)
{
    const int stuffing = MuxHeaderStuffing(s.packetSize - dataBytes);
    return st.mpeg2 ? BuildMpeg2Header(out, s, stamps, dataBytes, stuffing)
                    : BuildMpeg1Header(out, s, stamps, dataBytes, stuffing);
}

int MuxBuildPaddingPacket(uint8_t* out, const MuxState& st, int bytes)
{
    int n = PutStartCode(out, kPaddingStream);
    n += Put16(out + n, bytes - 6);
    if (!st.mpeg2)
        out[n++] = kNoTimeStamps;
    std::memset(out + n, kStuffingByte, static_cast<size_t>(bytes - n));
    return bytes;
}
