#include "engine/demux/demux.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/ac3/ac3.h"
#include "engine/audio/mpa/mpa.h"
#include "engine/audio/resample/resampler.h"
#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/common/status.h"
#include "engine/disc/title.h"
#include "engine/input/dvd_input.h"
#include "engine/input/nav_pack.h"
#include "engine/output/frame_store.h"
#include "engine/subpicture/spu.h"

StreamBits g_streamBits;

namespace {

DemuxState g_demux;
StreamSourceFn g_source = DvdInputRead;
constexpr DemuxSinks kStageSinks = {
    Ac3Reset,      Ac3DecodeBuffer, Ac3Output, Ac3SampleRate,  // AC-3 decoder
    MpaReset,      MpaDecodeBuffer, MpaOutput, MpaDescribe,    // MPEG audio decoder
    ResamplerPush, AudioFifoPush,                              // 44.1 kHz output, or straight to the FIFO
    SpuAddPacket,                                              // subpicture decoder
};
DemuxSinks g_sinks = kStageSinks;

constexpr std::size_t kLpcmPacketBytes = 65536 + kLpcmMaxGroupBytes;  // one payload and a carried group
const int16_t kSilence[2048] = {};                                    // 4096 bytes of silent stereo samples

// The packet walk and the audio feeding stop at a stopping status or at the
// end of the input. The end alone does not set EngineStatus here: the video
// reader may still hold the last bytes of the stream, and it reports the end
// once they have been decoded.
bool Stopped() { return Engine().EngineStatus >= kStatusSoftLimit || g_streamBits.inputEnded; }

void StreamSkip(int32_t n)
{
    if (n > 0)
        g_streamBits.readPos += n;
}

// Hands the next `count` payload bytes to `use` in at most a few pieces (split
// at the buffer end), refilling between them.
template <typename Use> void ForEachPiece(int32_t count, Use use)
{
    StreamBits& s = g_streamBits;
    while (count > 0 && !Stopped()) {
        while (s.readPos >= kStreamBufferSize) {
            StreamRefill();
            if (Stopped())
                return;
        }
        const int32_t take = std::min(count, kStreamBufferSize - s.readPos);
        use(s.StreamBuffer + s.readPos, take);
        s.readPos += take;
        count -= take;
    }
    if (count > 0)
        StreamSkip(count);
}

TitleInfo* ScanTitle()
{
    TitleTable& table = EngineTitleTable();
    return table.Titles.empty() ? nullptr : &table.Titles[0];
}

// The scanned title's track for stream number n in the family of `coding`
// (codings are stored plus one during the scan): place n while it is free or
// holds that family, else a place after the eight numbered ones. -1 when every
// place is taken.
int ScanTrack(const TitleInfo& title, int n, int coding)
{
    const int family = AudioCodingFamily(coding - 1);
    auto fits = [&](std::size_t k) {
        return title.AudioNames[k].empty() ||
               (title.AudioStreams[k] == n && AudioCodingFamily(title.AudioCodings[k] - 1) == family);
    };
    if (fits(static_cast<std::size_t>(n)))
        return n;
    for (std::size_t k = kAudioStreamCount; k < title.AudioNames.size(); ++k)
        if (fits(k))
            return static_cast<int>(k);
    return -1;
}

// True when the scan has not yet named stream n of the family of `coding`.
bool ScanTrackUnnamed(int n, int coding)
{
    const TitleInfo* title = ScanTitle();
    if (!title || n < 0 || n >= kAudioStreamCount)
        return false;
    const int k = ScanTrack(*title, n, coding);
    return k >= 0 && title->AudioNames[static_cast<std::size_t>(k)].empty();
}

// Names stream n of the family of `coding` unless the scan named it already.
void NameAudio(int n, const char* text, int coding, int format = kAudioFormatUnknown)
{
    TitleInfo* title = ScanTitle();
    if (!ScanTrackUnnamed(n, coding))
        return;
    const auto k = static_cast<std::size_t>(ScanTrack(*title, n, coding));
    title->AudioNames[k] = text;
    title->AudioCodings[k] = coding;
    title->AudioStreams[k] = n;
    title->AudioFormats[k] = format;
}

int64_t SyncLimitBytes(int rate) { return int64_t(kSyncLimitSeconds) * rate * 4; }

void Push(int bytes, const int16_t* samples)
{
    const EngineShared& e = Engine();
    const bool kept48000 = e.AudioOutputKind == kAudioOutputUnset || e.AudioOutputKind == kAudioOutput48000;
    if (g_demux.StreamSampleRate == 48000 && !kept48000)
        g_sinks.resamplerPush(bytes, samples);
    else
        g_sinks.fifoPush(bytes, samples);
}

// Delivers decoded 16-bit stereo PCM after applying a pending correction
// (positive: silence first; negative: bytes dropped). Silence goes out in
// bounded chunks.
void Deliver(int bytes, const int16_t* samples, int64_t& pending, bool count)
{
    DemuxState& d = g_demux;
    if (pending > 0) {
        int64_t silence = pending & ~int64_t(3);
        pending = 0;
        while (silence > 0) {
            const int chunk = static_cast<int>(std::min<int64_t>(silence, sizeof kSilence));
            Push(chunk, kSilence);
            if (count)
                d.sync.delivered += chunk / 4;
            silence -= chunk;
        }
    } else if (pending < 0) {
        if (-pending > bytes) {
            pending += bytes;
            return;
        }
        samples += -pending / 2;
        bytes -= static_cast<int>(-pending);
        pending = 0;
    }
    if (bytes <= 0)
        return;
    Push(bytes, samples);
    if (count)
        d.sync.delivered += bytes / 4;
}

// Audio is being decoded (not scanned, not passed over for the start
// picture or a run without sound): a packet of the chosen track that cannot
// be parsed whole is damage to what the output holds.
bool DecodingAudio()
{
    const EngineShared& e = Engine();
    return e.AudioEnabled == 1 && e.StreamMode != EngineStreamMode::kScan;
}

void NoteDamagedAudioPacket()
{
    if (DecodingAudio())
        DvdInputNoteDamagedAudioPacket();
}

void NoteAudioStamp(bool stamped)
{
    DemuxState& d = g_demux;
    d.audioPtsInPacket = stamped ? 1 : 0;
    if (stamped)
        d.AudioPts = d.PacketPts;
}

// Whether an MPEG-2 PES header's data length holds the fields its flags
// announce. A header that claims less is damaged: the bytes of its fields
// would be taken for payload. PTS_DTS_flags '01' is forbidden.
bool PesHeaderDataFits(uint32_t flags, int32_t h)
{
    static const int32_t kStampBytes[4] = {0, -1, 5, 10};
    const int32_t stamps = kStampBytes[(flags >> 6) & 3];
    if (stamps < 0)
        return false;
    const int32_t needed = stamps + ((flags & 0x20) ? 6 : 0)  // ESCR
                           + ((flags & 0x10) ? 3 : 0)         // ES_rate
                           + ((flags & 0x08) ? 1 : 0)         // DSM trick mode
                           + ((flags & 0x04) ? 1 : 0)         // additional copy info
                           + ((flags & 0x02) ? 2 : 0)         // previous PES packet CRC
                           + ((flags & 0x01) ? 1 : 0);        // the extension's flags
    return h >= needed;
}

// Reads a PES time stamp at the read position.
TimeStamp ReadTimeStamp()
{
    uint8_t b[5];
    for (uint8_t& x : b)
        x = static_cast<uint8_t>(StreamReadByte());
    return TimeStampOfPes(b);
}

// The rest of an MPEG-2 PES header of `h` bytes: its time stamp, when the
// flags say it has one, into PacketPts (the first one of a run of the clock
// is also where a scanned title's clock counts from). Returns whether the
// packet was stamped.
bool ReadPesHeaderData(uint32_t flags, int32_t h)
{
    DemuxState& d = g_demux;
    if (flags < 0x80 || h < 5) {
        StreamSkip(h);
        return false;
    }
    d.PacketPts = ReadTimeStamp();
    if (!d.ScanTimeBase.Known())
        d.ScanTimeBase = d.PacketPts;
    StreamSkip(h - 5);
    return true;
}

void ExportAc3(const uint8_t* data, int count)
{
    DemuxState& d = g_demux;
    if (d.Ac3FileName.empty())
        return;
    if (!d.ac3File) {
        d.ac3File = std::fopen(d.Ac3FileName.c_str(), d.ac3FileCreated ? "ab" : "wb");
        if (!d.ac3File) {
            HostLogWarning(("Cannot write the AC3 file \"" + d.Ac3FileName + "\"").c_str());
            return;
        }
        d.ac3FileCreated = 1;
    }
    if (std::fwrite(data, 1, static_cast<std::size_t>(count), d.ac3File) != static_cast<std::size_t>(count))
        HostLogWarning(("Cannot write the AC3 file \"" + d.Ac3FileName + "\"").c_str());
}

// Decodes the payload left as AC-3; `seen` is shown each piece first.
template <typename Seen> void FeedAc3(Seen seen)
{
    DemuxState& d = g_demux;
    // The AC-3 mix holds its peaks at the limiter's ceiling: resampled to
    // 44.1 kHz they are kept there.
    ResamplerLimitTo(true);
    AudioDelayCheck check{AudioDelayAdjust, true};
    ForEachPiece(d.payloadRemaining, [&](const uint8_t* data, int count) {
        seen(data, count);
        const int droppedBefore = Ac3FramesDropped(), lostBefore = Ac3FramesLost();
        const int bytes = g_sinks.ac3Decode(data, count, &check);
        // Frames given as silence, and frames passed over behind a damaged
        // header, are damage the application reports.
        if (Ac3FramesDropped() > droppedBefore)
            DvdInputNoteDroppedAudio(Ac3FramesDropped() - droppedBefore);
        if (Ac3FramesLost() > lostBefore)
            DvdInputNoteLostAudio(Ac3FramesLost() - lostBefore);
        const int rate = g_sinks.ac3SampleRate();
        d.StreamSampleRate = rate > 0 ? rate : 48000;
        if (bytes > 0)
            Deliver(bytes, g_sinks.ac3Output(), d.sync.pending, true);
    });
    d.payloadRemaining = 0;
    d.lastPacket = DemuxPacketKind::kAudio;
}

void Ac3Packet(int n, int32_t payload, bool stamped)
{
    DemuxState& d = g_demux;
    const EngineShared& e = Engine();
    if (payload < 3) {
        StreamSkip(payload);
        return;
    }
    const uint32_t frameCount = StreamReadByte();
    const int32_t firstFrame = static_cast<int32_t>(StreamRead16()) - 1;  // where the first frame starting here begins
    payload -= 3;
    if (e.StreamMode == EngineStreamMode::kScan) {
        char text[32];
        std::snprintf(text, sizeof text, "[%02d] AC3 audio", n);
        NameAudio(n, text, kAudioDecodeAc3);
        StreamSkip(payload);
        return;
    }
    const bool chosen =
        n == e.AudioStream && (e.AudioDecodeKind == kAudioDecodeAc3 || e.AudioDecodeKind == kAudioDecodeAny);
    const bool exporting = e.AudioOutputKind == kAudioOutputAc3Export;
    if (!d.ac3Started[n] && e.AudioEnabled == 1 && chosen) {
        d.ac3Seen[n] = 1;
        if (!exporting) {
            g_sinks.ac3Reset();
            d.ac3Started[n] = 1;
        } else {
            // The export file starts at the first sync word; the search stays in this payload.
            uint32_t shift = 0;
            int32_t used = 0;
            while (used < payload && !Stopped()) {
                shift = ((shift << 8) | StreamReadByte()) & 0xFFFF;
                ++used;
                if (used >= 2 && shift == 0x0B77)
                    break;
            }
            if (shift != 0x0B77 || used < 2) {
                StreamSkip(payload - used);
                return;
            }
            static const uint8_t sync[2] = {0x0B, 0x77};
            ExportAc3(sync, 2);
            ForEachPiece(payload - used, ExportAc3);
            if (d.ac3File)
                std::fflush(d.ac3File);
            d.ac3Started[n] = 1;
            return;
        }
    }
    if (!d.ac3Started[n]) {
        StreamSkip(payload);
        return;
    }
    NoteAudioStamp(stamped);
    if (exporting) {
        ForEachPiece(payload, ExportAc3);
        if (d.ac3File)
            std::fflush(d.ac3File);
    } else {
        // Until the decoder has found a frame, a damaged header (its sync
        // word, rate or size code) is passed over by its search without a
        // word: the first frame the packet header places is looked at here.
        const bool look = frameCount > 0 && firstFrame >= 0 && firstFrame + 5 <= payload && Ac3FramesFound() == 0;
        uint8_t header[5] = {};
        int32_t at = 0;
        d.payloadRemaining = payload;
        FeedAc3([&](const uint8_t* data, int count) {
            for (int32_t k = std::max(firstFrame - at, 0); look && k < count && at + k < firstFrame + 5; ++k)
                header[at + k - firstFrame] = data[k];
            at += count;
        });
        // The frames starting in the packet are lost with it when the
        // decoder found none of them; else the damaged one.
        if (look && at >= firstFrame + 5 && !Ac3SyncInfoValid(header))
            DvdInputNoteLostAudio(Ac3FramesFound() == 0 ? frameCount : 1);
    }
}

// Converts the whole sample groups of `bytes` to 16-bit stereo in `out`:
// the upper 16 bits of each sample, a single channel on both sides. Returns
// the bytes used (a partial group is left).
int32_t LpcmToStereo(const uint8_t* bytes, int32_t count, const LpcmFormat& f, int16_t* out)
{
    const int32_t group = f.GroupBytes();
    int32_t used = 0;
    for (; used + group <= count; used += group) {
        const uint8_t* g = bytes + used;  // upper 16 bits of frame 0's channels, then frame 1's
        for (int frame = 0; frame < 2; ++frame) {
            const uint8_t* left = g + 2 * frame * f.channels;
            const uint8_t* right = f.channels > 1 ? left + 2 : left;
            *out++ = static_cast<int16_t>(left[0] << 8 | left[1]);
            *out++ = static_cast<int16_t>(right[0] << 8 | right[1]);
        }
    }
    return used;
}

// An LPCM format this engine does not decode: one visible message, then the
// stream is passed over.
void RefuseLpcm(int n, int format)
{
    DemuxState& d = g_demux;
    if (d.lpcmFormatWarned)
        return;
    d.lpcmFormatWarned = 1;
    char text[256];
    std::snprintf(text, sizeof text, "%s: the LPCM audio stream 0x%02X has %s and is not decoded.",
                  LangText(kLangErrorSection, kLangAudioNotSupported), 0xA0 + n, LpcmFormatProblem(format));
    HostShowError(text);
}

void LpcmPacket(int n, int32_t payload, bool stamped)
{
    DemuxState& d = g_demux;
    const EngineShared& e = Engine();
    const bool scanning = e.StreamMode == EngineStreamMode::kScan;
    if (payload < 6 || (!scanning && n != e.AudioStream)) {
        StreamSkip(payload);
        return;
    }
    const bool wanted =
        d.lpcmStarted ||
        (e.AudioEnabled == 1 && (e.AudioDecodeKind == kAudioDecodeLpcm || e.AudioDecodeKind == kAudioDecodeAny));
    if (!scanning && !wanted) {
        StreamSkip(payload);
        return;
    }
    uint8_t header[6];  // frame count, first access unit (2), emphasis/frame number, format, dynamic range
    for (uint8_t& b : header)
        b = static_cast<uint8_t>(StreamReadByte());
    payload -= 6;
    const int format = header[4];
    if (scanning) {
        char text[32];
        std::snprintf(text, sizeof text, "[%02d] LPCM audio", n);
        NameAudio(n, text, kAudioDecodeLpcm, format);
        StreamSkip(payload);
        return;
    }
    if (LpcmFormatProblem(format)) {
        // A stream of another layout is refused at open. The reserved sample
        // size, or a layout other than that of the packets decoded before,
        // is a damaged packet header: the packet's sound is missing, and the
        // damage line says so (the track itself is decoded).
        if (LpcmFormatOf(format).bits == 0 || d.lpcmStarted)
            NoteDamagedAudioPacket();
        else
            RefuseLpcm(n, format);
        StreamSkip(payload);
        return;
    }
    NoteAudioStamp(stamped);
    ResamplerLimitTo(false);
    if (!d.lpcmStarted) {
        d.StreamSampleRate = 48000;
        // Whole stereo samples of 4 bytes at 48 kHz from the start picture's stamp.
        const int64_t offset = stamped ? TicksFrom(d.VideoStartPts, d.PacketPts) * 48000 / 90000 * 4 : 0;
        const int64_t limit = SyncLimitBytes(48000);
        d.lpcmPending = std::clamp(offset, -limit, limit);
        d.lpcmCarryCount = 0;
        d.lpcmStarted = 1;
    }
    d.StreamSampleRate = 48000;
    if (format != d.lpcmFormat)
        d.lpcmCarryCount = 0;  // a group never spans two formats
    d.lpcmFormat = format;
    if (d.lpcmPacket.size() < kLpcmPacketBytes) {
        d.lpcmPacket.resize(kLpcmPacketBytes);
        d.lpcmPcm.resize(kLpcmPacketBytes);  // 16-bit stereo is at most twice the bytes of mono 16-bit
    }
    uint8_t* bytes = d.lpcmPacket.data();
    int32_t have = d.lpcmCarryCount;
    std::memcpy(bytes, d.lpcmCarry, static_cast<std::size_t>(have));
    ForEachPiece(payload, [&](const uint8_t* data, int count) {
        std::memcpy(bytes + have, data, static_cast<std::size_t>(count));
        have += count;
    });
    const LpcmFormat f = LpcmFormatOf(format);
    const int32_t used = LpcmToStereo(bytes, have, f, d.lpcmPcm.data());
    d.lpcmCarryCount = have - used;
    std::memcpy(d.lpcmCarry, bytes + used, static_cast<std::size_t>(d.lpcmCarryCount));
    const int32_t frames = used / f.GroupBytes() * 2;
    Deliver(frames * 4, d.lpcmPcm.data(), d.lpcmPending, false);
    d.lastPacket = DemuxPacketKind::kAudio;
}

void PrivateStream1()
{
    const EngineShared& e = Engine();
    const int32_t length = static_cast<int32_t>(StreamRead16());
    // A packet without room for its header and sub-stream id cannot be told
    // apart from the chosen track's: it counts as damage to the sound.
    if (length < 3) {
        NoteDamagedAudioPacket();
        StreamSkip(length);
        return;
    }
    const uint32_t first = StreamReadByte();
    const uint32_t flags = StreamReadByte();
    const int32_t h = static_cast<int32_t>(StreamReadByte());
    // No room for the header data and the sub-stream id, or header data too
    // short for its fields: where the sub-stream id lies is not known.
    if (h + 4 > length || ((first & 0xC0) == 0x80 && !PesHeaderDataFits(flags, h))) {
        NoteDamagedAudioPacket();
        StreamSkip(length - 3);
        return;
    }
    const bool stamped = ReadPesHeaderData(flags, h);
    const int sub = static_cast<int>(StreamReadByte());
    const int32_t payload = length - h - 4;
    if (sub >= 0x80 && sub <= 0x87) {
        Ac3Packet(sub - 0x80, payload, stamped);
    } else if (sub >= 0xA0 && sub <= 0xA7) {
        LpcmPacket(sub - 0xA0, payload, stamped);
    } else if (sub >= 0x20 && sub <= 0x3F) {
        const int s = sub - 0x20;
        if (e.StreamMode == EngineStreamMode::kScan) {
            TitleInfo* title = ScanTitle();
            if (title && title->SubpictureNames[static_cast<std::size_t>(s)].empty()) {
                char text[32];
                std::snprintf(text, sizeof text, "[%02d] subtitle", s);
                title->SubpictureNames[static_cast<std::size_t>(s)] = text;
            }
            StreamSkip(payload);
        } else if (e.SubpictureStream >= 0 && e.SubpictureStream == s) {
            ForEachPiece(payload, [](const uint8_t* data, int count) { g_sinks.spuAddPacket(data, count); });
        } else {
            StreamSkip(payload);
        }
    } else {
        StreamSkip(payload);  // DTS and other sub-streams are not decoded
    }
}

// Parses an MPEG-1 packet header after its first byte b: stuffing, STD buffer
// field, time stamps. Returns the header bytes read (b included); *valid is
// false when they fit no known form or run past the packet.
int32_t Mpeg1Header(uint32_t b, int32_t length, bool* valid, TimeStamp* stamp, bool* stamped)
{
    int32_t used = 1;
    int stuffing = 0;
    *valid = true;
    *stamped = false;
    while (b == 0xFF && used < length && stuffing++ < 16) {
        b = StreamReadByte();
        ++used;
    }
    if ((b & 0xC0) == 0x40 && used + 2 <= length) {
        StreamReadByte();
        b = StreamReadByte();
        used += 2;
    }
    if ((b & 0xE0) == 0x20 && used + 4 <= length) {
        uint8_t t[5] = {static_cast<uint8_t>(b), 0, 0, 0, 0};
        for (int i = 1; i < 5; ++i)
            t[i] = static_cast<uint8_t>(StreamReadByte());
        used += 4;
        *stamp = TimeStampOfPes(t);
        *stamped = true;
        if ((b & 0xF0) == 0x30) {  // a decoding time stamp follows
            if (used + 5 > length) {
                *valid = false;
            } else {
                StreamSkip(5);
                used += 5;
            }
        }
    } else if (b != 0x0F) {
        *valid = false;
    }
    return used;
}

void MpegAudioPacket(int m)
{
    DemuxState& d = g_demux;
    const EngineShared& e = Engine();
    const int32_t length = static_cast<int32_t>(StreamRead16());
    const bool chosen = m == e.AudioStream;
    if (length < 3) {
        if (chosen)
            NoteDamagedAudioPacket();
        StreamSkip(length);
        return;
    }
    const uint32_t b = StreamReadByte();
    int32_t header = 0;
    bool stamped = false;
    if ((b & 0xC0) == 0x80) {
        if (!chosen && e.StreamMode != EngineStreamMode::kScan) {
            StreamSkip(length - 1);
            return;
        }
        const uint32_t flags = StreamReadByte();
        const int32_t h = static_cast<int32_t>(StreamReadByte());
        if (3 + h > length || !PesHeaderDataFits(flags, h)) {
            if (chosen)
                NoteDamagedAudioPacket();
            StreamSkip(length - 3);
            return;
        }
        stamped = ReadPesHeaderData(flags, h);
        header = 3 + h;
    } else {
        TimeStamp ignored;
        bool valid = false;
        header = Mpeg1Header(b, length, &valid, &ignored, &stamped);
        stamped = false;  // MPEG-1 stamps are not kept, as for MPEG-1 video
        if (!valid || (!chosen && e.StreamMode != EngineStreamMode::kScan)) {
            // A header that fits no form, or another stream outside the scan
            // (which names every stream): skipped by the packet length.
            if (!valid && chosen)
                NoteDamagedAudioPacket();
            StreamSkip(length - header);
            return;
        }
    }
    const int32_t payload = length - header;
    if (e.StreamMode == EngineStreamMode::kScan) {
        if (ScanTrackUnnamed(m, kAudioDecodeMpeg1)) {
            d.payloadRemaining = payload;
            const std::vector<uint8_t> copy = StreamCopyPayload();
            char description[64];
            if (!copy.empty() &&
                g_sinks.mpaDescribe(description, sizeof description, copy.data(), static_cast<int>(copy.size())) == 1) {
                char text[96];
                std::snprintf(text, sizeof text, "[%02d] MPA (%s)", m, description);
                NameAudio(m, text, kAudioDecodeMpeg1);
            }
        } else {
            StreamSkip(payload);
        }
        return;
    }
    if (!d.mpaStarted[m] && e.AudioEnabled == 1 &&
        (e.AudioDecodeKind == kAudioDecodeMpeg1 || e.AudioDecodeKind == kAudioDecodeAny)) {
        g_sinks.mpaReset();
        d.mpaStarted[m] = 1;
    }
    if (!d.mpaStarted[m]) {
        StreamSkip(payload);
        return;
    }
    NoteAudioStamp(stamped);
    d.payloadRemaining = payload;
    StreamFeedMpa();
}

// A video packet of stream 0xE0: returns true when its payload is usable.
bool VideoPacket()
{
    DemuxState& d = g_demux;
    StreamBits& s = g_streamBits;
    const int64_t packetByte = s.bufferStart + s.readPos - 4;  // where its start code began
    const int32_t length = static_cast<int32_t>(StreamRead16());
    s.payloadEnd = s.readPos + length;
    if (length < 3) {
        StreamSkip(length);
        return false;
    }
    const uint32_t b = StreamReadByte();
    if ((b & 0xC0) == 0x80) {
        const uint32_t flags = StreamReadByte();
        const int32_t h = static_cast<int32_t>(StreamReadByte());
        if (3 + h > length) {
            StreamSkip(length - 3);
            return false;
        }
        if (!PesHeaderDataFits(flags, h)) {
            // Its payload cannot be told from its header's fields.
            DvdInputNoteVideoDamage();
            StreamSkip(length - 3);
            return false;
        }
        if (flags >= 0x80 && h >= 5) {
            d.VideoPts = ReadTimeStamp();
            d.VideoPtsByte = packetByte;
            if (Engine().AudioEnabled == 0)
                d.VideoStartPts = d.VideoPts;
            d.videoPtsSeen = 1;
            StreamSkip(h - 5);
        } else {
            StreamSkip(h);
        }
        return true;
    }
    bool valid = false, stamped = false;
    TimeStamp stamp;
    const int32_t used = Mpeg1Header(b, length, &valid, &stamp, &stamped);
    if (!valid) {
        StreamSkip(length - used);
        return false;
    }
    return true;
}

}  // namespace

