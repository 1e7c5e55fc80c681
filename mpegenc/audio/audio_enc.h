// MPEG-1 audio layer II encoder (ISO/IEC 11172-3) of the built-in MPEG path.
//
// The MPEG writer hands it interleaved 16-bit stereo PCM one frame of 1152
// sample pairs at a time; every call codes one layer II frame into the
// encoder's own BitWriter and queues one AudioUnit (length and presentation
// time) for the multiplexer, which then takes that many bytes from
// AudioEncBitWriter(). Stereo and single-channel streams at 32, 44.1 and
// 48 kHz, 32 to 384 kbit/s, psychoacoustic model 1 or 2, optional CRC.
//
// Stages, one file each (all in mpegenc/audio/):
//   audio_enc.cpp          settings check, frame parameters, the frame loop,
//                          slots and padding, presentation times, queueing
//   audio_tables.cpp       bit rates, allocation tables, quantiser classes,
//                          scale factors, SNR per class
//   audio_window.cpp       the analysis window
//   audio_filterbank.cpp   polyphase analysis filter bank
//   audio_scalefactor.cpp  scale factors and their selection information
//   audio_fft.cpp          1024-point FFT of the psychoacoustic models
//   audio_psy2_tables.cpp  model 2 tables: window, partitions, spreading,
//                          threshold in quiet
//   audio_psy2.cpp         psychoacoustic model 2
//   audio_psy1.cpp         psychoacoustic model 1
//   audio_bitalloc.cpp     bit allocation by smallest mask-to-noise ratio
//   audio_pack.cpp         quantisation, frame packing, CRC
//
// Plain procedural code over one process-wide context (AudioEncContext in
// audio_internal.h), run on the conversion worker's thread. Errors go to
// the host services; nothing here exits or prints.
#pragma once

#include <cstdint>

#include "mpegenc/common/bit_writer.h"

// Header mode values (ISO/IEC 11172-3 mode field). Joint stereo and dual
// channel have no coding path here and are refused at init.
enum AudioMode : int32_t {
    kAudioModeStereo = 0,
    kAudioModeJointStereo = 1,
    kAudioModeDualChannel = 2,
    kAudioModeMono = 3,  // single channel: the left and right input are mixed
};

// The encoder's settings record; the MPEG writer fills it at open.
struct AudioEncSettings {
    int32_t mode = kAudioModeStereo;  // kAudioModeStereo or kAudioModeMono
    int32_t layer = 2;                // only layer II is coded
    int32_t bitrateIndex = 11;        // 1..14 of the layer II table (11 = 224 kbit/s)
    int32_t psychoModel = 2;          // psychoacoustic model 1 or 2
    int32_t emphasis = 0;             // 0 none, 1 50/15 us, 3 CCITT J.17 (2 is reserved)
    int32_t privateBit = 0;
    int32_t errorProtection = 0;  // 1: a CRC-16 follows every header
    int32_t copyright = 0;
    int32_t original = 0;
    int32_t samplingRate = 44100;  // 32000, 44100 or 48000 Hz: the engine's output rate
};

// One coded frame, queued for the multiplexer: its bytes are the next
// `length` bytes of AudioEncBitWriter().
struct AudioUnit {
    uint32_t length;  // bytes
    int64_t pts;      // presentation time in 27 MHz ticks
};

// Where the units go. The multiplexer's queue returns 0 when it is full,
// which stops the encoder.
using AudioUnitQueueFn = int (*)(void* user, const AudioUnit& unit);

struct AudioEncOutput {
    AudioUnitQueueFn queue = nullptr;  // required
    void* user = nullptr;
    // Presentation time of the first frame in 27 MHz ticks; the MPEG writer
    // passes one picture period (27000000 / frame rate), the time of the
    // first picture's audio.
    int64_t startTicks = 0;
};

// Samples the filter bank holds back: decoded audio lags the input by this
// many samples (analysis plus synthesis delay of the standard's bank).
constexpr int kAudioCodecDelay = 481;
constexpr int kAudioFrameSamples = 1152;  // per channel and frame

// Checks the settings, sets up the bit writer, buffers, header and slot
// values. 1 ready; 0 after a message through HostShowError (unknown sampling
// rate, refused bit rate or mode, memory).
int AudioEncInit(const AudioEncSettings& settings, const AudioEncOutput& output);

// Codes one frame from `values` interleaved stereo 16-bit values (left
// first, at most 2 x 1152). Fewer values are the end of the input: the rest
// of the frame is silence. Returns the values read, or 0 when the encoder
// stops (no values, not initialised, bit writer full, queue refused).
int AudioEncFrame(const int16_t* pcm, int values);

// Codes the silent frames that carry the last input samples out of the
// filter bank, so that a decoder plays every sample handed in. Call once
// after the last AudioEncFrame. 1, or 0 as AudioEncFrame.
int AudioEncFlush();

// Passes "Audio encoding done." to HostLogInfo and frees the buffers; the
// bit writer stays until the multiplexer has taken its bytes. Returns 1.
int AudioEncFinish();

// The bit writer the coded frames are in (the multiplexer takes from it;
// the MPEG writer frees it with BitWriterFree at the close).
BitWriter& AudioEncBitWriter();

// Bit rate in kbit/s of a layer II bitrate index 1..14, 0 for any other.
int AudioBitrateKbps(int bitrateIndex);
