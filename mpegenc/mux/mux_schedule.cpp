// The multiplexer's course: settings and rates at MuxInit, units queued by
// the encoders, the program file opened once both streams have a unit, one
// sector at a time chosen from the decoder buffer models and the time stamps,
// each packet filled with whole units where they begin and end, the end
// sector, the scan offsets (SVCD) and the file put in place.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "mpegenc/audio/audio_enc.h"
#include "mpegenc/mux/mux_internal.h"
#include "mpegenc/video/video_encoder.h"

namespace {

constexpr int kPackHeaderMpeg1 = 12, kPackHeaderMpeg2 = 14;
constexpr int kVideoHeaderMpeg1 = 18, kAudioHeaderMpeg1 = 13;  // PES header with STD and stamps
constexpr int kVideoHeaderMpeg2 = 22, kAudioHeaderMpeg2 = 17;  // PES header with stamps and P-STD
constexpr int kVcdAudioTrailer = 20;
constexpr int kEndCodeBytes = 4;
constexpr uint8_t kVideoStreamId = 0xE0, kAudioStreamId = 0xC0;
constexpr int64_t kTicksPerMs = kMuxClock / 1000;
// Padding sectors in a row after which a flush gives up (a minute of nothing
// placeable means the settings can never place the rest).
constexpr int kMaxPaddingSeconds = 60;

MuxSettings g_muxSettings;

// A message from a printf format, checked against its arguments by the
// compiler, as long as it needs to be (a long file name is never cut).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

int PackHeaderSize(const MuxState& st) { return st.mpeg2 ? kPackHeaderMpeg2 : kPackHeaderMpeg1; }

int64_t ScrOfSector(const MuxState& st, uint32_t index)
{
    return static_cast<int64_t>(std::floor(st.startScr + index * st.sectorTime));
}

// The fixed values of both streams for the settings in force.
void SetUpStreams(MuxState& st)
{
    const MuxSettings& s = st.settings;
    const int pack = PackHeaderSize(st);
    MuxStream& v = st.video;
    v.isVideo = true;
    v.streamId = kVideoStreamId;
    v.headerSize = st.mpeg2 ? kVideoHeaderMpeg2 : kVideoHeaderMpeg1;
    v.trailerSize = 0;
    v.packetSize = kMuxSectorSize - pack - v.headerSize;
    v.stdScale = 1;  // units of 1024 bytes
    v.stdSize = s.videoBufferKb;
    v.alignI = s.alignIPictures != 0;
    v.bits = s.video;
    MuxStream& a = st.audio;
    a.isVideo = false;
    a.streamId = kAudioStreamId;
    a.headerSize = st.mpeg2 ? kAudioHeaderMpeg2 : kAudioHeaderMpeg1;
    a.trailerSize = s.vcdAudioPad && !st.mpeg2 ? kVcdAudioTrailer : 0;
    a.packetSize = kMuxSectorSize - pack - a.headerSize - a.trailerSize;
    a.stdScale = 0;  // units of 128 bytes
    a.stdSize = s.audioBufferKb * 1024 / 128;
    a.alignI = false;
    a.bits = s.audio;
}

// Data rates, mux rate, sector time and start delays; false after a message
// when the settings give no usable rate.
bool DeriveRates(MuxState& st)
{
    const MuxSettings& s = st.settings;
    const int audioKbps = AudioBitrateKbps(s.audioBitrateIndex);
    if (audioKbps <= 0 || !(s.videoBitRate > 0) || !std::isfinite(s.videoBitRate)) {
        HostShowError(Format("MPEGEnc: Invalid stream rates for the multiplexer (video %.0f bit/s, audio index %d).",
                             s.videoBitRate, s.audioBitrateIndex));
        return false;
    }
    if (!std::isfinite(s.rateFactor) || s.rateFactor < 1.0) {
        HostShowError(Format("MPEGEnc: Invalid multiplexer rate factor %g (1 or more).", s.rateFactor));
        return false;
    }
    const int64_t videoRate = static_cast<int64_t>(s.videoBitRate * 0.125);
    const int64_t audioRate = int64_t{audioKbps} * 125;
    const double payload = st.video.packetSize;
    const double bytesPerSecond = std::ceil(double(videoRate + audioRate) * kMuxSectorSize / payload);
    const double muxRate = std::ceil(bytesPerSecond * s.rateFactor * 0.02);
    if (muxRate > 0x3FFFFF || muxRate * 50 < kMuxSectorSize) {
        HostShowError(Format("MPEGEnc: Invalid mux rate %.0f.", muxRate));
        return false;
    }
    st.muxRate = static_cast<int32_t>(muxRate);
    st.sectorsPerSecond = st.muxRate * 50 / kMuxSectorSize;
    // The rate above counts every byte at the video packet's payload and
    // rounds the sectors down: at a low rate, where audio (smaller packets)
    // is a large share and one sector a second is a few percent, that leaves
    // fewer sectors than the packets of both streams need, and the video
    // falls behind its decoding times. Then the file gets the sectors the
    // packets need and the mux rate that carries them. Where every I-picture
    // starts a packet (SVCD), the packet before it goes out short: each group
    // of pictures may leave up to a packet of its sectors unused, which the
    // video would otherwise take from the sectors its pictures need.
    const double alignedPackets = st.video.alignI ? MuxCodedFrameRate(s.frameRateCode) / kEncGopSize : 0.0;
    const int neededSectors = static_cast<int>(
        std::ceil(double(videoRate) / st.video.packetSize + alignedPackets + double(audioRate) / st.audio.packetSize));
    if (st.sectorsPerSecond < neededSectors) {
        st.sectorsPerSecond = neededSectors;
        st.muxRate = static_cast<int32_t>(std::ceil(double(neededSectors) * kMuxSectorSize / 50));
    }
    st.sectorTime = double(kMuxClock) / st.sectorsPerSecond;
    st.startScr = s.sectorsDelay * st.sectorTime;
    st.video.delay = static_cast<int64_t>(st.startScr) + int64_t{s.videoDelayMs} * kTicksPerMs;
    st.audio.delay = static_cast<int64_t>(st.startScr) + int64_t{s.audioDelayMs} * kTicksPerMs;
    st.counts.muxRate = st.muxRate;
    return true;
}

bool SettingsUsable(const MuxState& st)
{
    const MuxSettings& s = st.settings;
    std::string problem;
    if (s.muxType != kMuxVcd && s.muxType != kMuxSvcd)
        problem = Format("MPEGEnc: Invalid multiplex type %d.", s.muxType);
    else if (!s.video || !s.audio)
        problem = "MPEGEnc: The multiplexer has no stream to take data from.";
    else if (s.sectorsDelay < 0 || s.videoDelayMs < 0 || s.audioDelayMs < 0)
        problem = "MPEGEnc: Invalid multiplexer start delays.";
    else if (int64_t{s.videoBufferKb} * 1024 < st.video.packetSize ||
             int64_t{s.audioBufferKb} * 1024 < st.audio.packetSize || s.videoBufferKb > 0x1FFF ||
             s.audioBufferKb * 8 > 0x1FFF)
        problem = "MPEGEnc: Invalid multiplexer buffer sizes.";
    if (!problem.empty())
        HostShowError(problem);
    return problem.empty();
}

void ResetStream(MuxStream& s)
{
    s.queue = MuxUnitQueue{};
    s.inHand = MuxUnit{};
    s.left = 0;
    s.haveUnit = s.begun = false;
    s.writeStd = true;
    s.lastStamp = 0;
    s.unitsTaken = 0;
}

int QueueUnit(MuxStream& s, const MuxUnit& unit, const char* fullText)
{
    MuxState& st = MuxContext();
    if (!st.ready)
        return 0;
    if (s.queue.count >= st.settings.unitQueueLimit || !MuxQueuePush(s.queue, unit)) {
        (s.isVideo ? st.counts.videoQueueFull : st.counts.audioQueueFull) = true;
        HostShowError(fullText);
        return 0;
    }
    s.lastStamp = std::max(s.lastStamp, unit.dts + s.delay);
    return 1;
}

// ---- writing sectors

bool WriteSector(MuxState& st, const char* failureText)
{
    if (!MuxOutputWrite(st, st.sector, kMuxSectorSize)) {
        HostShowError(MuxWriteFailureText(st, failureText, errno));
        return false;
    }
    st.counts.sectors++;
    return true;
}

// Where the first byte of the unit in hand's picture start code lies in the
// unit (its sequence and group headers come first); the bytes looked at when
// none is found among the coded bytes at hand.
uint32_t PictureStartOffset(const MuxStream& s, int packed)
{
    if (!s.isVideo)
        return 0;
    const BitWriter& w = *s.bits;
    const uint8_t* unit = w.buffer.data() + w.head + packed;
    const size_t there = std::min<size_t>(s.left, w.fill - std::min(w.fill, w.head + packed));
    for (size_t i = 0; i + 3 < there; ++i)
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && unit[i + 3] == 0)
            return static_cast<uint32_t>(i);
    return static_cast<uint32_t>(there);
}