DemuxState& Demux() { return g_demux; }

LpcmFormat LpcmFormatOf(int formatByte)
{
    static const int kBits[4] = {16, 20, 24, 0};
    static const int kRates[4] = {48000, 96000, 44100, 32000};
    return {kBits[(formatByte >> 6) & 3], kRates[(formatByte >> 4) & 3], (formatByte & 7) + 1};
}

const char* LpcmFormatProblem(int formatByte)
{
    const LpcmFormat f = LpcmFormatOf(formatByte);
    if (f.bits == 0)
        return "a reserved sample size";
    if (f.rate != 48000) {
        static const char* const kRateTexts[4] = {"", "a sample frequency of 96 kHz", "a sample frequency of 44.1 kHz",
                                                  "a sample frequency of 32 kHz"};
        return kRateTexts[(formatByte >> 4) & 3];
    }
    if (f.channels > 2)
        return "more than two channels";
    return nullptr;
}

void StreamSetSource(StreamSourceFn source) { g_source = source ? source : DvdInputRead; }

const DemuxSinks& DemuxStageSinks() { return kStageSinks; }

void DemuxSetSinks(const DemuxSinks& sinks) { g_sinks = sinks; }

void StreamRefill()
{
    StreamBits& s = g_streamBits;
    const int n = g_source(s.StreamBuffer, kStreamBufferSize);
    s.bufferFill = std::max(n, 0);
    if (n == 0) {
        s.inputEnded = 1;
    } else if (n < 0) {
        EngineSetStatus(kStatusReadError);
    } else if (n < kStreamBufferSize) {
        std::memset(s.StreamBuffer + n, 0, static_cast<std::size_t>(kStreamBufferSize - n));
    }
    s.readPos -= kStreamBufferSize;
    s.bufferStart += kStreamBufferSize;
    if (s.ProgramStreamFlag)
        s.payloadEnd -= kStreamBufferSize;
}

