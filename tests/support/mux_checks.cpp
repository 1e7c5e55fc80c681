/*
 * Checks a walked VCD or SVCD program stream against the expected layout and collects every fault
 * as a line of text instead of stopping at the first one. CheckMultiplex runs the checks in a
 * fixed order on one Checker that bundles the walk, the expectation and the result: the sector
 * clock, the system headers and the packets come first. Then the picture and audio-frame timings
 * are checked, and CheckTimes overwrites each unit's DTS with its ideal time before the buffer
 * model runs on those units. Last, the I-picture sectors are recorded, and CheckScanOffsets later
 * checks the scan-information blocks against them.
 */
#include "tests/support/mux_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr uint8_t kVideo = 0xE0, kAudio = 0xC0;

struct Checker {
    const PsWalk& w;
    const MuxExpect& e;
    MuxCheckResult& r;
    void Fault(const std::string& text) { r.faults.push_back(text); }
};

// Each `return c.Fault(...)` ends the current check after its first fault of that kind.
void CheckSectorClock(Checker& c)
{
    const std::vector<PsSector>& s = c.w.sectors;
    if (s.size() < 3)
        return c.Fault("fewer than three sectors");
    // The sector time need not be a whole number of ticks: each SCR is the
    // constant rate's time rounded, so the step is taken over the whole file.
    const double step = double(s.back().scr - s[0].scr) / double(s.size() - 1);
    // mux_rate counts units of 50 bytes a second, so 3528 means 176400 bytes a second; the sector
    // size is turned into 27 MHz ticks at that rate.
    const double transfer = double(kPsSectorSize) * 27e6 / (double(s[0].mux_rate) * 50);
    if (step < transfer)
        c.Fault("SCR step " + std::to_string(step) + " shorter than a sector at the mux rate");
    for (size_t n = 0; n < s.size(); ++n) {
        if (s[n].mux_rate != s[0].mux_rate)
            return c.Fault("mux rate changes at sector " + std::to_string(n));
        // Within one 90 kHz tick of the constant step (the clock is kept in 27 MHz ticks).
        if (std::fabs(double(s[n].scr - s[0].scr) - double(n) * step) > 300)
            return c.Fault("SCR of sector " + std::to_string(n) + " off the mux rate");
    }
}

// Order counts: the header's streams must match `want` in position as well as in id, scale and
// size.
bool ListsExactly(const PsSystemHeader& h, std::vector<PsSystemHeader::Stream> want)
{
    if (h.streams.size() != want.size())
        return false;
    for (size_t i = 0; i < want.size(); ++i)
        if (h.streams[i].id != want[i].id || h.streams[i].scale != want[i].scale || h.streams[i].size != want[i].size)
            return false;
    return true;
}

void CheckSystemHeaders(Checker& c)
{
    const std::vector<PsSector>& s = c.w.sectors;
    // Video buffer sizes use scale 1 (units of 1024 bytes) and audio sizes use scale 0 (units of
    // 128 bytes), so 4096 audio bytes are written as 32.
    const PsSystemHeader::Stream video{kVideo, 1, c.e.video_buffer_kb}, audio{kAudio, 0, c.e.audio_buffer_bytes / 128};
    // SVCD puts one system header in sector 0, and VCD puts one in each of sectors 0 and 1; no
    // later sector may carry one.
    const size_t headers = c.e.svcd ? 1 : 2;
    for (size_t n = 0; n < s.size(); ++n)
        if (s[n].has_system_header != (n < headers))
            return c.Fault("system header in sector " + std::to_string(n));
    for (size_t n = 0; n < headers; ++n) {
        const PsSystemHeader& h = s[n].system_header;
        if (h.rate_bound != s[0].mux_rate)
            c.Fault("rate bound differs from the mux rate");
        // CSPS must be set for VCD and clear for SVCD, which is why equality with `svcd` counts as
        // a fault.
        if (!h.audio_lock || !h.video_lock || h.fixed || h.csps == c.e.svcd)
            c.Fault("system header flags");
        if (!s[n].packets.empty())
            c.Fault("data in a system header sector");
    }
    if (c.e.svcd) {
        if (!ListsExactly(s[0].system_header, {video, audio}))
            c.Fault("SVCD system header streams");
        return;
    }
    if (!ListsExactly(s[0].system_header, {video}) || s[0].system_header.video_bound != 1 ||
        s[0].system_header.audio_bound != 0)
        c.Fault("VCD sector 0 must list the video stream only");
    if (!ListsExactly(s[1].system_header, {audio}) || s[1].system_header.audio_bound != 1 ||
        s[1].system_header.video_bound != 0 || s[1].trailing_zeros != 20)
        c.Fault("VCD sector 1 must list the audio stream only and end with 20 zero bytes");
}