// A unit may begin after `packed` bytes of a packet only when its stamps can
// be told apart from the unit before: the first byte of its picture start
// code lies in this packet. An SVCD I-picture always starts a packet.
bool UnitMayBeginAt(const MuxStream& s, int packed)
{
    if (packed == 0)
        return true;
    if (s.alignI && s.inHand.pictureType == kPictureI)
        return false;
    return PictureStartOffset(s, packed) < static_cast<uint32_t>(s.packetSize - packed);
}

// The unit in hand ends `dataEnd` data bytes into the packet being filled:
// the decoder has all of it once the sector has arrived that far at the mux
// rate (the system target decoder's byte arrival), which must be no later
// than the unit's decoding time. At a low mux rate a sector takes tens of
// milliseconds, so the time the sector starts is not enough.
void CheckUnderflow(MuxState& st, MuxStream& s, int64_t scr, int dataEnd)
{
    const bool bPicture = s.isVideo && s.inHand.pictureType == kPictureB;
    const int64_t due = s.isVideo && !bPicture ? s.inHand.dts : s.inHand.pts;
    // Header stuffing (at most kMuxMinPadding - 1 bytes) counted as if present.
    const int byteEnd = PackHeaderSize(st) + s.headerSize + kMuxMinPadding - 1 + dataEnd;
    const int64_t arrived =
        scr + static_cast<int64_t>(std::ceil(double(byteEnd) * kMuxClock / (double(st.muxRate) * 50)));
    if (arrived <= due)
        return;
    if (s.isVideo) {
        HostLogInfo(Format("video %s underflow at pack %u diff=%lld fr=%d", bPicture ? "PTS" : "DTS", st.counts.sectors,
                           static_cast<long long>(arrived - due), s.unitsTaken)
                        .c_str());
        st.counts.videoUnderflows++;
    } else {
        st.counts.audioUnderflows++;
    }
}