uint32_t StreamReadByte()
{
    StreamBits& s = g_streamBits;
    while (s.readPos >= kStreamBufferSize)
        StreamRefill();
    return s.StreamBuffer[s.readPos++];
}

uint32_t StreamRead16()
{
    const uint32_t high = StreamReadByte();
    return (high << 8) | StreamReadByte();
}

void StreamNextPacket()
{
    DemuxState& d = g_demux;
    StreamBits& s = g_streamBits;
    while (!Stopped()) {
        uint32_t code = StreamReadByte();
        for (int i = 0; i < 3; ++i)
            code = (code << 8) | StreamReadByte();
        // Bytes passed over other than zeros (the rest of a pack header is
        // read this way too: it is no packet).
        int32_t passedOver = 0;
        while ((code & 0xFFFFFF00) != 0x00000100 && !Stopped()) {
            passedOver += (code >> 24) != 0 ? 1 : 0;
            code = (code << 8) | StreamReadByte();
        }
        if (Stopped())
            break;
        if (passedOver > 0 && d.lastPacket == DemuxPacketKind::kAudio)
            NoteDamagedAudioPacket();
        else if (passedOver > 0 && d.lastPacket == DemuxPacketKind::kVideo)
            DvdInputNoteVideoDamage();
        d.lastPacket = DemuxPacketKind::kOther;
        if (code == 0x1BA) {
            StreamSkip(8);  // the rest of an MPEG-2 pack header is passed over by the code search
        } else if (code == 0x1BF) {
            const int32_t length = static_cast<int32_t>(StreamRead16());
            // A navigation packet: the data search information names the VOB and cell.
            uint8_t body[kNavPacketFieldBytes];
            const int32_t read = std::min<int32_t>(length, static_cast<int32_t>(kNavPacketFieldBytes));
            for (int32_t i = 0; i < read; ++i)
                body[i] = static_cast<uint8_t>(StreamReadByte());
            NavPack nav;
            if (ReadNavPacket(body, static_cast<std::size_t>(read), &nav) == NavPacket::kDsi) {
                d.NavVobId = nav.vobId;
                if (d.firstVobId == -1) {
                    d.firstVobId = d.NavVobId;
                } else if (d.NavVobId != d.firstVobId) {
                    // Time stamps start again with a new VOB: the scanned
                    // title's clock carries on from the last stamp, and the
                    // next stamp is where it counts from.
                    d.ScanTimeCarried += TicksFrom(d.ScanTimeBase, d.PacketPts);
                    d.ScanTimeBase = TimeStamp{};
                    d.firstVobId = d.NavVobId;
                }
                d.NavCellId = nav.cellId;
            }
            StreamSkip(length - read);
        } else if (code == 0x1BD) {
            PrivateStream1();
        } else if (code >= 0x1C0 && code <= 0x1C7) {
            MpegAudioPacket(static_cast<int>(code - 0x1C0));
        } else if (code == 0x1E0) {
            if (VideoPacket()) {
                d.lastPacket = DemuxPacketKind::kVideo;
                return;
            }
        } else if (code >= 0x1BB) {
            StreamSkip(static_cast<int32_t>(StreamRead16()));
        }
    }
    s.payloadEnd = std::min(s.payloadEnd, s.readPos);
}

