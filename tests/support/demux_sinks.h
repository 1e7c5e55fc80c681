// Recording sinks for the demultiplexer's tests: installed in place of the
// decoders, the resampler and the audio FIFO (DemuxSetSinks), they keep what
// the demultiplexer hands them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/demux/demux.h"

struct DecoderRecord {
    std::vector<uint8_t> ac3;    // bytes handed to the AC-3 decoder
    std::vector<int> ac3Pieces;  // sizes of those calls
    int ac3Resets = 0;
    std::vector<uint8_t> mpa;
    int mpaResets = 0;
    std::vector<uint8_t> fifo;       // PCM given to the audio FIFO
    std::vector<uint8_t> resampler;  // PCM given to the resampler
    std::vector<uint8_t> spu;
    int pcmPerCall = 0;  // PCM bytes the audio sinks produce per call
    int ac3Rate = 48000;
};

inline DecoderRecord& Decoded()
{
    static DecoderRecord record;
    return record;
}

namespace demux_sinks {

inline int16_t* Pcm()
{
    static int16_t pcm[1 << 16];
    return pcm;
}

inline void Append(std::vector<uint8_t>& to, const void* data, int count)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    to.insert(to.end(), p, p + count);
}

inline void Ac3Reset() { Decoded().ac3Resets++; }
inline int Ac3Decode(const uint8_t* data, int count, AudioDelayCheck* check)
{
    DecoderRecord& r = Decoded();
    Append(r.ac3, data, count);
    r.ac3Pieces.push_back(count);
    if (check)
        check->FrameStarts(r.ac3Rate, 0);
    return r.pcmPerCall;
}
inline const int16_t* Output() { return Pcm(); }
inline int Ac3SampleRate() { return Decoded().ac3Rate; }

inline void MpaReset() { Decoded().mpaResets++; }
inline int MpaDecode(const uint8_t* data, int length, int* sampleRate, AudioDelayCheck*)
{
    DecoderRecord& r = Decoded();
    Append(r.mpa, data, length);
    if (sampleRate)
        *sampleRate = 48000;
    return r.pcmPerCall;
}
inline int MpaDescribe(char* text, std::size_t textSize, const uint8_t* data, int length)
{
    for (int i = 0; i + 1 < length; ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0xF0) == 0xF0) {
            std::snprintf(text, textSize, "48000Hz Layer 2");
            return 1;
        }
    }
    return 0;
}

inline void ResamplerPush(int byteCount, const int16_t* samples) { Append(Decoded().resampler, samples, byteCount); }
inline void FifoPush(int byteCount, const int16_t* samples) { Append(Decoded().fifo, samples, byteCount); }
inline int SpuAddPacket(const uint8_t* data, int count)
{
    Append(Decoded().spu, data, count);
    return count;
}

}  // namespace demux_sinks

// The sinks that fill Decoded().
inline DemuxSinks RecordingSinks()
{
    using namespace demux_sinks;
    return {Ac3Reset, Ac3Decode,   Output,        Ac3SampleRate, MpaReset,    MpaDecode,
            Output,   MpaDescribe, ResamplerPush, FifoPush,      SpuAddPacket};
}
