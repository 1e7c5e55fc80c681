// The layer II encoder's frame loop: settings check and frame parameters at
// init, then per frame the samples, slots and padding, filter bank, scale
// factors, psychoacoustic model, allocation, packing and the queued unit.
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/engine.h"
#include "mpegenc/audio/audio_internal.h"

// Runs the layer II encoder over one process-wide state. AudioEncInit checks the settings, sets up
// the bit writer and an aligned buffer block, fills the header and slot counts, then resets the
// filter bank, FFT and psychoacoustic tables; only then is `ready` set. Each AudioEncFrame copies
// one frame of samples, and CodeFrame runs the filter bank, scale factors, the chosen model per
// channel, transmission pattern, allocation and packing, then queues a byte-aligned unit with its
// presentation time. AudioEncFlush codes silent frames until the held-back samples are out, and
// AudioEncFinish frees the buffers and clears `ready` but keeps the writer.
AudioEncState& AudioEncContext()
{
    static AudioEncState state;
    return state;
}

BitWriter& AudioEncBitWriter() { return AudioEncContext().writer; }

namespace {

constexpr int64_t kTicksPerSecond = 27000000;  // system clock of the multiplex

// sampling_frequency code of a rate, -1 for a rate layer II cannot code.
int SamplingCode(int rate)
{
    switch (rate) {
    case 44100:
        return 0;
    case 48000:
        return 1;
    case 32000:
        return 2;
    default:
        return -1;
    }
}

// The settings a stream can be coded with; false after the message.
bool SettingsUsable(const AudioEncSettings& st, const AudioEncOutput& out)
{
    char text[160];
    // The rate is checked first with its own message; the later checks share one text buffer that
    // is shown once at the end.
    if (SamplingCode(st.samplingRate) < 0) {
        HostShowError("MPEGEnc: Unknown audio sampling rate");
        return false;
    }
    if (st.layer != 2) {
        std::snprintf(text, sizeof text, "MPEGEnc: Audio layer %d is not supported", st.layer);
    } else if (st.mode != kAudioModeStereo && st.mode != kAudioModeMono) {
        std::snprintf(text, sizeof text, "MPEGEnc: Audio mode %d is not supported", st.mode);
    } else if (st.bitrateIndex < 1 || st.bitrateIndex > 14) {
        std::snprintf(text, sizeof text, "MPEGEnc: Invalid audio bitrate index %d", st.bitrateIndex);
    } else if (!AudioBitrateAllowed(st.bitrateIndex, st.mode)) {
        std::snprintf(text, sizeof text, "MPEGEnc: Audio bitrate %d kbit/s is not allowed for %s audio",
                      AudioBitrateKbps(st.bitrateIndex), st.mode == kAudioModeMono ? "mono" : "stereo");
    } else if (st.psychoModel != 1 && st.psychoModel != 2) {
        std::snprintf(text, sizeof text, "MPEGEnc: Unknown psychoacoustic model %d", st.psychoModel);
    } else if (st.emphasis < 0 || st.emphasis > 3 || st.emphasis == 2) {
        std::snprintf(text, sizeof text, "MPEGEnc: Invalid audio emphasis %d", st.emphasis);
    } else if (out.queue == nullptr) {
        std::snprintf(text, sizeof text, "MPEGEnc: No audio unit queue");
    } else {
        return true;
    }
    HostShowError(text);
    return false;
}

// Clearing `ready` makes AudioEncFrame and AudioEncFlush return 0 until the next successful init.
void FreeBuffers(AudioEncState& s)
{
    if (s.buffers)
        HostAlignedFree(s.buffers);
    s.buffers = nullptr;
    s.ready = false;
}

void SetHeaderAndParams(AudioEncState& s)
{
    const AudioEncSettings& st = s.settings;
    AudioHeader& h = s.header;
    h.id = 1;
    h.layer = st.layer;
    h.errorProtection = st.errorProtection ? 1 : 0;
    h.bitrateIndex = st.bitrateIndex;
    h.samplingCode = SamplingCode(st.samplingRate);
    h.padding = 0;
    h.privateBit = st.privateBit ? 1 : 0;
    h.mode = st.mode;
    h.modeExtension = 0;
    h.copyright = st.copyright ? 1 : 0;
    h.original = st.original ? 1 : 0;
    h.emphasis = st.emphasis;

    AudioFrameParams& p = s.params;
    p.channels = st.mode == kAudioModeMono ? 1 : 2;
    const int kbps = AudioBitrateKbps(st.bitrateIndex);
    // The allocation table is chosen by the rate per channel, for example 112 for 224 kbit/s
    // stereo.
    p.tableIndex = AudioPickAllocTable(st.samplingRate, kbps / p.channels);
    p.table = &AudioAllocTableAt(p.tableIndex);
    p.sblimit = p.table->sblimit;
    p.jsbound = p.sblimit;

    // Bytes per frame: 1152 / 8 x bit rate / sampling rate = 144000 x kbit/s / rate.
    const int64_t numerator = int64_t{144000} * kbps;
    // Example at 44100 Hz and 224 kbit/s: the numerator is 32256000, so whole is 731 and fraction
    // is 18900. At 48000 Hz the division is exact (672) and fraction is 0.
    s.slots.whole = static_cast<int>(numerator / st.samplingRate);
    s.slots.fraction = static_cast<int>(numerator % st.samplingRate);
    // Starting at -fraction, NextPadding keeps lag within -samplingRate and 0.
    s.slots.lag = -s.slots.fraction;
}

bool AllocateBuffers(AudioEncState& s)
{
    void* block = HostAlignedAlloc(static_cast<int>(sizeof(AudioBuffers)));
    if (!block) {
        HostShowError("MPEGEnc: Could not allocate memory for audio buffers.");
        return false;
    }
    // The block is zeroed before placement new, so members without initialisers start at zero.
    std::memset(block, 0, sizeof(AudioBuffers));
    s.buffers = new (block) AudioBuffers;
    return true;
}

void ResetStages(AudioEncState& s)
{
    // This needs s.buffers and s.params, so it must run after AllocateBuffers and
    // SetHeaderAndParams.
    AudioBuffers& b = *s.buffers;
    AudioAnalysisMatrixInit(b);
    AudioFilterReset(s);
    AudioFftInit(b.fft);
    const int kbpsPerChannel = AudioBitrateKbps(s.settings.bitrateIndex) / s.params.channels;
    if (s.settings.psychoModel == 2) {
        Psy2TablesInit(b.psy2Tables, s.settings.samplingRate, kbpsPerChannel);
        Psy2Reset(b);
    } else {
        Psy1TablesInit(b.psy1Tables, s.settings.samplingRate, s.params.sblimit, kbpsPerChannel);
        Psy1Reset(b);
    }
    std::memset(s.scalefactor, 0, sizeof s.scalefactor);
    std::memset(s.scfsi, 0, sizeof s.scfsi);
    std::memset(s.allocation, 0, sizeof s.allocation);
    std::memset(s.smr, 0, sizeof s.smr);
}

// Padding of the next frame, keeping the average at the nominal bit rate
// (44.1 kHz only: the other rates have whole slots).
int NextPadding(AudioSlots& slots, int samplingRate)
{
    if (slots.fraction == 0)
        return 0;
    // With fraction 18900 the threshold is -25200. Lag then runs -18900, -37800, -12600, -31500,
    // -6300, -25200, 0, -18900, which pads 3 frames in 7, equal to 18900/44100.
    if (slots.lag <= slots.fraction - samplingRate) {
        slots.lag += samplingRate - slots.fraction;
        return 1;
    }
    slots.lag -= slots.fraction;
    return 0;
}

// The frame's samples per channel; single channel takes the mean of left
// and right. Missing values are silence.
void AudioEncReadFrame(AudioEncState& s, const int16_t* pcm, int values)
{
    const int pairs = values / 2;
    for (int i = 0; i < kAudioFrameSamples; i++) {
        // Example with 5 values: pairs is 2, so samples 0 and 1 take both sides, sample 2 takes
        // pcm[4] with a silent right, and the rest are silence.
        const double left = i < pairs || (i == pairs && values % 2) ? pcm[2 * i] : 0.0;
        const double right = i < pairs ? pcm[2 * i + 1] : 0.0;
        if (s.params.channels == 1) {
            s.pcm[0][i] = 0.5 * (left + right);
        } else {
            s.pcm[0][i] = left;
            s.pcm[1][i] = right;
        }
    }
}

// Ends the stream after a failure that leaves the bit writer unusable.
int StopWithError(AudioEncState& s, const char* text)
{
    HostShowError(text);
    // AudioEncFinish clears `ready`, so later frame calls return 0. The 0 returned here becomes
    // false in CodeFrame.
    AudioEncFinish();
    return 0;
}

// Codes the frame in s.pcm and queues its unit; false when the encoder stops.
bool CodeFrame(AudioEncState& s)
{
    if (s.writer.full)
        return StopWithError(s, "MPEGEnc: Could not bufferize audio data");
    // The time comes from the frame count before the increment, so the first frame gets startTicks
    // and rounding never builds up. At 44100 Hz each frame adds about 705306 ticks.
    const int64_t pts =
        s.output.startTicks + s.framesCoded * kAudioFrameSamples * kTicksPerSecond / s.settings.samplingRate;
    s.framesCoded++;
    s.header.padding = NextPadding(s.slots, s.settings.samplingRate);
    // For example, 731 slots give 5848 bits, or 5856 with padding.
    const int bitsAvailable = (s.slots.whole + s.header.padding) * 8;

    AudioFilterFrame(s);
    AudioScaleFactorCalc(s);
    for (int ch = 0; ch < s.params.channels; ch++) {
        if (s.settings.psychoModel == 2)
            PsychoModel2(s, ch);
        else
            PsychoModel1(s, ch);
    }
    AudioTransmissionPattern(s);
    const int bitsLeft = AudioBitAllocation(s, bitsAvailable);
    AudioWriteFrame(s, bitsLeft);
    if (s.writer.full)
        return StopWithError(s, "MPEGEnc: Could not bufferize audio data");

    // The frame's size is the growth of the writer's running bit count since the last frame.
    const uint64_t bits = s.writer.bitCount - s.bitsBefore;
    s.bitsBefore = s.writer.bitCount;
    if (bits % 8) {
        char line[96];
        std::snprintf(line, sizeof line, "   Sent %ld bits = %ld slots plus %ld\n", static_cast<long>(bits),
                      static_cast<long>(bits / 8), static_cast<long>(bits % 8));
        HostLogInfo(line);
        BitWriterAlign(s.writer);  // the unit must end on a byte
    }
    // The length rounds up over the alignment bits, so 5850 bits give 732 bytes.
    const AudioUnit unit = {static_cast<uint32_t>((bits + 7) / 8), pts};
    // A full queue returns 0, so AudioEncFrame returns 0 and the encoder stops.
    return s.output.queue(s.output.user, unit) != 0;
}

}  // namespace