void StreamResetPositions()
{
    StreamBits& s = g_streamBits;
    s.readPos = kStreamBufferSize;
    s.payloadEnd = kStreamBufferSize;
    s.bufferStart = -kStreamBufferSize;
    s.bufferFill = kStreamBufferSize;
    s.inputEnded = 0;
    g_demux.firstVobId = -1;
    g_demux.lastPacket = DemuxPacketKind::kOther;
    DemuxCloseExport();
}

bool StreamNextVideoRun(const uint8_t** begin, const uint8_t** end)
{
    StreamBits& s = g_streamBits;
    for (;;) {
        if (Stopped())
            return false;
        if (s.ProgramStreamFlag && s.readPos >= s.payloadEnd) {
            StreamNextPacket();
            continue;
        }
        // An elementary stream ends with the source's last byte: the zeros
        // filling the buffer after it are not the stream's, and the video
        // reader must see the end there to tell a cut last picture.
        if (!s.ProgramStreamFlag && s.readPos >= s.bufferFill)
            s.readPos = std::max(s.readPos, kStreamBufferSize);
        if (s.readPos >= kStreamBufferSize) {
            StreamRefill();
            continue;
        }
        const int32_t stop = s.ProgramStreamFlag ? std::min(s.payloadEnd, kStreamBufferSize) : s.bufferFill;
        *begin = s.StreamBuffer + s.readPos;
        *end = s.StreamBuffer + stop;
        s.readPos = stop;
        return true;
    }
}