// The unit in hand begins in the packet being filled: the packet takes its
// stamps when none began before it, and an I-picture's sector is recorded.
void BeginUnit(MuxState& st, MuxStream& s, MuxPacketStamps* stamps)
{
    s.begun = true;
    if (s.isVideo && s.inHand.pictureType == kPictureI)
        st.counts.iPictureSectors.push_back(st.counts.sectors);
    if (stamps->pts)
        return;
    stamps->pts = true;
    stamps->ptsTicks = s.inHand.pts;
    stamps->dts = s.isVideo && s.inHand.pictureType != kPictureB;
    stamps->dtsTicks = s.inHand.dts;
}

// Fills one packet of stream s: the rest of the unit in hand, then as many
// following units as begin in it, each consumed to the byte. Every portion
// enters the decoder buffer model with its unit's decoding time. Returns the
// data bytes planned (all of them waiting in the stream's bit writer).
int PlanPacket(MuxState& st, MuxStream& s, int64_t scr, MuxPacketStamps* stamps)
{
    const int available = static_cast<int>(std::min<size_t>(BitWriterPending(*s.bits), size_t(s.packetSize)));
    int n = 0;
    while (s.haveUnit && n < available) {
        if (!s.begun) {
            if (!UnitMayBeginAt(s, n))
                break;
            BeginUnit(st, s, stamps);
        }
        const uint32_t take = std::min<uint32_t>(s.left, static_cast<uint32_t>(available - n));
        MuxBufferQueue(s.buffer, take, s.isVideo ? s.inHand.dts : s.inHand.pts);
        n += static_cast<int>(take);
        s.left -= take;
        if (s.left == 0) {
            CheckUnderflow(st, s, scr, n);
            MuxNextUnit(s);
        }
    }
    return n;
}