void CheckPackets(Checker& c)
{
    bool seen[2] = {false, false};
    for (size_t n = 0; n < c.w.sectors.size(); ++n) {
        const PsSector& s = c.w.sectors[n];
        if (s.packets.size() > 1)
            c.Fault("two packets in sector " + std::to_string(n));
        bool audioSector = false;
        for (const PsPacket& p : s.packets) {
            const bool video = p.stream_id == kVideo;
            // The last packet decides the sector's kind; there is at most one packet unless a
            // fault was already reported.
            audioSector = !video;
            const bool first = !seen[video ? 0 : 1];
            seen[video ? 0 : 1] = true;
            // VCD carries the STD buffer field in every packet, while SVCD carries it only in the
            // first packet of each stream.
            const bool wantStd = !c.e.svcd || first;
            const int scale = video ? 1 : 0, size = video ? c.e.video_buffer_kb : c.e.audio_buffer_bytes / 128;
            if (p.has_std != wantStd || (p.has_std && (p.std_scale != scale || p.std_size != size)))
                c.Fault("STD field of the packet in sector " + std::to_string(n));
        }
        const bool vcdAudio = !c.e.svcd && audioSector;
        // Sectors 0 and 1 were checked with the system headers; from sector 2 on, only VCD audio
        // sectors end with 20 zero bytes.
        if (n > 1 && s.trailing_zeros != (vcdAudio ? 20 : 0))
            c.Fault("trailing zero bytes in sector " + std::to_string(n));
    }
    if (!c.w.sectors.back().end_code)
        c.Fault("no end code");
}

// Every stamp matches first + k x period (90 kHz, within a tick); units
// without a stamp get that time for the buffer model.
void CheckTimes(Checker& c, PsUnits& u, double period, const char* what, bool pictures)
{
    if (!u.whole)
        c.Fault(std::string(what) + " units do not cover the stream");
    if (u.orphan_stamps)
        c.Fault(std::string(what) + ": stamps in packets where no unit begins");
    if (u.units.empty() || !u.units.front().stamped)
        return c.Fault(std::string(what) + ": first unit without stamps");
    const int64_t first = u.units.front().dts;
    int64_t previous = -1;
    for (size_t k = 0; k < u.units.size(); ++k) {
        PsUnit& unit = u.units[k];
        // With period 90000/25 = 3600, picture 3 is expected at first + 10800; audio frames last
        // 1152*90000/44100 ≈ 2351.02 ticks, so frame 3 is expected at first + 7053.
        const int64_t expected = first + std::llround(double(k) * period);
        if (unit.stamped) {
            if (std::llabs(unit.dts - expected) > 1)
                c.Fault(std::string(what) + " " + std::to_string(k) + " decoding time off by " +
                        std::to_string(unit.dts - expected));
            if (unit.pts < unit.dts)
                c.Fault(std::string(what) + " " + std::to_string(k) + " PTS before DTS");
            // Picture type 3 is a B-picture, which must carry a PTS equal to its DTS.
            if (pictures && unit.picture_type == 3 && unit.pts != unit.dts)
                c.Fault("B-picture " + std::to_string(k) + " with a DTS of its own");
            if (unit.dts <= previous)
                c.Fault(std::string(what) + " decoding times not increasing");
            previous = unit.dts;
        }
        // Every unit, stamped or not, gets its ideal time, and the buffer model runs on these
        // times rather than on the stamps.
        unit.dts = expected;
    }
}

void CheckBuffer(Checker& c, uint8_t id, const std::vector<PsUnit>& units, int64_t size, int64_t* fill)
{
    const PsBufferReport b = CheckDecoderBuffer(c.w, id, units);
    *fill = b.max_fill;
    const std::string name = id == kVideo ? "video" : "audio";
    if (b.max_fill > size)
        c.Fault(name + " buffer overflow: " + std::to_string(b.max_fill) + " bytes");
    if (b.late_units)
        c.Fault(name + " buffer underflow: " + std::to_string(b.late_units) + " late, " + b.first_late);
}

// I-pictures begin at the first payload byte of a video packet (SVCD) and
// their sectors are listed.
void FindIPictures(Checker& c, const std::vector<PsUnit>& units)
{
    const std::vector<PsChunk>& chunks = c.w.video_chunks;
    size_t k = 0;
    for (const PsUnit& u : units) {
        if (u.picture_type != 1)
            continue;
        // Units come in stream order, so k only moves forward; it stops at the last chunk
        // beginning at or before the picture, which is the packet that holds its first byte.
        while (k + 1 < chunks.size() && chunks[k + 1].es_start <= u.start)
            ++k;
        c.r.i_picture_sectors.push_back(chunks[k].sector);
        if (c.e.svcd && chunks[k].es_start != u.start)
            c.Fault("I-picture at stream byte " + std::to_string(u.start) + " does not start a packet");
    }
}