std::vector<uint8_t> StreamCopyPayload()
{
    DemuxState& d = g_demux;
    std::vector<uint8_t> copy;
    if (d.payloadRemaining <= 0)
        return copy;
    copy.reserve(static_cast<std::size_t>(d.payloadRemaining));
    ForEachPiece(d.payloadRemaining,
                 [&](const uint8_t* data, int count) { copy.insert(copy.end(), data, data + count); });
    d.payloadRemaining = 0;
    return copy;
}

void StreamFeedMpa()
{
    DemuxState& d = g_demux;
    ResamplerLimitTo(false);
    AudioDelayCheck check{AudioDelayAdjust, true};
    ForEachPiece(d.payloadRemaining, [&](const uint8_t* data, int count) {
        int rate = 0;
        const int droppedBefore = MpaFramesDropped(), lostBefore = MpaFramesLost();
        const int bytes = g_sinks.mpaDecode(data, count, &rate, &check);
        // Frames given as silence, and frames passed over behind a damaged
        // header, are damage the application reports.
        if (MpaFramesDropped() > droppedBefore)
            DvdInputNoteDroppedAudio(MpaFramesDropped() - droppedBefore);
        if (MpaFramesLost() > lostBefore)
            DvdInputNoteLostAudio(MpaFramesLost() - lostBefore);
        if (rate > 0)
            d.StreamSampleRate = rate;
        if (bytes > 0)
            Deliver(bytes, g_sinks.mpaOutput(), d.sync.pending, true);
    });
    d.payloadRemaining = 0;
    d.lastPacket = DemuxPacketKind::kAudio;
}

