// The MPEG writer: checks at the open, the settings of the three components,
// the per-picture rhythm (the first picture coded alone, then an anchor and
// its B-pictures every three pictures), the PCM FIFO that feeds the layer II
// encoder one frame of 1152 sample pairs at a time, the numbered parts, and
// the close that finishes both encoders before the multiplexer writes the
// rest.
#include "mpegenc/mpeg_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "engine/engine.h"
#include "mpegenc/audio/audio_enc.h"
#include "mpegenc/mux/mux.h"
#include "mpegenc/video/video_encoder.h"
#include "platform/cpu_features.h"
#include "platform/pending_file.h"

namespace {

constexpr size_t kPcmFifoValues = 100000;                  // 16-bit values the FIFO holds
constexpr int kAudioFrameValues = 2 * kAudioFrameSamples;  // one layer II frame of stereo
constexpr int kAudioSamplingRate = 44100;
constexpr double kFrameRateTolerance = 0.01;
// The rates a stream may have, by frame_rate_code 1..5: as a caller may give
// them and as they are exactly.
constexpr double kNominalRates[5] = {23.97, 24, 25, 29.97, 30};
constexpr double kExactRates[5] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30};
constexpr int kFilmRateCode = 1;
constexpr int64_t kPulldownFirstPts = 2 * 450450;  // two fields at 29.97 Hz
constexpr int kVcdRecommendedVbv = 20, kSvcdRecommendedVbv = 112;
// Pictures that may still be coded into a part closed after the next group:
// the two waiting in the encoder's ring and the three of the next group.
constexpr int kPicturesStillToCome = 5;

enum CpuKind : int32_t { kCpuMmx = 0, kCpu3dNow = 1, kCpuP4 = 2, kCpuSse = 3 };

struct MpegWriterState {
    bool open = false;
    bool failed = false;
    std::string basePath;
    std::string currentPath;
    int32_t partNumber = 1;
    int32_t overWrite = 0;
    int32_t frameLimit = 0;
    int32_t framesInPart = 0;
    int32_t framesTotal = 0;
    // PCM waiting for the audio encoder: values [pcmHead, pcmHead + pcmCount).
    std::vector<int16_t> pcm;
    size_t pcmHead = 0;
    size_t pcmCount = 0;
    bool videoReady = false, audioReady = false, muxReady = false;
    bool sinkRefused = false;       // the multiplexer refused a unit
    bool partKept = false;          // a failed part was closed with what it held
    int32_t picturesQueued = 0;     // pictures the multiplexer took in this part
    uint32_t largestVideoUnit = 0;  // bytes, over the whole output
    double pictureTicks = 0;        // one picture period, 27 MHz ticks
    int64_t audioStartTicks = 0;    // presentation time of the first audio frame
    AudioEncSettings audio;
    std::vector<std::string> protectedFiles;
    int32_t paddMin = 0, paddMax = 0, maxVideoKbps = 0;
    bool holdParts = false;
    std::vector<PendingFile> heldParts;  // completed parts under their temporary names
    PartsAtStart partsAtStart;           // what was at the parts' names at the open
    MpegWriterBufferCounts buffers;      // of the parts finished since the open
};

MpegWriterState g_writer;

// ---- checks of the open

