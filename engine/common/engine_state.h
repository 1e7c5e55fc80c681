// The engine's shared record: the status word in which the stages report
// faults and the end of the input, the stop flags that the windows set, and
// the stream choices that engine control hands to the stages at open. One
// instance per process (Engine()).
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <atomic>
#include <cstdint>

#include "engine/common/settings.h"

// Values of the status word. 0 runs; 1..49 is a recoverable fault that ends
// only the current slice (engine/common/status.h names them); 50 and above
// stop decoding.
constexpr int32_t kStatusRunning = 0;
constexpr int32_t kStatusSoftLimit = 50;
constexpr int32_t kStatusDecodeError = 100;  // no picture header found, frame queue full, decoder not ready
constexpr int32_t kStatusEndOfInput = 101;
constexpr int32_t kStatusReadError = 102;

// A flag that one thread sets (the window's Stop button) while another polls
// it (the conversion worker): an atomic, so that the write is seen and the
// access is no data race. Copying one (the whole-state resets of tests)
// copies its value.
struct StopFlag : std::atomic<int32_t> {
    StopFlag() noexcept : std::atomic<int32_t>(0) {}
    StopFlag(const StopFlag& other) noexcept : std::atomic<int32_t>(other.load()) {}
    StopFlag& operator=(const StopFlag& other) noexcept
    {
        store(other.load());
        return *this;
    }
    using std::atomic<int32_t>::operator=;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// What the engine decodes and what EngineNextFrame waits for
// (EngineSetStreamMode).
enum class EngineStreamMode : int32_t {
    kNone = 0,           // no mode chosen yet: pictures, with whatever audio comes
    kVideoAndAudio = 1,  // a frame and the PCM due with it
    kVideoOnly = 2,      // pictures only; audio is not decoded
    kAudioOnly = 3,      // PCM only; pictures are parsed but not decoded
    kScan = 4,           // EngineScanInput: streams are named, nothing is decoded
};

// Values of AudioOutputKind: the setting _48To44KHz plus one, so any number
// may come. 1, 2 and 4 take 48000 Hz audio to 44100 Hz through the
// resampler's short, medium and long filter; 3 writes the AC-3 stream to a
// file (other codings go through the third filter); 5 and above, and 0
// before the first open, keep 48000 Hz.
constexpr int32_t kAudioOutputUnset = 0;
constexpr int32_t kAudioOutputFilterShort = 1;
constexpr int32_t kAudioOutputFilterMedium = 2;
constexpr int32_t kAudioOutputAc3Export = 3;
constexpr int32_t kAudioOutputFilterLong = 4;
constexpr int32_t kAudioOutput48000 = 5;

// Values of AudioDecodeKind: the chosen track's coding (kAudioCoding...,
// engine/common/settings.h) plus one, so that kAudioDecodeAny lets the first
// stream of any family start. The scan names the streams it finds with these
// values too.
constexpr int32_t AudioDecodeKindOf(int32_t coding) { return coding + 1; }
constexpr int32_t kAudioDecodeAny = 0;
constexpr int32_t kAudioDecodeAc3 = AudioDecodeKindOf(kAudioCodingAc3);
constexpr int32_t kAudioDecodeMpeg1 = AudioDecodeKindOf(kAudioCodingMpeg1);
constexpr int32_t kAudioDecodeMpeg2Ext = AudioDecodeKindOf(kAudioCodingMpeg2Ext);
constexpr int32_t kAudioDecodeLpcm = AudioDecodeKindOf(kAudioCodingLpcm);

// Values of IdctChoice: the video decoder's prediction and inverse transform.
constexpr int32_t kIdctAp922 = 1;             // AP-922 integer transform, exact prediction
constexpr int32_t kIdctAp922ByteAverage = 2;  // the same, predictions averaged byte by byte; YUY2's
                                              // vertical chroma average rounds
constexpr int32_t kIdctFastDouble = 3;        // double precision with Chen-Wang butterflies
constexpr int32_t kIdctReference = 4;         // direct double-precision transform

// Fields that engine control sets and the demultiplexer and decoders read.
struct EngineShared {
    int32_t EngineStatus = kStatusRunning;
    int32_t AudioEnabled = 1;                     // 0 while looking for the start picture
    int32_t AudioOutputKind = kAudioOutputUnset;  // kAudioOutput... above
    int32_t AudioDecodeKind = kAudioDecodeAny;    // kAudioDecode... above: the audio stream that may start decoding
    EngineStreamMode StreamMode = EngineStreamMode::kNone;
    int32_t AudioStream = 0;        // chosen audio stream number 0..7
    int32_t SubpictureStream = -1;  // chosen subpicture stream 0..31, -1 none
    int32_t AVSynch = 0;
    double StreamFrameRate = 25.0;
    // Prediction and inverse transform of the video decoder, kIdct... above
    // (set by EngineOpen; the decoder takes any other value as kIdctAp922 and
    // stores that).
    int32_t IdctChoice = kIdctAp922;
    // Stop flags polled by long loops; set by the Stop button from another thread.
    StopFlag DecoderStop;
    StopFlag InputStop;
    StopFlag MpegWriterStop;
    StopFlag AviWriterStop;
};
EngineShared& Engine();
