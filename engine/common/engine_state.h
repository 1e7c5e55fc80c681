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

// Fields that engine control sets and the demultiplexer and decoders read.
struct EngineShared {
    int32_t EngineStatus = kStatusRunning;
    int32_t AudioEnabled = 1;      // 0 while looking for the start picture
    int32_t AudioOutputKind = 0;   // 1, 2, 4: 44100 Hz through the resampler; 3: AC-3 export; 5+: 48000 Hz
    int32_t AudioDecodeKind = 0;   // coding of the chosen audio stream that may start decoding
    int32_t StreamMode = 0;        // 4: scan mode
    int32_t AudioStream = 0;       // chosen audio stream number 0..7
    int32_t SubpictureStream = -1; // chosen subpicture stream 0..31, -1 none
    int32_t AVSynch = 0;
    double StreamFrameRate = 25.0;
    // Prediction and inverse transform of the video decoder, 1..4 (set by
    // EngineOpen; the decoder takes any other value as 1 and stores that).
    int32_t IdctChoice = 1;
    // Stop flags polled by long loops; set by the Stop button from another thread.
    StopFlag DecoderStop;
    StopFlag InputStop;
    StopFlag MpegWriterStop;
    StopFlag AviWriterStop;
};
EngineShared& Engine();
