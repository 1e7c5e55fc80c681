// Recording stand-ins for the decoders that the demultiplexer feeds. Include
// this header in exactly one file of a test program: it defines the decoder
// entry points, which the static engine library then takes from the test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine_api.h"

struct DecoderRecord {
    std::vector<uint8_t> ac3;        // bytes handed to Ac3DecodeBuffer
    std::vector<int> ac3Pieces;      // sizes of those calls
    int ac3Resets = 0;
    std::vector<uint8_t> mpa;
    int mpaResets = 0;
    std::vector<uint8_t> fifo;       // PCM given to AudioFifoPush
    std::vector<uint8_t> resampler;  // PCM given to ResamplerPush
    std::vector<uint8_t> spu;
    int pcmPerCall = 0;              // PCM bytes the audio stand-ins produce per call
    int ac3Rate = 48000;
};

inline DecoderRecord& Decoded()
{
    static DecoderRecord record;
    return record;
}

namespace demux_standins {
inline int16_t* Pcm()
{
    static int16_t pcm[1 << 16];
    return pcm;
}
}  // namespace demux_standins

void Ac3Reset() { Decoded().ac3Resets++; }
int Ac3DecodeBuffer(const uint8_t* data, int count, int* delayCheck)
{
    DecoderRecord& r = Decoded();
    r.ac3.insert(r.ac3.end(), data, data + count);
    r.ac3Pieces.push_back(count);
    if (delayCheck && *delayCheck) {
        AudioDelayAdjust(r.ac3Rate, 0);
        *delayCheck = 0;
    }
    return r.pcmPerCall;
}
const int16_t* Ac3Output() { return demux_standins::Pcm(); }
int Ac3SampleRate() { return Decoded().ac3Rate; }

void MpaReset() { Decoded().mpaResets++; }
int MpaDecodeBuffer(const uint8_t* data, int length, int* sampleRate, int* first)
{
    DecoderRecord& r = Decoded();
    r.mpa.insert(r.mpa.end(), data, data + length);
    if (sampleRate) *sampleRate = 48000;
    if (first) *first = 0;
    return r.pcmPerCall;
}
const int16_t* MpaOutput() { return demux_standins::Pcm(); }
int MpaDescribe(char* text, std::size_t textSize, const uint8_t* data, int length)
{
    for (int i = 0; i + 1 < length; ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xF0) {
            std::snprintf(text, textSize, "48000Hz Layer 2");
            return 1;
        }
    }
    return 0;
}

void ResamplerInit() {}
void ResamplerFlush() {}
void ResamplerPush(int byteCount, const int16_t* samples)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(samples);
    Decoded().resampler.insert(Decoded().resampler.end(), p, p + byteCount);
}
void AudioFifoPush(int byteCount, const int16_t* samples)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(samples);
    Decoded().fifo.insert(Decoded().fifo.end(), p, p + byteCount);
}
int SpuAddPacket(const uint8_t* data, int count)
{
    Decoded().spu.insert(Decoded().spu.end(), data, data + count);
    return count;
}
