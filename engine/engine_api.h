// Entry points and process-wide fields that the engine's components share.
// Each component keeps its own state in one context struct in its own files;
// only what other components call or read is declared here.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Engine status word: 0 running; 1..49 a recoverable stream fault that ends
// only the current slice; 100 decode error, 101 end of input, 102 read error,
// each of which stops decoding.
constexpr int32_t kStatusRunning = 0;
constexpr int32_t kStatusSoftLimit = 50;
constexpr int32_t kStatusDecodeError = 100;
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
    int32_t EngineStatus = 0;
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

// Sets the status word. A soft fault (1..49) never overwrites a stop code
// (100+), and the end of the input never overwrites a decode or read error.
void EngineSetStatus(int32_t code);

// Input source: the next bytes of the open title; returns size, 0 at the end
// of the input, -1 after a read error.
int DvdInputRead(uint8_t* buffer, int size);

// What the input lost on its way through a damaged source. Sectors are those
// of the title set (the numbering of the IFO's cells) or, for stream files,
// 2048-byte sectors counted from the start of the first file. Damage is
// counted once the bytes up to it have been handed out by DvdInputRead, so a
// batch read ahead past the end of a conversion range does not count.
struct InputDamage {
    int64_t SkippedSectors = 0;       // sectors passed over: unreadable, or holding no pack where one belongs
    int32_t DamagedRuns = 0;          // separate runs of such sectors
    int64_t FirstSkippedSector = -1;  // the first of them; -1 when none
    int64_t EarlyEndSector = -1;      // the input ended here, before the end of the title; -1 when it did not
};
// Since the source was opened (EngineOpen), prepared again (EngineReinit) or
// positioned by the application (MPEG2Seek); the engine's own
// resynchronisations after read errors add to it.
InputDamage EngineInputDamage();

// AC-3 decoder. Ac3DecodeBuffer decodes every frame completed within the bytes
// and returns the PCM bytes written to Ac3Output() (interleaved s16 stereo,
// 6144 bytes per frame); Ac3SampleRate() is the rate of the frames decoded.
void Ac3Reset();
int Ac3DecodeBuffer(const uint8_t* data, int count, int* delayCheck);
const int16_t* Ac3Output();
int Ac3SampleRate();
// Mixing parameters that engine control sets from the Volume and Dolby
// settings (defaults 3.0 and 1): the output gain and the Dolby-compatible
// downmix of surround channels. Kept across Ac3Reset.
void Ac3SetMixing(double gain, int dolby);

// Demultiplexer: audio/video drift measurement, called by the audio decoders
// when they start a frame with their rate and the stereo samples they have
// produced so far in the current call.
void AudioDelayAdjust(int sampleRate, int heldSamples);

// Demultiplexer: measures the audio/video drift when an audio decoder starts
// a frame; heldSamples are the stereo samples the decoder has produced in the
// current call and not yet handed over.
void AudioDelayAdjust(int sampleRate, int heldSamples);

// MPEG audio layer I/II decoder. MpaDecodeBuffer decodes every frame completed
// within the bytes and returns the PCM bytes written to MpaOutput()
// (interleaved s16 stereo, 1536 bytes per layer I frame, 4608 per layer II
// frame; a frame that cannot be decoded gives its length of silence).
void MpaReset();
int MpaDecodeBuffer(const uint8_t* data, int length, int* sampleRate, int* first);
const int16_t* MpaOutput();
// Writes "%dHz %s" for the first valid header; returns 1, or 0 when none.
int MpaDescribe(char* text, std::size_t textSize, const uint8_t* data, int length);

// 48 to 44.1 kHz resampler (filter chosen by AudioOutputKind).
void ResamplerInit();
void ResamplerPush(int byteCount, const int16_t* samples);
void ResamplerFlush();

// Frame store: appends decoded 16-bit stereo PCM to the audio FIFO.
void AudioFifoPush(int byteCount, const int16_t* samples);

// Demultiplexer: called by the audio decoders when they start a frame with the
// frame's sample rate and the stereo samples they still hold; measures the
// audio/video offset and sets the pending correction.
void AudioDelayAdjust(int sampleRate, int heldSamples);

// Subpicture decoder: appends payload bytes of the chosen subpicture stream.
int SpuAddPacket(const uint8_t* data, int count);

// Engine control: the engine's public face for the application.
struct QueuedFrame;     // engine/frame_store.h
struct InputSettings;   // engine/settings.h

// Opens the title or stream files that `settings` names, with every option it
// holds; writes OutFrameRate, OutChromaFormat, OutWidth and OutHeight back.
// 1 when the title is open and positioned at its start.
int EngineOpen(InputSettings* settings);
// Prepares the input for a conversion run and allocates the pictures again.
int EngineReinit();
// The next frame (planes owned by the engine until the next call, seek or
// close) and the PCM due with it (interleaved s16, `pcmCount` values).
// Width and height are the frame's own coded size (QueuedFrame::Width and
// Height): a title may change its picture size. 0 when decoding has ended;
// the engine is then closed.
int EngineNextFrame(QueuedFrame* frame, int* width, int* height, const int16_t** pcm, int* pcmCount);
// The frame EngineNextFrame delivers next, for the preview, as it will be
// delivered (with its subtitle), and its size; 0 when none is queued.
int EngineCurrentFrame(QueuedFrame* frame, int* width, int* height);
int MPEG2Seek(uint32_t sector);
int EngineSeekLba(uint32_t sector, int report);
int EngineScanInput(int fileCount, const std::string* fileNames, int useAspi, int detect24Fps, int force24);
void EngineClose();
int EnginePositionSeconds(int* seconds);
int EngineAudioSamplesDue();
void EngineSetStreamMode(int mode);
int EngineGetStreamMode();
int EngineGetWidth();
int EngineGetHeight();
int EngineRateEquals(double rate);
// The rate and channel count of the PCM that EngineNextFrame hands out.
int EnginePcmRate();
int EnginePcmChannels();
