/*
 * Parses a program stream file cut into 2324-byte sectors and collects its headers, packets and
 * elementary streams, stopping at the first fault. Every check throws a Fault, which
 * WalkProgramStream catches into the walk's error. WalkSector reads each sector's pack header and
 * then dispatches each start code to the system header, padding, end code or PES readers. Packet
 * payloads are appended to the video or audio stream through AddPayload, with a chunk recording
 * their origin. VideoUnits and AudioUnits split those streams into units, AssignStamps maps packet
 * stamps onto them through the chunks, and CheckDecoderBuffer replays the chunks against each
 * sector's SCR.
 */
#include "tests/support/ps_walker.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// Thrown by Reader::Fail and by WalkProgramStream, and caught only in WalkProgramStream, which
// turns its text into the walk's error.
class Fault {
public:
    explicit Fault(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Holds a reference to the file, so the file must outlive it; sector is both the prefix of every
// message and the sector WalkSector reads.
struct Reader {
    const std::vector<uint8_t>& f;
    int sector = 0;

    [[noreturn]] void Fail(const std::string& what) const
    {
        throw Fault("sector " + std::to_string(sector) + ": " + what);
    }
    // Every header read goes through here, so a header cut short by the file's end fails with a
    // message instead of reading outside the vector.
    uint8_t At(int64_t i) const
    {
        if (i < 0 || i >= static_cast<int64_t>(f.size()))
            Fail("read past the end of the file");
        return f[static_cast<size_t>(i)];
    }
    // Big-endian: bytes 07 E8 give 2024.
    int U16(int64_t i) const { return At(i) << 8 | At(i + 1); }
    bool StartCodeAt(int64_t i) const { return At(i) == 0 && At(i + 1) == 0 && At(i + 2) == 1; }
    // The 5-byte time stamp form with its prefix and three marker bits.
    int64_t TimeStamp(int64_t i, int prefix) const
    {
        // The top nibble is 2 for a PTS alone, 3 for a PTS followed by a DTS, and 1 for that DTS.
        if ((At(i) >> 4) != prefix)
            Fail("time stamp prefix " + std::to_string(At(i) >> 4));
        if (!(At(i) & 1) || !(At(i + 2) & 1) || !(At(i + 4) & 1))
            Fail("time stamp marker bit 0");
        // Joins 33 bits around the markers: 3 from byte 0, 8, 7, 8 and 7. Bytes 23 00 01 00 03
        // give 2^30 + 1.
        return int64_t(At(i) >> 1 & 7) << 30 | int64_t(At(i + 1)) << 22 | int64_t(At(i + 2) >> 1) << 15 |
               int64_t(At(i + 3)) << 7 | (At(i + 4) >> 1);
    }
};

// Returns the offset after the pack header. A top nibble of 0010 is the 12-byte MPEG-1 form, and
// top bits 01 are the 14-byte MPEG-2 form plus stuffing.
int64_t ReadPackHeader(Reader& r, int64_t i, PsSector* s, bool* mpeg2)
{
    if (!r.StartCodeAt(i) || r.At(i + 3) != 0xBA)
        r.Fail("no pack header at the sector start");
    const uint8_t b = r.At(i + 4);
    if ((b >> 4) == 0x2) {
        *mpeg2 = false;
        // The MPEG-1 SCR counts 90 kHz, so multiplying by 300 puts it in the same 27 MHz ticks as
        // the MPEG-2 form.
        s->scr = r.TimeStamp(i + 4, 0x2) * 300;
        if (!(r.At(i + 9) & 0x80) || !(r.At(i + 11) & 1))
            r.Fail("mux rate marker bit 0");
        // The 22-bit mux rate lies between the marker bits of bytes 9 and 11.
        s->mux_rate = (r.At(i + 9) & 0x7F) << 15 | r.At(i + 10) << 7 | r.At(i + 11) >> 1;
        return i + 12;
    }
    if ((b >> 6) != 1)
        r.Fail("pack header of neither syntax");
    *mpeg2 = true;
    if (!(b & 4) || !(r.At(i + 6) & 4) || !(r.At(i + 8) & 4) || !(r.At(i + 9) & 1))
        r.Fail("SCR marker bit 0");
    // The 33-bit base is spread over bytes 4 to 8 around three marker bits.
    const int64_t base = int64_t(b >> 3 & 7) << 30 | int64_t(b & 3) << 28 | int64_t(r.At(i + 5)) << 20 |
                         int64_t(r.At(i + 6) >> 3) << 15 | int64_t(r.At(i + 6) & 3) << 13 | int64_t(r.At(i + 7)) << 5 |
                         (r.At(i + 8) >> 3);
    // The 9-bit extension counts 27 MHz ticks within one 90 kHz tick, hence 0 to 299. Base 1 with
    // extension 5 gives an SCR of 305.
    const int ext = (r.At(i + 8) & 3) << 7 | r.At(i + 9) >> 1;
    if (ext > 299)
        r.Fail("SCR extension above 299");
    s->scr = base * 300 + ext;
    if ((r.At(i + 12) & 3) != 3)
        r.Fail("mux rate marker bits");
    s->mux_rate = r.At(i + 10) << 14 | r.At(i + 11) << 6 | r.At(i + 12) >> 2;
    if ((r.At(i + 13) & 0xF8) != 0xF8)
        r.Fail("pack reserved bits");
    // The low 3 bits of byte 13 give the count of stuffing bytes to skip, so the header spans 14
    // to 21 bytes.
    return i + 14 + (r.At(i + 13) & 7);
}

int64_t ReadSystemHeader(Reader& r, int64_t i, PsSector* s)
{
    // The length counts the bytes after itself, so the header ends 6 + length bytes after its
    // start code.
    const int length = r.U16(i + 4);
    const int64_t end = i + 6 + length;
    PsSystemHeader& h = s->system_header;
    if (!(r.At(i + 6) & 0x80) || !(r.At(i + 8) & 1))
        r.Fail("system header marker bit 0");
    h.rate_bound = (r.At(i + 6) & 0x7F) << 15 | r.At(i + 7) << 7 | r.At(i + 8) >> 1;
    h.audio_bound = r.At(i + 9) >> 2;
    h.fixed = r.At(i + 9) & 2;
    h.csps = r.At(i + 9) & 1;
    h.audio_lock = r.At(i + 10) & 0x80;
    h.video_lock = r.At(i + 10) & 0x40;
    if (!(r.At(i + 10) & 0x20))
        r.Fail("system header marker bit 0");
    h.video_bound = r.At(i + 10) & 0x1F;
    // Stream entries are 3 bytes each, starting at byte 12, after the rate bound, the two flag
    // bytes and byte 11.
    for (int64_t k = i + 12; k < end; k += 3) {
        if ((r.At(k + 1) >> 6) != 3)
            r.Fail("system header stream entry without '11'");
        h.streams.push_back({r.At(k), r.At(k + 1) >> 5 & 1, (r.At(k + 1) & 0x1F) << 8 | r.At(k + 2)});
    }
    // A length that leaves a partial entry fails here, after the loop has read entries up to the
    // end.
    if ((end - i - 12) % 3)
        r.Fail("system header length");
    s->has_system_header = true;
    return end;
}

// Every byte must be FF, except that in MPEG-1 the first may be 0F.
int64_t ReadPadding(Reader& r, int64_t i, bool mpeg2, PsSector* s)
{
    const int length = r.U16(i + 4);
    const int64_t end = i + 6 + length;
    for (int64_t k = i + 6; k < end; ++k)
        if (r.At(k) != 0xFF && !(k == i + 6 && !mpeg2 && r.At(k) == 0x0F))
            r.Fail("padding byte other than FF");
    // Records the whole packet's size, including its 6-byte prefix.
    s->padding.push_back(6 + length);
    return end;
}

// i points past the 6-byte prefix. Reads stuffing, an optional STD field (prefix 01), then a PTS
// (0010), a PTS with a DTS (0011), or 0F for neither. Returns where the payload starts.
int64_t ReadMpeg1Pes(Reader& r, int64_t i, int64_t end, PsPacket* p)
{
    while (r.At(i) == 0xFF)
        ++i, ++p->stuffing;
    if (p->stuffing > 16)
        r.Fail("more than 16 stuffing bytes");
    if ((r.At(i) >> 6) == 1) {
        p->has_std = true;
        p->std_scale = r.At(i) >> 5 & 1;
        p->std_size = (r.At(i) & 0x1F) << 8 | r.At(i + 1);
        i += 2;
    }
    const int code = r.At(i) >> 4;
    if (code == 0x2) {
        p->has_pts = true;
        p->pts = r.TimeStamp(i, 0x2);
        i += 5;
    } else if (code == 0x3) {
        p->has_pts = p->has_dts = true;
        p->pts = r.TimeStamp(i, 0x3);
        p->dts = r.TimeStamp(i + 5, 0x1);
        i += 10;
    } else if (r.At(i) == 0x0F) {
        ++i;
    } else {
        r.Fail("MPEG-1 packet header field");
    }
    if (i > end)
        r.Fail("packet header longer than the packet");
    return i;
}

// i points at the start code. Byte 8 fixes the header's end whatever fields are present, and the
// bytes left over after the parsed fields count as stuffing.
int64_t ReadMpeg2Pes(Reader& r, int64_t i, int64_t end, PsPacket* p)
{
    if ((r.At(i + 6) >> 6) != 2)
        r.Fail("PES header without '10'");
    const uint8_t flags = r.At(i + 7);
    const int ptsDts = flags >> 6;
    // Allows only the PTS/DTS and extension flags; flag 01 and the ESCR, ES rate, trick mode, copy
    // info and CRC bits all fail.
    if (ptsDts == 1 || (flags & 0x3E))
        r.Fail("unexpected PES flags");
    const int64_t headerEnd = i + 9 + r.At(i + 8);
    int64_t k = i + 9;
    if (ptsDts >= 2) {
        p->has_pts = true;
        p->pts = r.TimeStamp(k, ptsDts == 3 ? 0x3 : 0x2);
        k += 5;
    }
    if (ptsDts == 3) {
        p->has_dts = true;
        p->dts = r.TimeStamp(k, 0x1);
        k += 5;
    }
    if (flags & 1) {
        const uint8_t e = r.At(k++);
        // Private data, pack header field, sequence counter and second extension must be absent,
        // and the three reserved bits must be set, which leaves only P-STD.
        if ((e & 0xE1) || (e & 0x0E) != 0x0E)
            r.Fail("unexpected PES extension flags");
        if (e & 0x10) {
            if ((r.At(k) >> 6) != 1)
                r.Fail("P-STD field without '01'");
            p->has_std = true;
            p->std_scale = r.At(k) >> 5 & 1;
            p->std_size = (r.At(k) & 0x1F) << 8 | r.At(k + 1);
            k += 2;
        }
    }
    // A header length of 10 with only a PTS leaves 5 stuffing bytes.
    for (; k < headerEnd; ++k, ++p->stuffing)
        if (r.At(k) != 0xFF)
            r.Fail("PES header stuffing byte other than FF");
    if (p->stuffing > 32)
        r.Fail("more than 32 stuffing bytes");
    if (headerEnd > end)
        r.Fail("PES header longer than the packet");
    return headerEnd;
}

// The packet's payload goes to its elementary stream, with where it came from.
void AddPayload(PsWalk& w, const PsPacket& p, int sector, const std::vector<uint8_t>& file)
{
    // Only E0 and C0 packets reach here, so every non-E0 packet is audio.
    const bool video = p.stream_id == 0xE0;
    // The chunk's packet index is the sector's current packet count, which is this packet's index
    // only because WalkSector pushes the packet after this call. es_start is the stream's length
    // before the insert.
    std::vector<uint8_t>& es = video ? w.video : w.audio;
    (video ? w.video_chunks : w.audio_chunks)
        .push_back({static_cast<int64_t>(es.size()), p.payload_size, sector,
                    static_cast<int>(w.sectors[size_t(sector)].packets.size())});
    es.insert(es.end(), file.begin() + p.payload_offset, file.begin() + p.payload_offset + p.payload_size);
}

void WalkSector(Reader& r, PsWalk& w, const std::vector<uint8_t>& file)
{
    // Offsets stay file-wide; sector n spans n*2324 up to (n+1)*2324.
    const int64_t base = int64_t(r.sector) * kPsSectorSize, end = base + kPsSectorSize;
    PsSector& s = w.sectors.emplace_back();
    bool mpeg2 = false;
    int64_t i = ReadPackHeader(r, base, &s, &mpeg2);
    // The first sector fixes the syntax for the whole file.
    if (r.sector == 0)
        w.mpeg2 = mpeg2;
    else if (mpeg2 != w.mpeg2)
        r.Fail("pack header syntax changes");
    while (i < end) {
        bool zeros = true;
        // Only a run of zeros that reaches the sector's end counts as trailing zeros.
        for (int64_t k = i; k < end && zeros; ++k)
            zeros = file[size_t(k)] == 0;
        if (zeros) {
            s.trailing_zeros = int(end - i);
            break;
        }
        // After the end code, only trailing zeros may follow in the sector.
        if (s.end_code)
            r.Fail("data after the program end code");
        if (!r.StartCodeAt(i))
            r.Fail("no start code at byte " + std::to_string(i - base));
        const uint8_t code = r.At(i + 3);
        if (code == 0xBB) {
            i = ReadSystemHeader(r, i, &s);
        } else if (code == 0xBE) {
            i = ReadPadding(r, i, mpeg2, &s);
        } else if (code == 0xB9) {
            s.end_code = true;
            i += 4;
        } else if (code == 0xE0 || code == 0xC0) {
            PsPacket p;
            p.stream_id = code;
            p.offset = i;
            const int64_t packetEnd = i + 6 + r.U16(i + 4);
            p.total = int(packetEnd - i);
            // The MPEG-1 reader starts after the prefix, while the MPEG-2 reader starts at the
            // start code to read bytes 6 to 8.
            const int64_t payload = mpeg2 ? ReadMpeg2Pes(r, i, packetEnd, &p) : ReadMpeg1Pes(r, i + 6, packetEnd, &p);
            p.payload_offset = payload;
            p.payload_size = int(packetEnd - payload);
            // Checked before AddPayload copies the payload into the stream.
            if (packetEnd > end)
                r.Fail("packet runs past the sector");
            AddPayload(w, p, r.sector, file);
            s.packets.push_back(p);
            i = packetEnd;
        } else {
            char text[40];
            std::snprintf(text, sizeof text, "unexpected start code %02X", code);
            r.Fail(text);
        }
        if (i > end)
            r.Fail("a packet runs past the sector");
    }
}

// Returns the first 00 00 01 at or after from that has a byte after it, or -1 if there is none.
int64_t FindStartCode(const std::vector<uint8_t>& es, int64_t from)
{
    for (int64_t i = from; i + 3 < static_cast<int64_t>(es.size()); ++i)
        if (es[size_t(i)] == 0 && es[size_t(i + 1)] == 0 && es[size_t(i + 2)] == 1)
            return i;
    return -1;
}

// Gives each packet's stamps to the first unit whose marker byte (the
// picture start code, the frame header) begins in the packet.
void AssignStamps(const PsWalk& w, uint8_t id, PsUnits& result)
{
    size_t u = 0;
    for (const PsChunk& c : w.Chunks(id)) {
        const PsPacket& p = w.sectors[size_t(c.sector)].packets[size_t(c.packet)];
        if (!p.has_pts)
            continue;
        // Units and chunks are both in stream order, so u only moves forward; a unit beginning
        // before this chunk can no longer take a stamp.
        while (u < result.units.size() && result.units[u].picture_code < c.es_start)
            ++u;
        // The unit must begin inside [es_start, es_start + size). With chunk 2000 and size 2000, a
        // picture at 3500 is stamped, while one at 4000 leaves the stamp orphaned.
        if (u == result.units.size() || result.units[u].picture_code >= c.es_start + c.size) {
            result.orphan_stamps++;
            continue;
        }
        PsUnit& unit = result.units[u];
        unit.stamped = true;
        unit.pts = p.pts;
        unit.dts = p.has_dts ? p.dts : p.pts;
    }
}

}  // namespace

// A file that does not open yields an empty vector, which WalkProgramStream reports as a size
// fault.
std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

PsWalk WalkProgramStream(const std::vector<uint8_t>& file)
{
    PsWalk w;
    try {
        // Rejecting an empty file ensures that sectors.back() below has an element.
        if (file.empty() || file.size() % kPsSectorSize)
            throw Fault("file size is not a multiple of 2324");
        Reader r{file};
        const int count = int(file.size() / kPsSectorSize);
        for (r.sector = 0; r.sector < count; ++r.sector)
            WalkSector(r, w, file);
        if (!w.sectors.back().end_code)
            throw Fault("no program end code in the last sector");
        const size_t n = file.size();
        // The file's last four bytes must be the end code itself, so the last sector cannot end in
        // trailing zeros.
        if (file[n - 4] != 0 || file[n - 3] != 0 || file[n - 2] != 1 || file[n - 1] != 0xB9)
            throw Fault("the file does not end with the program end code");
        w.ok = true;
    } catch (const Fault& f) {
        w.error = f.text();
    }
    return w;
}

PsUnits VideoUnits(const PsWalk& w)
{
    PsUnits result;
    const std::vector<uint8_t>& es = w.video;
    int64_t headerStart = -1;
    // Steps 4 bytes past each code before searching again.
    for (int64_t i = FindStartCode(es, 0); i >= 0; i = FindStartCode(es, i + 4)) {
        const uint8_t code = es[size_t(i + 3)];
        // The first sequence (B3) or GOP (B8) header since the last picture marks where the next
        // unit begins.
        if ((code == 0xB3 || code == 0xB8) && headerStart < 0)
            headerStart = i;
        // A picture start code needs two more bytes for its temporal reference and type.
        if (code != 0x00 || i + 5 >= int64_t(es.size()))
            continue;
        PsUnit unit;
        unit.start = headerStart >= 0 ? headerStart : i;
        headerStart = -1;
        unit.picture_code = i;
        // 10 bits of temporal reference, then 3 bits of coding type.
        unit.temporal_reference = es[size_t(i + 4)] << 2 | es[size_t(i + 5)] >> 6;
        unit.picture_type = es[size_t(i + 5)] >> 3 & 7;
        if (!result.units.empty())
            result.units.back().end = unit.start;
        result.units.push_back(unit);
    }
    if (!result.units.empty())
        result.units.back().end = int64_t(es.size());
    // whole holds only when the first unit starts at the stream's first byte.
    result.whole = !result.units.empty() && result.units.front().start == 0;
    AssignStamps(w, 0xE0, result);
    return result;
}

PsUnits AudioUnits(const PsWalk& w)
{
    static constexpr int kKbps[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
    static constexpr int kRates[4] = {44100, 48000, 32000, 0};
    PsUnits result;
    const std::vector<uint8_t>& es = w.audio;
    int64_t i = 0;
    while (i + 4 <= int64_t(es.size())) {
        const uint8_t* h = es.data() + i;
        // Bitrate index from the top nibble, sampling index from bits 3 and 2.
        const int kbps = kKbps[h[2] >> 4], rate = kRates[h[2] >> 2 & 3];
        // FF followed by FC or FD means MPEG-1 layer II, with or without CRC. Parsing stops at the
        // first header that fails.
        if (h[0] != 0xFF || (h[1] & 0xFE) != 0xFC || !kbps || !rate)
            break;  // MPEG-1 layer II sync
        // 224 kbps at 44100 Hz: 144000*224/44100 = 731, plus 1 when the padding bit is set.
        const int64_t size = int64_t(144000) * kbps / rate + (h[2] >> 1 & 1);
        PsUnit unit;
        unit.start = unit.picture_code = i;
        unit.end = i + size;
        result.units.push_back(unit);
        i += size;
    }
    // whole holds when the frames end exactly at the stream's end.
    result.whole = i == int64_t(es.size());
    AssignStamps(w, 0xC0, result);
    return result;
}

PsBufferReport CheckDecoderBuffer(const PsWalk& w, uint8_t id, const std::vector<PsUnit>& units)
{
    PsBufferReport report;
    const std::vector<PsChunk>& chunks = w.Chunks(id);
    int64_t arrived = 0, decoded = 0;
    size_t next = 0;  // first unit not decoded
    size_t chunk = 0;
    for (const PsUnit& u : units) {
        // The last byte of the unit arrives with the chunk that holds it, as
        // far into its sector's transfer at the mux rate as it lies (byte
        // arrival of the system target decoder, counted from the sector's
        // first byte).
        while (chunk < chunks.size() && chunks[chunk].es_start + chunks[chunk].size < u.end)
            ++chunk;
        // A unit whose end lies past the last chunk stops the check, and so do all units after it.
        if (chunk == chunks.size())
            break;
        const PsChunk& c = chunks[chunk];
        const PsSector& s = w.sectors[size_t(c.sector)];
        // The unit's end as an offset from its sector's first byte.
        const int64_t inSector =
            s.packets[size_t(c.packet)].payload_offset + (u.end - c.es_start) - int64_t(c.sector) * kPsSectorSize;
        // The mux rate counts 50 bytes per second. Ticks are rounded up: mux rate 3528 is 176400
        // B/s, so 1000 bytes take 153062 ticks.
        const int64_t lastByte =
            s.scr + (inSector * 27000000 + int64_t(s.mux_rate) * 50 - 1) / (int64_t(s.mux_rate) * 50);
        // The DTS is in 90 kHz, so multiplying by 300 compares it in 27 MHz.
        if (lastByte > u.dts * 300) {
            if (!report.late_units)
                report.first_late = "unit at byte " + std::to_string(u.start) + " late by " +
                                    std::to_string(lastByte - u.dts * 300) + " ticks";
            report.late_units++;
        }
    }
    // At each chunk's sector SCR, removes units in order whose DTS has passed and whose bytes have
    // all arrived, then adds the chunk and records the fill.
    for (const PsChunk& c : chunks) {
        const int64_t now = w.sectors[size_t(c.sector)].scr;
        while (next < units.size() && units[next].dts * 300 <= now && units[next].end <= arrived)
            decoded = units[next++].end;
        arrived += c.size;
        report.max_fill = std::max(report.max_fill, arrived - decoded);
    }
    return report;
}