// Units that promise more bytes than their encoder coded cannot be packed:
// they are dropped with a warning, so that the multiplex can end.
void DropStarvedStream(MuxStream& s)
{
    HostLogWarning(s.isVideo ? "MPEGEnc: Video units promise more bytes than were coded; the rest is dropped."
                             : "MPEGEnc: Audio units promise more bytes than were coded; the rest is dropped.");
    s.queue = MuxUnitQueue{};
    s.haveUnit = false;
    s.left = 0;
}

bool WritePaddingSector(MuxState& st, int64_t scr);

bool WriteDataSector(MuxState& st, MuxStream& s, int64_t scr)
{
    MuxPacketStamps stamps;
    const int n = PlanPacket(st, s, scr, &stamps);
    if (n == 0) {
        DropStarvedStream(s);
        return WritePaddingSector(st, scr);
    }
    uint8_t* out = st.sector;
    int pos = MuxBuildPackHeader(out, st, scr);
    pos += MuxBuildPesHeader(out + pos, st, s, stamps, n);
    if (BitWriterTake(*s.bits, out + pos, n) != n) {
        HostShowError("MPEGEnc: Unable to take the coded data for the multiplexer.");
        return false;
    }
    pos += n;
    const int shortBy = s.packetSize - n;
    if (shortBy >= kMuxMinPadding)
        pos += MuxBuildPaddingPacket(out + pos, st, shortBy);
    std::memset(out + pos, 0, static_cast<size_t>(s.trailerSize));
    // An SVCD sends the STD buffer size with the first packet of each stream only.
    s.writeStd = !st.mpeg2;
    return WriteSector(st, s.isVideo ? "MPEGEnc: Unable to write to output file." : "Unable to write to output file.");
}

// A sector of padding; while system headers are due it carries the next one
// (VCD: the first lists the video stream, the second the audio stream and
// ends with the audio sectors' 20 zero bytes; SVCD: one that lists both).
bool WritePaddingSector(MuxState& st, int64_t scr)
{
    uint8_t* out = st.sector;
    int pos = MuxBuildPackHeader(out, st, scr);
    int trailer = 0;
    if (st.systemHeadersLeft > 0) {
        const bool vcd = st.settings.muxType == kMuxVcd;
        const bool first = !vcd || st.systemHeadersLeft == 2;
        const bool listVideo = !vcd || first, listAudio = !vcd || !first;
        pos += MuxBuildSystemHeader(out + pos, st, listVideo, listAudio);
        if (!listVideo)
            trailer = st.audio.trailerSize;
        st.systemHeadersLeft--;
    }
    pos += MuxBuildPaddingPacket(out + pos, st, kMuxSectorSize - pos - trailer);
    std::memset(out + pos, 0, static_cast<size_t>(trailer));
    return WriteSector(st, "MPEGEnc: Unable to write to output file.");
}

bool WriteEndSector(MuxState& st)
{
    static constexpr uint8_t kProgramEndCode[kEndCodeBytes] = {0, 0, 1, 0xB9};
    uint8_t* out = st.sector;
    int pos = MuxBuildPackHeader(out, st, ScrOfSector(st, st.counts.sectors));
    pos += MuxBuildPaddingPacket(out + pos, st, kMuxSectorSize - pos - kEndCodeBytes);
    std::memcpy(out + pos, kProgramEndCode, kEndCodeBytes);
    return WriteSector(st, "MPEGEnc: Unable to write to program file.");
}

// ---- the scheduler

enum class SectorKind { kVideo, kAudio, kPadding };

// Which stream the next sector carries: a stream "fits" when a unit is in
// hand and its decoder buffer has room for a full packet, and is "in time"
// while its unit's decoding time lies beyond the SCR after next; a stream
// that is not in time goes first.
SectorKind ChooseSector(const MuxState& st, int64_t nextScr)
{
    const MuxStream& v = st.video;
    const MuxStream& a = st.audio;
    const bool videoFits = v.haveUnit && MuxBufferSpace(v.buffer) >= v.packetSize;
    const bool audioFits = a.haveUnit && MuxBufferSpace(a.buffer) >= a.packetSize;
    const bool videoInTime = v.haveUnit && nextScr <= v.inHand.dts;
    const bool audioInTime = a.haveUnit && nextScr <= a.inHand.pts;
    // A VCD's fourth sector never takes video while audio could go; a sector
    // the audio cannot use (its buffer has no room for a packet) goes to the
    // video rather than to padding, which at a low mux rate would take the
    // sectors the video needs.
    const bool videoBarred = st.settings.muxType == kMuxVcd && st.counts.sectors == 3;
    if (videoFits && !videoBarred && (audioInTime || !a.haveUnit || !audioFits))
        return SectorKind::kVideo;
    if (audioFits && (videoInTime || !v.haveUnit))
        return SectorKind::kAudio;
    if (audioFits && !audioInTime)
        return SectorKind::kAudio;
    if (videoFits && !videoInTime)
        return SectorKind::kVideo;
    return SectorKind::kPadding;
}