bool Ask(const std::string& text, const char* caption)
{
    return HostMessageBox(HostActiveWindow(), text.c_str(), caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

// False when the part must not be written: a file the source is read from, a
// folder, a block device, a read-only file, or an existing file the user does
// not want replaced.
bool MayWritePart(const std::string& path)
{
    const std::string refusal = SourceFileRefusal(path, g_writer.protectedFiles);
    if (!refusal.empty()) {
        HostShowError("MPEGEnc: " + refusal);
        return false;
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        HostShowError("MPEGEnc: Unable to open program file " + path + ".");
        return false;
    }
    const std::string pathRefusal = OutputPathRefusal(path);
    if (!pathRefusal.empty()) {
        HostShowError("MPEGEnc: " + pathRefusal);
        return false;
    }
    // A file at a later part's name that was not there when the run began
    // is someone else's, made during the run: never replaced, asked or not.
    if (path != g_writer.basePath && !g_writer.basePath.empty() && OutputReplacesFile(path) &&
        !g_writer.partsAtStart.Unchanged(path)) {
        HostShowError("MPEGEnc: The output \"" + path + "\" appeared during the run; it was not replaced.");
        return false;
    }
    if (g_writer.overWrite == 0 && OutputReplacesFile(path) &&
        HostAsk(HostQuestion::kReplaceFile, path, path + " already exists\nOverwrite ?", "Select Output",
                MB_YESNO | MB_ICONQUESTION) != IDYES)
        return false;
    return true;
}

// frame_rate_code 1..5 of a rate within 0.01 of a nominal one, 0 for none.
int FrameRateCodeOf(double rate)
{
    for (int code = 1; code <= 5; ++code)
        if (std::fabs(rate - kNominalRates[code - 1]) < kFrameRateTolerance)
            return code;
    return 0;
}

// The CPU kind selects the encoder's routine set: 0 and 3 the processor's
// SIMD routines, 1 the set once written for 3DNow processors (here the same
// SIMD routines, which need SSE2), 2 a build for another processor. Any other
// value is refused rather than left without routines.
bool CpuKindUsable(int32_t kind)
{
    if (kind == kCpu3dNow && !CpuHas(kCpuSse2)) {
        HostShowError("MPEGEnc: No AMD with 3DNow support dettected");
        return false;
    }
    if (kind == kCpuP4) {
        HostShowError("MPEGEnc: Execute P4 release of Tolvex");
        return false;
    }
    if (kind != kCpuMmx && kind != kCpu3dNow && kind != kCpuSse) {
        char text[80];
        std::snprintf(text, sizeof text, "MPEGEnc: Invalid CPU kind %d (0, 1 or 3).", kind);
        HostShowError(text);
        return false;
    }
    return true;
}

bool ParametersUsable(const MpegWriterOptions& o, int* rateCode)
{
    if (o.chromaFormat != 1 && o.chromaFormat != 3) {
        HostShowError("MPEGEnc: Invalid chroma format (Only 444 or 420 allowed)");
        return false;
    }
    if (o.width <= 0 || o.height <= 0 || o.width % 16 || o.height % 16) {
        HostShowError("MPEGEnc: Invalid dimension (must be multiple of 16)");
        return false;
    }
    if (!CpuKindUsable(o.cpuKind))
        return false;
    *rateCode = FrameRateCodeOf(o.frameRate);
    if (*rateCode == 0) {
        HostShowError("MPEGEnc: Invalid frame rate.");
        return false;
    }
    if (o.type != kMpegWriterVcd && o.type != kMpegWriterSvcd && o.type != kMpegWriterSvcdNoPadding) {
        char text[80];
        std::snprintf(text, sizeof text, "MPEGEnc: Invalid MPEG stream type %d.", o.type);
        HostShowError(text);
        return false;
    }
    if (!std::isfinite(o.muxRateFactor) || o.muxRateFactor < 1.0) {
        char text[96];
        std::snprintf(text, sizeof text, "MPEGEnc: Invalid multiplexer rate factor %g (1 or more).", o.muxRateFactor);
        HostShowError(text);
        return false;
    }
    return true;
}

// Pulldown needs film at 23.976 and an MPEG-2 stream; otherwise it is turned
// off with a warning and the open goes on.
bool PulldownUsable(const MpegWriterOptions& o, int rateCode)
{
    if (!o.pulldown)
        return false;
    const char* reason = o.type == kMpegWriterVcd    ? "MPEGEnc: Pulldown 3:2 cannot be performed in an MPEG-1 stream."
                         : rateCode != kFilmRateCode ? "MPEGEnc: Pulldown 3:2 cannot be performed, check frame rate."
                                                     : nullptr;
    if (!reason)
        return true;
    HostMessageBox(HostActiveWindow(), reason, "Warning", MB_OK | MB_ICONWARNING);
    return false;
}

bool VbvAccepted(const MpegWriterOptions& o)
{
    const bool vcd = o.type == kMpegWriterVcd;
    const int recommended = vcd ? kVcdRecommendedVbv : kSvcdRecommendedVbv;
    if (o.vbvBufferSize == recommended)
        return true;
    char text[160];
    std::snprintf(text, sizeof text,
                  "%d is recommended for vbv buffer size when encoding %s.\nWatch out for vbv underflow ! Continue ?",
                  recommended, vcd ? "MPEG1 VCD" : "MPEG2 SVCD");
    return Ask(text, "Select Output");
}

// ---- the three components

int VideoUnitReady(void*, const VideoUnit& unit)
{
    g_writer.largestVideoUnit = std::max(g_writer.largestVideoUnit, unit.length);
    if (MuxQueueVideoUnit(unit)) {
        g_writer.picturesQueued++;
        return 1;
    }
    g_writer.sinkRefused = true;
    return 0;
}

int AudioUnitReady(void*, const AudioUnit& unit)
{
    if (MuxQueueAudioUnit(unit))
        return 1;
    g_writer.sinkRefused = true;
    return 0;
}

// The video comes from the multiplexer a sector at a time: the encoder's
// buffer model keeps two sectors of the video rate in hand.
double SectorSlackSeconds(const MpegWriterOptions& o) { return 2 * kMuxSectorSize * 8.0 / (o.videoKbps * 1000.0); }

// How long the decoder fills its buffer before the first picture: the
// format's delay, or longer where the first I-picture, even with its DC
// coefficients alone, cannot arrive within it at the video rate (a large
// picture at a low rate). The longer delay stays within the buffer and, in
// MPEG-2, within what the 16-bit vbv_delay of 90 kHz ticks can say. Audio
// and video start alike, so that they stay in step.
int StartDelayMs(const MpegWriterOptions& o, int formatMs)
{
    const double rate = o.videoKbps * 1000.0;
    double fill = MpegEncSmallestIntraBits(o.width, o.height) / rate;
    fill = std::min(fill, o.vbvBufferSize * 16384.0 / rate);
    // (less the millisecond the delay is rounded up by)
    if (o.type != kMpegWriterVcd)
        fill = std::min(fill, 65535.0 / 90000 - 0.001);
    return std::max(formatMs, static_cast<int>(std::ceil((fill + SectorSlackSeconds(o)) * 1000)));
}

void ConfigureVideo(const MpegWriterOptions& o, int rateCode, bool pulldown)
{
    MpegEncSettings& v = MpegEncConfig();
    const bool vcd = o.type == kMpegWriterVcd;
    MpegEncPreset(v, vcd ? EncStreamType::Vcd : EncStreamType::Svcd, o.width, o.height, kExactRates[rateCode - 1],
                  o.videoKbps * 1000.0, o.widescreen != 0);
    v.InputChromaFormat = o.chromaFormat;
    v.FrameLimit = o.frameLimit;
    v.SearchLevel = o.searchLevel;
    v.CpuKind = o.cpuKind;
    v.IdctKind = o.idctKind;
    v.FlatNonIntraMatrix = o.flatNonIntraMatrix;
    v.VbvBufferSize = o.vbvBufferSize;
    v.VbvDelay = 0;
    v.VbvDelayUnknown = vcd ? 1 : 0;
    // The multiplexer decodes the first picture this long after its first
    // sector, less the sectors in hand (and at least a tenth of a second).
    v.VbvStartDelay = std::max(0.1, MuxConfig().videoDelayMs / 1000.0 - SectorSlackSeconds(o));
    v.Pulldown = pulldown ? 1 : 0;
    v.TopFieldFirst = v.RepeatFirstField = 0;
    MpegEncSetUnitSink(VideoUnitReady, nullptr);
}

void ConfigureMux(const MpegWriterOptions& o, int rateCode, bool pulldown)
{
    MuxSettings& m = MuxConfig();
    MuxPreset(m, o.type == kMpegWriterVcd ? kMuxVcd : kMuxSvcd);
    m.rateFactor = o.muxRateFactor;
    m.videoDelayMs = StartDelayMs(o, m.videoDelayMs);
    m.audioDelayMs = StartDelayMs(o, m.audioDelayMs);
    m.videoBitRate = o.videoKbps * 1000.0;
    m.audioBitrateIndex = o.audioBitrateIndex;
    m.frameRateCode = rateCode;
    m.pulldown = pulldown ? 1 : 0;
    m.path = g_writer.currentPath;
    m.holdFile = g_writer.holdParts;
    m.partsAtStart = &g_writer.partsAtStart;
    m.video = &MpegEncBitWriter();
    m.audio = &AudioEncBitWriter();
}

void FreeBitWriters()
{
    BitWriterFree(MpegEncBitWriter());
    BitWriterFree(AudioEncBitWriter());
}

// Sets up the encoders and the multiplexer for a part; a component that fails
// releases the others.
bool StartComponents()
{
    MpegWriterState& w = g_writer;
    w.sinkRefused = false;
    w.picturesQueued = 0;
    w.pcmHead = w.pcmCount = 0;
    w.framesInPart = 0;
    MuxConfig().path = w.currentPath;
    w.videoReady = MpegEncInit() == 1;
    w.audioReady = w.videoReady && AudioEncInit(w.audio, {AudioUnitReady, nullptr, w.audioStartTicks}) == 1;
    w.muxReady = w.audioReady && MuxInit() == 1;
    if (w.muxReady)
        return true;
    if (w.videoReady)
        MpegEncFree();
    if (w.audioReady)
        AudioEncFinish();
    w.videoReady = w.audioReady = false;
    FreeBitWriters();
    return false;
}

// Ends a part that failed: the units the multiplexer holds (whole pictures
// and audio frames coded before the failure) are written as a complete file,
// put in place and named in a message; only the unfinished tail is lost.
// When nothing was queued or the writing fails, nothing is put in place.
// A run the user stopped (`keepQueued` false) puts nothing in place either:
// an existing file of that name stays as it was; nor does a run that holds
// its parts, which all go when one fails.
int EndWithFailure(bool keepQueued = true)
{
    MpegWriterState& w = g_writer;
    if (w.videoReady)
        MpegEncFree();
    if (w.audioReady)
        AudioEncFinish();
    w.partKept = keepQueued && !w.holdParts && w.muxReady && MuxFlushWhatWasQueued() == 1;
    if (w.partKept) {
        char text[64];
        std::snprintf(text, sizeof text, " keeps the %d pictures coded before the failure.", w.picturesQueued);
        HostShowError("MPEGEnc: The output stopped early; " + w.currentPath + text);
    }
    MuxAbandon();
    FreeBitWriters();
    w.videoReady = w.audioReady = w.muxReady = false;
    w.open = false;
    w.failed = true;
    return 0;
}

const int16_t* PcmFront() { return g_writer.pcm.data() + g_writer.pcmHead; }

void DropPcm(size_t values)
{
    g_writer.pcmHead += values;
    g_writer.pcmCount -= values;
    if (g_writer.pcmCount == 0)
        g_writer.pcmHead = 0;
}

// Codes one audio frame from every full frame of PCM the FIFO holds beyond
// one (the writer keeps at least one frame's worth back until the close).
bool EncodeWaitingAudio()
{
    MpegWriterState& w = g_writer;
    while (w.pcmCount > size_t(kAudioFrameValues) && w.audioReady) {
        w.audioReady = AudioEncFrame(PcmFront(), kAudioFrameValues) != 0;
        if (w.audioReady)
            DropPcm(kAudioFrameValues);
    }
    return w.audioReady;
}

bool AppendPcm(const int16_t* pcm, int count)
{
    MpegWriterState& w = g_writer;
    if (count <= 0)
        return true;
    if (w.pcmCount + size_t(count) > kPcmFifoValues) {
        HostShowError("MPEGEnc: Too much audio samples.");
        return false;
    }
    if (w.pcmHead + w.pcmCount + size_t(count) > w.pcm.size()) {
        std::memmove(w.pcm.data(), PcmFront(), w.pcmCount * sizeof(int16_t));
        w.pcmHead = 0;
    }
    std::memcpy(w.pcm.data() + w.pcmHead + w.pcmCount, pcm, size_t(count) * sizeof(int16_t));
    w.pcmCount += size_t(count);
    return true;
}

// Codes the pictures the writer's rhythm allows after picture `framesInPart`:
// the first alone, then three (an anchor and the B-pictures before it) after
// every third, pausing for the message pump and the stop flag between them.
bool EncodeWaitingPictures()
{
    MpegWriterState& w = g_writer;
    if (w.framesInPart == 0)
        return w.videoReady = MpegEncEncodeFrame() == 1;
    if (w.framesInPart % kEncAnchorDistance != 0)
        return true;
    for (int k = 0; k < kEncAnchorDistance; ++k) {
        if (!(w.videoReady = MpegEncEncodeFrame() == 1))
            return false;
        HostPumpMessages();
        if (Engine().MpegWriterStop)
            break;
    }
    return true;
}

// Finishes both encoders (every picture and every PCM value coded), then lets
// the multiplexer write everything and put the part in place.
bool FinishPart()
{
    MpegWriterState& w = g_writer;
    bool ok = !w.sinkRefused;
    if (w.videoReady) {
        const bool coded = MpegEncFinish() == 1;
        const MpegEncCounts video = MpegEncStatistics();
        w.buffers.oversizedPictures += video.oversizedPictures;
        w.buffers.vbvOverflows += video.vbvOverflows;
        w.buffers.vbvUnderflows += video.vbvUnderflows;
        w.videoReady = false;
        ok = ok && coded && !w.sinkRefused && !MpegEncBitWriter().full;
    }
    if (w.audioReady) {
        ok = ok && EncodeWaitingAudio();
        if (ok && w.pcmCount >= 2)
            ok = AudioEncFrame(PcmFront(), int(w.pcmCount)) != 0;
        ok = ok && AudioEncFlush() == 1;
        DropPcm(w.pcmCount);
        if (w.audioReady)
            AudioEncFinish();
        w.audioReady = false;
    }
    if (w.muxReady)
        ok = ok ? MuxFlush() == 1 : (MuxAbandon(), false);
    const MuxCounts& mux = MuxStatistics();
    w.buffers.videoUnderflows += mux.videoUnderflows;
    w.buffers.audioUnderflows += mux.audioUnderflows;
    w.buffers.videoQueueFull = w.buffers.videoQueueFull || mux.videoQueueFull;
    w.buffers.audioQueueFull = w.buffers.audioQueueFull || mux.audioQueueFull;
    w.muxReady = false;
    FreeBitWriters();
    if (ok && w.holdParts) {
        PendingFile part = MuxTakeFinishedFile();
        if (part.Active())
            w.heldParts.push_back(std::move(part));
    }
    return ok;
}

}  // namespace

int MpegWriterOpen(const MpegWriterOptions& o)
{
    MpegWriterState& w = g_writer;
    if (w.open) {
        HostShowError("MPEGEnc: An MPEG output is open already.");
        return 0;
    }
    w = MpegWriterState{};
    w.overWrite = o.overWrite;
    w.protectedFiles = o.protectedFiles;
    w.holdParts = o.holdParts;
    if (!MayWritePart(o.path))
        return 0;
    w.basePath = w.currentPath = o.path;
    if (o.partsAtStart)
        w.partsAtStart = *o.partsAtStart;
    else
        w.partsAtStart.Record([&](int n) { return std::vector<std::string>{MpegWriterPartPath(w.basePath, n)}; });
    int rateCode = 0;
    if (!ParametersUsable(o, &rateCode))
        return 0;
    const bool pulldown = PulldownUsable(o, rateCode);
    if (!VbvAccepted(o))
        return 0;

    w.frameLimit = o.frameLimit;
    w.paddMin = o.paddMin;
    w.paddMax = o.type == kMpegWriterSvcdNoPadding ? 0 : o.paddMax;
    if (o.type == kMpegWriterSvcdNoPadding)
        w.paddMin = 0;
    w.maxVideoKbps = o.maxVideoKbps;
    w.pictureTicks = double(kMuxClock) / kExactRates[rateCode - 1];
    w.audioStartTicks = pulldown ? kPulldownFirstPts : std::llround(w.pictureTicks);
    w.audio = AudioEncSettings{};
    w.audio.bitrateIndex = o.audioBitrateIndex;
    w.audio.samplingRate = kAudioSamplingRate;
    try {
        w.pcm.assign(kPcmFifoValues, 0);
    } catch (const std::bad_alloc&) {
        HostShowError("MPEGEnc: Could not allocate memory for audio buffers.");
        return 0;
    }
    ConfigureMux(o, rateCode, pulldown);
    ConfigureVideo(o, rateCode, pulldown);
    if (!StartComponents())
        return 0;
    w.open = true;
    return 1;
}

int MpegWriterWriteFrame(const QueuedFrame& frame, int, int, const int16_t* pcm, int count)
{
    MpegWriterState& w = g_writer;
    if (!w.open)
        return 0;
    // The limit counts the pictures after the first: FrameLimit + 1 are taken.
    if (w.framesTotal > w.frameLimit) {
        MpegWriterClose();
        return 0;
    }
    if (!frame.Y || !frame.U || !frame.V || count < 0 || (count > 0 && !pcm)) {
        HostShowError("MPEGEnc: A picture without its planes or PCM was handed to the writer.");
        return EndWithFailure();
    }
    if (!AppendPcm(pcm, count))
        return EndWithFailure();
    EncPicture picture;
    picture.Y = frame.Y;
    picture.U = frame.U;
    picture.V = frame.V;
    picture.Word1 = frame.AppWord1;
    picture.Word2 = frame.AppWord2;
    if (!MpegEncPutFrame(picture, w.framesTotal) || !EncodeWaitingPictures())
        return EndWithFailure();
    w.framesInPart++;
    w.framesTotal++;
    if (Engine().MpegWriterStop) {
        MpegWriterClose();
        return 0;
    }
    if (!EncodeWaitingAudio())
        return EndWithFailure();
    if (!(w.muxReady = MuxFeed() == 1))
        return EndWithFailure();
    return 1;
}

int MpegWriterClose()
{
    if (!g_writer.open)
        return 0;
    g_writer.open = false;
    return FinishPart() ? 1 : EndWithFailure();
}

void MpegWriterAbandon()
{
    if (g_writer.open)
        EndWithFailure(false);
    g_writer.heldParts.clear();
}

bool MpegWriterPutPartsInPlace(bool replace, std::string* error)
{
    const bool placed = CommitActive(g_writer.heldParts, replace, error);
    g_writer.heldParts.clear();
    return placed;
}

std::string MpegWriterPartPath(const std::string& output, int part)
{
    if (part <= 1)
        return output;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_%02d.mpg", part);
    return ReplaceFileExtension(output, suffix);
}

int MpegWriterNextFile()
{
    MpegWriterState& w = g_writer;
    if (!MpegWriterClose())
        return 0;
    w.partNumber++;
    w.currentPath = MpegWriterPartPath(w.basePath, w.partNumber);
    if (!MayWritePart(w.currentPath))
        return 0;
    if (!StartComponents()) {
        w.failed = true;
        return 0;
    }
    w.open = true;
    return 1;
}

double MpegWriterBytesWrittenMB() { return std::ldexp(double(MuxBytesWritten()), -20); }

double MpegWriterProjectedMB()
{
    const MpegWriterState& w = g_writer;
    if (!w.open)
        return MpegWriterBytesWrittenMB();
    const double audioPerPicture = w.pictureTicks / kMuxClock * AudioBitrateKbps(w.audio.bitrateIndex) * 125.0;
    // Units already queued are counted by the multiplexer; these are the bytes still to be coded.
    const uint64_t toCome = uint64_t(kPicturesStillToCome) * w.largestVideoUnit +
                            uint64_t(std::ceil((kPicturesStillToCome + 2) * audioPerPicture)) + w.pcmCount;
    const int64_t ticksToCome = std::llround((kPicturesStillToCome + 2) * w.pictureTicks);
    return std::ldexp(double(MuxProjectedBytes(toCome, ticksToCome)), -20);
}

const std::string& MpegWriterCurrentPath() { return g_writer.currentPath; }
int MpegWriterPartNumber() { return g_writer.partNumber; }
int MpegWriterFramesTotal() { return g_writer.framesTotal; }
bool MpegWriterIsOpen() { return g_writer.open; }
bool MpegWriterFailed() { return g_writer.failed; }
bool MpegWriterPartKept() { return g_writer.partKept; }
MpegWriterBufferCounts MpegWriterBufferStatistics()
{
    // A part that failed was not finished: its queue's overflow is still the multiplexer's.
    MpegWriterBufferCounts counts = g_writer.buffers;
    counts.videoQueueFull = counts.videoQueueFull || MuxStatistics().videoQueueFull;
    counts.audioQueueFull = counts.audioQueueFull || MuxStatistics().audioQueueFull;
    return counts;
}