// 0x59 gives 59.
int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }

}  // namespace

MuxCheckResult CheckMultiplex(const PsWalk& walk, const MuxExpect& expect)
{
    MuxCheckResult result;
    // When the walk failed, only its error is reported and no other check runs.
    if (!walk.ok) {
        result.faults.push_back("walker: " + walk.error);
        return result;
    }
    Checker c{walk, expect, result};
    // SVCD needs MPEG-2 system syntax and VCD needs MPEG-1.
    if (walk.mpeg2 != expect.svcd)
        c.Fault("system layer syntax");
    CheckSectorClock(c);
    CheckSystemHeaders(c);
    CheckPackets(c);
    PsUnits video = VideoUnits(walk), audio = AudioUnits(walk);
    CheckTimes(c, video, 90000.0 / expect.frame_rate, "picture", true);
    CheckTimes(c, audio, 1152 * 90000.0 / 44100, "audio frame", false);
    result.pictures = int(video.units.size());
    result.audio_frames = int(audio.units.size());
    CheckBuffer(c, kVideo, video.units, int64_t(expect.video_buffer_kb) * 1024, &result.video_max_fill);
    CheckBuffer(c, kAudio, audio.units, expect.audio_buffer_bytes, &result.audio_max_fill);
    FindIPictures(c, video.units);
    return result;
}

std::vector<uint8_t> ScanAddress(int sector)
{
    // 75 sectors make a second and 4500 make a minute, and each part is BCD with the top bit set
    // on seconds and frames; sector 4650 gives 0x01, 0x82, 0x80.
    const int m = sector / 4500, s = sector % 4500 / 75, f = sector % 75;
    return {uint8_t(m / 10 << 4 | m % 10), uint8_t(0x80 | s / 10 << 4 | s % 10), uint8_t(0x80 | f / 10 << 4 | f % 10)};
}

std::vector<std::string> CheckScanOffsets(const PsWalk& walk, const MuxCheckResult& mux, double frameRate)
{
    std::vector<std::string> faults;
    const std::vector<int>& at = mux.i_picture_sectors;
    const int c = int(at.size());
    // The jump distance in I-pictures; 25 fps gives ceil(11.67) = 12.
    const int n = int(std::ceil(7 * frameRate / 15));
    const std::vector<uint8_t>& es = walk.video;
    const std::vector<uint8_t> kBlock = {0, 0, 1, 0xB2, 0x10, 0x0E};
    const std::vector<uint8_t> none = {0xFF, 0xFF, 0xFF};
    int found = 0;
    // After a block the search resumes 6 bytes past its start, just after the header.
    for (auto it = es.begin();; it += 6) {
        it = std::search(it, es.end(), kBlock.begin(), kBlock.end());
        if (it == es.end())
            break;
        // A block is the 6-byte header followed by four 3-byte addresses, 18 bytes in all.
        if (es.end() - it < 18)
            return {"scan information cut short"};
        const int i = found++;
        if (i >= c)
            return {"more scan-information blocks than I-pictures"};
        // The addresses are, in order: the previous I-picture, the next one, the one n back
        // (clamped to the first) and the one n ahead (clamped to the last); the first and last
        // pictures have FF FF FF where there is no neighbour.
        const std::vector<uint8_t> want[4] = {
            i == 0 ? none : ScanAddress(at[size_t(i - 1)]),
            i == c - 1 ? none : ScanAddress(at[size_t(i + 1)]),
            ScanAddress(at[size_t(std::max(i - n, 0))]),
            ScanAddress(at[size_t(std::min(i + n, c - 1))]),
        };
        for (int a = 0; a < 4; ++a) {
            const std::vector<uint8_t> got(it + 6 + 3 * a, it + 9 + 3 * a);
            if (got != want[a]) {
                faults.push_back("I-picture " + std::to_string(i) + " address " + std::to_string(a) + " is " +
                                 std::to_string(FromBcd(got[0])) + ":" + std::to_string(FromBcd(got[1] & 0x7F)) + ":" +
                                 std::to_string(FromBcd(got[2] & 0x7F)));
                // Only the first wrong address of a block is reported, printed without the marker
                // bits.
                break;
            }
        }
    }
    // The number of blocks must equal the number of I-pictures, which also catches blocks that are
    // missing.
    if (found != c)
        faults.push_back("scan-information blocks: " + std::to_string(found) + " for " + std::to_string(c));
    return faults;
}