bool WriteNextPack(MuxState& st)
{
    const uint32_t index = st.counts.sectors;
    const int64_t scr = ScrOfSector(st, index);
    const int64_t nextScr = ScrOfSector(st, index + 2);
    MuxBufferClean(st.video.buffer, scr);
    MuxBufferClean(st.audio.buffer, scr);
    // A stream whose units were all packed takes up the units queued since.
    for (MuxStream* s : {&st.video, &st.audio})
        if (!s->haveUnit)
            MuxNextUnit(*s);
    const SectorKind kind = st.systemHeadersLeft > 0 ? SectorKind::kPadding : ChooseSector(st, nextScr);
    if (kind == SectorKind::kVideo)
        return WriteDataSector(st, st.video, scr);
    if (kind == SectorKind::kAudio)
        return WriteDataSector(st, st.audio, scr);
    return WritePaddingSector(st, scr);
}

void LogRates(const MuxState& st)
{
    const MuxSettings& s = st.settings;
    HostLogInfo(" ");
    HostLogInfo("  Multiplexing information");
    HostLogInfo(Format("    Video data rate : %d bytes/sec", static_cast<int>(s.videoBitRate * 0.125)).c_str());
    HostLogInfo(Format("    Audio data rate : %d bytes/sec", AudioBitrateKbps(s.audioBitrateIndex) * 125).c_str());
    HostLogInfo(Format("    Total data rate : %d bytes/sec", st.muxRate * 50).c_str());
    HostLogInfo(" ");
}

bool OpenOutput(MuxState& st)
{
    if (st.audio.queue.count == 0) {
        HostShowError("MPEGEnc: Unable to get first audio info.");
        return false;
    }
    if (st.video.queue.count == 0) {
        HostShowError("MPEGEnc: Unable to get first video units.");
        return false;
    }
    if (!MuxOutputCreate(st))
        return false;
    st.counts = MuxCounts{};
    st.counts.muxRate = st.muxRate;
    st.counts.iPictureSectors.reserve(4096);
    st.systemHeadersLeft = st.settings.muxType == kMuxVcd ? 2 : 1;
    MuxBufferReset(st.video.buffer, int64_t{st.settings.videoBufferKb} * 1024);
    MuxBufferReset(st.audio.buffer, int64_t{st.settings.audioBufferKb} * 1024);
    st.video.writeStd = st.audio.writeStd = true;
    MuxNextUnit(st.audio);
    MuxNextUnit(st.video);
    LogRates(st);
    st.open = true;
    return true;
}

void ReportUnderflows(const MuxState& st)
{
    const MuxCounts& c = st.counts;
    if (c.videoUnderflows) {
        HostLogWarning(Format(" %u video underflows", unsigned(c.videoUnderflows)).c_str());
        HostLogWarning("Try adjusting padding start or max to avoid");
        HostLogWarning("or you can also increase the mux rate or video_bitrate.");
    }
    if (c.audioUnderflows)
        HostLogWarning(Format(" %u audio underflows", unsigned(c.audioUnderflows)).c_str());
    if (c.videoUnderflows || c.audioUnderflows) {
        HostLogInfo(" ");
        HostLogWarning("The resulting file may not play back correctly.");
        HostLogInfo("    Try reducing the video bitrate or increasing the video and");
        HostLogInfo("    audio startup delays.");
    }
}