int AudioEncInit(const AudioEncSettings& settings, const AudioEncOutput& output)
{
    AudioEncState& s = AudioEncContext();
    // The old buffers are freed and the counters cleared before the check, so a refused init
    // leaves the encoder not ready.
    FreeBuffers(s);
    s.framesCoded = 0;
    s.samplesTaken = 0;
    s.bitsBefore = 0;
    if (!SettingsUsable(settings, output))
        return 0;
    s.settings = settings;
    s.output = output;
    if (!BitWriterInit(s.writer))
        return 0;
    if (!AllocateBuffers(s))
        return 0;
    SetHeaderAndParams(s);
    ResetStages(s);
    s.ready = true;
    return 1;
}

int AudioEncFrame(const int16_t* pcm, int values)
{
    AudioEncState& s = AudioEncContext();
    // A single value is refused along with none.
    if (!s.ready || pcm == nullptr || values < 2)
        return 0;
    if (values > 2 * kAudioFrameSamples)
        values = 2 * kAudioFrameSamples;
    AudioEncReadFrame(s, pcm, values);
    // This counts samples per channel and rounds an odd count up, so 5 values count as 3.
    s.samplesTaken += (values + 1) / 2;
    return CodeFrame(s) ? values : 0;
}

int AudioEncFlush()
{
    AudioEncState& s = AudioEncContext();
    if (!s.ready)
        return 0;
    // With no input there is nothing in the filter bank, so no silent frame is coded.
    if (s.samplesTaken == 0)
        return 1;
    // s.pcm is zeroed once, since CodeFrame reads no new input. With 2000 samples and 2 frames,
    // 2304 is less than 2000 + 481, so one more frame is coded.
    std::memset(s.pcm, 0, sizeof s.pcm);
    while (s.framesCoded * kAudioFrameSamples < s.samplesTaken + kAudioCodecDelay)
        if (!CodeFrame(s))
            return 0;
    return 1;
}

int AudioEncFinish()
{
    AudioEncState& s = AudioEncContext();
    HostLogInfo("Audio encoding done.");
    FreeBuffers(s);
    return 1;
}