void StreamFeedAc3()
{
    FeedAc3([](const uint8_t*, int) {});
}

void DemuxCloseExport()
{
    DemuxState& d = g_demux;
    if (d.ac3File)
        std::fclose(d.ac3File);
    d.ac3File = nullptr;
}

void DemuxClearStreams(bool newConversion)
{
    DemuxState& d = g_demux;
    DemuxCloseExport();
    std::fill(std::begin(d.ac3Seen), std::end(d.ac3Seen), 0);
    std::fill(std::begin(d.ac3Started), std::end(d.ac3Started), 0);
    std::fill(std::begin(d.mpaStarted), std::end(d.mpaStarted), 0);
    d.lpcmStarted = 0;
    d.lpcmPending = 0;
    d.lpcmCarryCount = 0;
    d.lpcmFormat = -1;
    d.sync = AudioSyncState{};
    d.PacketPts = d.VideoStartPts = d.VideoPts = TimeStamp{};
    d.AudioPts = TimeStamp{};
    d.audioPtsInPacket = 0;
    d.videoPtsSeen = 0;
    d.VideoPtsByte = -1;
    d.NavVobId = d.NavCellId = 0;
    d.payloadRemaining = 0;
    d.lastPacket = DemuxPacketKind::kOther;
    if (newConversion) {
        d.ScanTimeBase = TimeStamp{};
        d.ScanTimeCarried = 0;
        d.ac3FileCreated = 0;
        d.lpcmFormatWarned = 0;
    }
}