// The end sector, the scan offsets of an SVCD, the file put in place.
bool CloseOutput(MuxState& st)
{
    if (!WriteEndSector(st))
        return false;
    if (!MuxOutputFlushBuffer(st)) {
        HostShowError(MuxWriteFailureText(st, "MPEGEnc: Unable to write to program file.", errno));
        return false;
    }
    // A device or FIFO written directly cannot be read back for the offsets.
    if (st.settings.muxType == kMuxSvcd && !st.file.Direct())
        MuxComputeScanOffsets(st.file.TempPath(), st.fd, st.counts.iPictureSectors, st.settings.frameRateCode,
                              st.settings.pulldown != 0, st.settings.path);
    ReportUnderflows(st);
    HostLogInfo(Format("  %d packets written.", int(st.counts.sectors)).c_str());
    HostLogInfo(" ");
    HostLogInfo("Finished multiplexing");
    st.open = false;
    return MuxOutputCommit(st);
}

// Video bytes coded after the last unit (the sequence end code) travel with
// the last unit.
void AttachTrailingBytes(MuxStream& s)
{
    const uint64_t promised = s.queue.bytes + s.left;
    const uint64_t pending = BitWriterPending(*s.bits);
    if (pending <= promised)
        return;
    const uint32_t extra = static_cast<uint32_t>(pending - promised);
    if (MuxUnit* last = MuxQueueBack(s.queue)) {
        last->length += extra;
        s.queue.bytes += extra;
    } else if (s.haveUnit) {
        s.inHand.length += extra;
        s.left += extra;
    }
}

// While the encoders run, a stream lets the multiplex go on as long as it
// keeps more than a packet queued, so that packets are filled to their end
// from units already coded; or as long as its newest coded unit is due well
// after the next sector, so that nothing it codes later can be needed before
// then: a stream coded below its nominal rate (a still picture, black) does
// not hold the clock back while the other piles up.
bool StreamSupplied(const MuxState& st, const MuxStream& s)
{
    constexpr int64_t kLead = kMuxClock;  // one second
    return s.queue.bytes > uint64_t(s.packetSize) || s.lastStamp > ScrOfSector(st, st.counts.sectors) + kLead;
}

bool HasData(const MuxStream& s) { return s.haveUnit || s.queue.count > 0; }

int Abandon()
{
    MuxAbandon();
    return 0;
}

// The decoder buffer models and the I-picture list grow now and then: a
// failed allocation ends the part like a failed write.
int Guarded(int (*step)(MuxState&))
{
    try {
        return step(MuxContext());
    } catch (const std::bad_alloc&) {
        HostShowError("MPEGEnc: Unable to allocate memory for queue_buffer.");
        return Abandon();
    }
}

int Feed(MuxState& st)
{
    if (!st.ready)
        return 0;
    if (!st.open) {
        if (st.video.queue.count == 0 || st.audio.queue.count == 0)
            return 1;
        if (!OpenOutput(st))
            return Abandon();
    }
    while (StreamSupplied(st, st.video) && StreamSupplied(st, st.audio))
        if (!WriteNextPack(st))
            return Abandon();
    return 1;
}

// Writes every queued unit, the end sector and the scan offsets, and puts the
// file in place. `complete`: both encoders finished, so the bytes they coded
// after their last unit (the sequence end code) travel with it; otherwise a
// component failed and such bytes (a unit that was refused or never finished)
// stay out of the file.
int FlushQueued(MuxState& st, bool complete)
{
    if (!st.ready)
        return 0;
    if (complete) {
        AttachTrailingBytes(st.video);
        AttachTrailingBytes(st.audio);
    }
    if (!st.open) {
        if (st.video.queue.count == 0 && st.audio.queue.count == 0) {
            st.ready = false;  // nothing was coded: no file
            return complete ? 1 : 0;
        }
        if (!OpenOutput(st))
            return Abandon();
    }
    // Every unit is packed, both streams to their last byte.
    const int maxPadding = kMaxPaddingSeconds * st.sectorsPerSecond;
    int paddingRun = 0;
    while (HasData(st.video) || HasData(st.audio)) {
        const int32_t before = st.video.unitsTaken + st.audio.unitsTaken;
        const uint64_t pendingBefore = st.video.left + st.audio.left;
        if (!WriteNextPack(st))
            return Abandon();
        const bool moved =
            st.video.unitsTaken + st.audio.unitsTaken != before || st.video.left + st.audio.left != pendingBefore;
        paddingRun = moved ? 0 : paddingRun + 1;
        if (paddingRun > maxPadding) {
            HostShowError("MPEGEnc: The multiplexer cannot place the remaining data.");
            return Abandon();
        }
    }
    HostLogInfo(Format("Reached end of data at sector %d", int(st.counts.sectors)).c_str());
    if (!CloseOutput(st))
        return Abandon();
    st.ready = false;
    return 1;
}

