// The program-stream demultiplexer: walks packs and PES packets between the
// video payloads that the bit reader serves, decodes the chosen audio stream on
// the spot, passes the chosen subpicture stream on, follows the navigation
// packets and keeps the time stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/audio_delay_check.h"
#include "engine/demux/bitstream.h"
#include "engine/input/time_stamp.h"

constexpr int kAudioStreamCount = 8;
constexpr int kSyncMeasureRounds = 4;
constexpr int kSyncDriftThreshold = 1500;  // stereo samples
constexpr int kSyncLimitSeconds = 5;       // largest correction applied at once

// DVD LPCM: sample groups of two frames; at most 8 channels of 24 bits.
constexpr int kLpcmMaxGroupBytes = 2 * 8 * 3;

// The sample layout that an LPCM format byte (audio attributes of a title
// set, or an LPCM packet header) gives: quantisation in bits 7-6, sample
// frequency in bits 5-4, channels minus 1 in bits 2-0.
struct LpcmFormat {
    int bits = 0;      // 16, 20 or 24; 0 for the reserved code
    int rate = 0;      // 48000 or 96000 (44100 and 32000 in other streams)
    int channels = 0;  // 1 to 8
    int GroupBytes() const { return 2 * channels * bits / 8; }
};
LpcmFormat LpcmFormatOf(int formatByte);
// Null when the engine decodes LPCM of this format (16, 20 or 24 bits at
// 48 kHz, one or two channels, delivered as 16-bit stereo); otherwise why
// not, for a message.
const char* LpcmFormatProblem(int formatByte);

struct AudioSyncState {
    int32_t armed = 0;
    int32_t pictureCount = 0;  // the arming I picture's place in display order since the start or seek
    TimeStamp videoPts;        // VideoPts at arming
    int32_t videoPtsValid = 0;
    int64_t pending = 0;      // bytes: positive silence to insert, negative bytes to drop
    int32_t bestDrift = 0;    // stereo samples, this measuring round
    int32_t measurement = 0;  // 0..3
    int64_t delivered = 0;    // stereo samples delivered so far
};

enum class DemuxPacketKind { kOther, kVideo, kAudio };

struct DemuxState {
    // Navigation.
    uint16_t NavVobId = 0;
    uint16_t NavCellId = 0;
    int32_t firstVobId = -1;
    // Time stamps: the last packet's, the last video packet's, and that of
    // the video packet that decoding started from.
    TimeStamp PacketPts;
    TimeStamp VideoPts;
    TimeStamp VideoStartPts;
    int32_t videoPtsSeen = 0;
    int64_t VideoPtsByte = -1;  // the input's byte (StreamBits::bufferStart's count) where VideoPts's packet starts
    // A scanned title's clock: it counts from ScanTimeBase (the first stamp
    // since the conversion started, or since the VOB changed) after
    // ScanTimeCarried ticks of the VOBs before.
    TimeStamp ScanTimeBase;
    int64_t ScanTimeCarried = 0;
    // The chosen audio stream's own stamp, and whether the packet being decoded carried one.
    TimeStamp AudioPts;
    int32_t audioPtsInPacket = 0;
    // Current packet.
    int32_t payloadRemaining = 0;
    int32_t headerLength = 0;
    // What the packet just read carried, when its bytes went to a decoder: a
    // start code follows it at once, so bytes to pass over before the next
    // one mean that its length cannot be right (it ended early, or took in
    // bytes of what follows).
    DemuxPacketKind lastPacket = DemuxPacketKind::kOther;
    // Per audio stream.
    uint8_t ac3Seen[kAudioStreamCount] = {};
    uint8_t ac3Started[kAudioStreamCount] = {};
    uint8_t mpaStarted[kAudioStreamCount] = {};
    // AC-3 export.
    std::string Ac3FileName;
    FILE* ac3File = nullptr;
    int32_t ac3FileCreated = 0;  // truncated once per conversion, appended to afterwards
    // LPCM.
    int32_t lpcmStarted = 0;
    int64_t lpcmPending = 0;
    int32_t lpcmFormat = -1;                     // format byte of the carried bytes
    uint8_t lpcmCarry[kLpcmMaxGroupBytes] = {};  // a sample group split between packets
    int32_t lpcmCarryCount = 0;
    int32_t lpcmFormatWarned = 0;
    std::vector<uint8_t> lpcmPacket;  // one packet's LPCM bytes with the carried group
    std::vector<int16_t> lpcmPcm;     // the same as 16-bit stereo
    AudioSyncState sync;
    int32_t StreamSampleRate = 48000;
    int32_t Mpeg2Flag = 0;  // video is MPEG-2 (the picture decoder sets it)
};

DemuxState& Demux();

// Where StreamRefill takes its bytes (DvdInputRead by default).
using StreamSourceFn = int (*)(uint8_t* buffer, int size);
void StreamSetSource(StreamSourceFn source);

// Where the demultiplexer hands what it takes out of the packets: the audio
// decoders, the 48 to 44.1 kHz resampler, the frame store's audio FIFO and
// the subpicture decoder. The engine's own stages unless another set is
// installed: tests and benchmarks install theirs to watch or time the
// demultiplexer alone. Every entry is set.
struct DemuxSinks {
    void (*ac3Reset)();
    int (*ac3Decode)(const uint8_t* data, int count, AudioDelayCheck* check);
    const int16_t* (*ac3Output)();
    int (*ac3SampleRate)();
    void (*mpaReset)();
    int (*mpaDecode)(const uint8_t* data, int length, int* sampleRate, AudioDelayCheck* check);
    const int16_t* (*mpaOutput)();
    int (*mpaDescribe)(char* text, std::size_t textSize, const uint8_t* data, int length);
    void (*resamplerPush)(int byteCount, const int16_t* samples);
    void (*fifoPush)(int byteCount, const int16_t* samples);
    int (*spuAddPacket)(const uint8_t* data, int count);
};
// The engine's own stages.
const DemuxSinks& DemuxStageSinks();
void DemuxSetSinks(const DemuxSinks& sinks);

// Clears the per-stream flags, LPCM state, sync state, time stamps and
// navigation ids (at open and seek). A new conversion also clears the scan
// clock and lets the AC-3 export file be created afresh.
void DemuxClearStreams(bool newConversion);
// Closes the AC-3 export file (end of a conversion).
void DemuxCloseExport();
// Arms the audio/video drift measurement at an I picture.
void AudioSyncArm(int pictureCount);
// Measures the audio/video drift when an audio decoder starts a frame with
// the frame's sample rate and the stereo samples the decoder has produced in
// the current call and not yet handed over; sets the pending correction.
void AudioDelayAdjust(int sampleRate, int heldSamples);

std::vector<uint8_t> StreamCopyPayload();
void StreamFeedMpa();
void StreamFeedAc3();
double EngineCellTimeBase();
// Seconds of a scanned title at the last packet's stamp, by its clock.
double DemuxScanSeconds();