void AudioSyncArm(int pictureCount)
{
    DemuxState& d = g_demux;
    d.sync.armed = 1;
    d.sync.pictureCount = pictureCount;
    d.sync.videoPts = d.VideoPts;
    d.sync.videoPtsValid = d.videoPtsSeen;
}

void AudioDelayAdjust(int sampleRate, int heldSamples)
{
    DemuxState& d = g_demux;
    AudioSyncState& y = d.sync;
    if (!y.armed || sampleRate <= 0)
        return;
    if (!y.videoPtsValid) {
        y.armed = 0;  // no video time to measure against
        return;
    }
    if (!d.audioPtsInPacket)
        return;  // wait for a frame in a packet with its own stamp
    y.armed = 0;
    const int64_t c = TicksFrom(y.videoPts, d.AudioPts) * sampleRate / 90000;
    const double rate = Engine().StreamFrameRate > 0 ? Engine().StreamFrameRate : 25.0;
    const int64_t e = static_cast<int64_t>(double(y.pictureCount) * sampleRate / rate);
    const int64_t limit = int64_t(kSyncLimitSeconds) * sampleRate;
    // Where the frame starting now lands in the PCM delivered since the
    // arming picture: after what was delivered and what the decoder holds,
    // less what a correction still waiting will drop.
    const int64_t landing = y.delivered + heldSamples + (y.pending < 0 ? y.pending / 4 : 0);
    if (y.pictureCount == 0) {
        // The start: the PCM begins at the arming picture's time.
        y.pending = std::clamp(c - (y.delivered + heldSamples), -limit, limit) * 4;
    } else if (Engine().AVSynch && d.Mpeg2Flag) {
        const int64_t x = e + c - landing;
        const int32_t drift = static_cast<int32_t>(std::clamp<int64_t>(x, INT32_MIN / 2, INT32_MAX / 2));
        if (y.measurement == 0 || std::abs(drift) < std::abs(y.bestDrift))
            y.bestDrift = drift;
        if (++y.measurement >= kSyncMeasureRounds) {
            y.measurement = 0;
            // On top of a correction still waiting, which the measure counted.
            if (std::abs(y.bestDrift) > kSyncDriftThreshold)
                y.pending = std::clamp(y.pending / 4 + y.bestDrift, -limit, limit) * 4;
        }
    }
}

double DemuxScanSeconds()
{
    const DemuxState& d = g_demux;
    return static_cast<double>(d.ScanTimeCarried + TicksFrom(d.ScanTimeBase, d.PacketPts)) / kClockHz;
}

double EngineCellTimeBase()
{
    const DvdInputState& in = DvdInputContext();
    TitleTable& table = EngineTitleTable();
    if (in.titleIndex < 0 || in.titleIndex >= static_cast<int>(table.Titles.size()))
        return 0;
    const TitleInfo& title = table.Titles[static_cast<std::size_t>(in.titleIndex)];
    double seconds = 0;
    if (title.Scanned) {
        const int part = DvdInputCurrentPart();
        for (const CellEntry& cell : title.Cells) {
            if (int(cell.VobId) - 1 >= part)
                break;
            seconds += cell.PlaybackSeconds;
        }
    } else {
        for (const CellEntry& cell : title.Cells) {
            if (cell.VobId >= g_demux.NavVobId)
                break;
            seconds += cell.PlaybackSeconds;
        }
    }
    return seconds;
}