int Flush(MuxState& st) { return FlushQueued(st, true); }
int FlushKept(MuxState& st) { return FlushQueued(st, false); }

}  // namespace

MuxState& MuxContext()
{
    static MuxState state;
    return state;
}

MuxSettings& MuxConfig() { return g_muxSettings; }

void MuxPreset(MuxSettings& s, MuxType type)
{
    const bool vcd = type == kMuxVcd;
    s.muxType = type;
    s.sectorsDelay = vcd ? 30 : 0;
    s.videoDelayMs = vcd ? 364 : 180;
    s.audioDelayMs = vcd ? 364 : 180;
    s.videoBufferKb = vcd ? 46 : 230;
    s.audioBufferKb = 4;
    s.vcdAudioPad = vcd ? 1 : 0;
    s.alignIPictures = vcd ? 0 : 1;
}

int MuxInit()
{
    MuxState& st = MuxContext();
    MuxAbandon();
    st.settings = g_muxSettings;
    st.mpeg2 = st.settings.muxType == kMuxSvcd;
    st.counts = MuxCounts{};
    st.bytesWritten = 0;
    ResetStream(st.video);
    ResetStream(st.audio);
    SetUpStreams(st);
    if (!SettingsUsable(st) || !DeriveRates(st))
        return 0;
    st.ready = true;
    return 1;
}

int MuxQueueVideoUnit(const VideoUnit& unit)
{
    const MuxUnit u{unit.length, unit.pictureType, unit.dts, unit.pts};
    return QueueUnit(MuxContext().video, u,
                     "Video unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Audio Bitrate.\n"
                     "Or decrease Video Bitrate.\n");
}

int MuxQueueAudioUnit(const AudioUnit& unit)
{
    const MuxUnit u{unit.length, 0, unit.pts, unit.pts};
    return QueueUnit(MuxContext().audio, u,
                     "Audio unit buffer full.\nCheck rate ctrl padd min and start.\nOr increase Video Bitrate.\n"
                     "Or decrease Audio Bitrate.\n");
}

void MuxAbandon()
{
    MuxState& st = MuxContext();
    if (st.open || st.fd >= 0 || st.file.Active()) {
        MuxOutputDiscard(st);
        st.bytesWritten = 0;  // nothing of the part stays
    }
    st.finished.Discard();
    st.open = false;
    st.ready = false;
}

PendingFile MuxTakeFinishedFile() { return std::move(MuxContext().finished); }

uint64_t MuxBytesWritten() { return MuxContext().bytesWritten; }

uint64_t MuxProjectedBytes(uint64_t extraBytes, int64_t extraTicks)
{
    const MuxState& st = MuxContext();
    if (!st.ready)
        return st.bytesWritten;
    const uint64_t payload = st.video.queue.bytes + st.video.left + st.audio.queue.bytes + st.audio.left + extraBytes;
    const uint64_t smallest = uint64_t(std::min(st.video.packetSize, st.audio.packetSize));
    const uint64_t bySize = (payload + smallest - 1) / smallest;
    const int64_t last = std::max(st.video.lastStamp, st.audio.lastStamp) + extraTicks;
    const int64_t now = ScrOfSector(st, st.counts.sectors);
    const uint64_t byTime = last > now ? uint64_t(std::ceil(double(last - now) / st.sectorTime)) : 0;
    const uint64_t headers = st.open ? uint64_t(st.systemHeadersLeft) : (st.settings.muxType == kMuxVcd ? 2 : 1);
    const uint64_t endSectors = 2;  // the end sector and a sector's rounding
    return st.bytesWritten + (std::max(bySize, byTime) + headers + endSectors) * kMuxSectorSize;
}

const MuxCounts& MuxStatistics() { return MuxContext().counts; }

int MuxFeed() { return Guarded(Feed); }

int MuxFlush() { return Guarded(Flush); }

int MuxFlushWhatWasQueued() { return Guarded(FlushKept); }
