// Quantisation and frame packing: header, CRC, bit allocation, scale factor
// selection information, scale factors, samples, zero bits to the end.
#include "mpegenc/audio/audio_internal.h"

uint32_t AudioQuantize(double sample, double scalefactor, int steps)
{
    // The standard's A x + B quantiser with A = steps / 2^n, B = A - 1 and
    // the sign bit turned is the same as floor(steps (x + 1) / 2): level k
    // covers x in [2k / steps - 1, 2(k + 1) / steps - 1). Clipped to the
    // steps, so an overloaded sample gives the outermost level.
    const double level = (sample / scalefactor + 1.0) * 0.5 * steps;
    if (!(level > 0.0))
        return 0;
    if (level >= steps)
        return static_cast<uint32_t>(steps - 1);
    return static_cast<uint32_t>(level);
}

uint16_t AudioCrcUpdate(uint16_t crc, uint32_t value, int bits)
{
    // CRC-16 of ISO/IEC 11172-3: generator x^16 + x^15 + x^2 + 1, bits in
    // from the most significant.
    for (int i = bits - 1; i >= 0; i--) {
        const unsigned in = (value >> i) & 1u;
        const unsigned top = (crc >> 15) & 1u;
        crc = static_cast<uint16_t>(crc << 1);
        if (top ^ in)
            crc ^= 0x8005;
    }
    return crc;
}

namespace {

// The 16 header bits the CRC covers: bitrate_index to emphasis.
uint32_t HeaderLowBits(const AudioHeader& h)
{
    return static_cast<uint32_t>(h.bitrateIndex << 12 | h.samplingCode << 10 | h.padding << 9 | h.privateBit << 8 |
                                 h.mode << 6 | h.modeExtension << 4 | h.copyright << 3 | h.original << 2 | h.emphasis);
}

void AudioWriteHeader(BitWriter& w, const AudioHeader& h)
{
    BitWriterPut(w, 0xFFF, 12);                 // syncword
    BitWriterPut(w, h.id, 1);                   // ID
    BitWriterPut(w, 4 - h.layer, 2);            // layer
    BitWriterPut(w, 1 - h.errorProtection, 1);  // protection_bit
    BitWriterPut(w, HeaderLowBits(h), 16);      // bitrate_index .. emphasis
}

uint16_t FrameCrc(const AudioEncState& s)
{
    const AudioAllocTable& table = *s.params.table;
    uint16_t crc = AudioCrcUpdate(0xFFFF, HeaderLowBits(s.header), 16);
    for (int sb = 0; sb < s.params.sblimit; sb++)
        for (int ch = 0; ch < s.params.channels; ch++)
            crc = AudioCrcUpdate(crc, s.allocation[ch][sb], table.nbal[sb]);
    for (int sb = 0; sb < s.params.sblimit; sb++)
        for (int ch = 0; ch < s.params.channels; ch++)
            if (s.allocation[ch][sb])
                crc = AudioCrcUpdate(crc, s.scfsi[ch][sb], 2);
    return crc;
}

void AudioWriteBitAlloc(BitWriter& w, const AudioEncState& s)
{
    for (int sb = 0; sb < s.params.sblimit; sb++)
        for (int ch = 0; ch < s.params.channels; ch++)
            BitWriterPut(w, s.allocation[ch][sb], s.params.table->nbal[sb]);  // allocation[ch][sb]
}

void AudioWriteScale(BitWriter& w, const AudioEncState& s)
{
    for (int sb = 0; sb < s.params.sblimit; sb++)
        for (int ch = 0; ch < s.params.channels; ch++)
            if (s.allocation[ch][sb])
                BitWriterPut(w, s.scfsi[ch][sb], 2);  // scfsi[ch][sb]
    for (int sb = 0; sb < s.params.sblimit; sb++)
        for (int ch = 0; ch < s.params.channels; ch++) {
            if (!s.allocation[ch][sb])
                continue;
            const int* index[3] = {&s.scalefactor[ch][0][sb], &s.scalefactor[ch][1][sb], &s.scalefactor[ch][2][sb]};
            switch (s.scfsi[ch][sb]) {  // scalefactor[ch][sb][part], the parts that are sent
            case 0:
                BitWriterPut(w, *index[0], 6);
                BitWriterPut(w, *index[1], 6);
                BitWriterPut(w, *index[2], 6);
                break;
            case 1:
                BitWriterPut(w, *index[0], 6);
                BitWriterPut(w, *index[2], 6);
                break;
            case 2:
                BitWriterPut(w, *index[0], 6);
                break;
            default:
                BitWriterPut(w, *index[0], 6);
                BitWriterPut(w, *index[1], 6);
                break;
            }
        }
}

void AudioWriteSamples(BitWriter& w, const AudioEncState& s)
{
    const AudioAllocTable& table = *s.params.table;
    const AudioBuffers& b = *s.buffers;
    for (int part = 0; part < kAudioParts; part++)
        for (int g = 0; g < kAudioGranules; g += 3)
            for (int sb = 0; sb < s.params.sblimit; sb++)
                for (int ch = 0; ch < s.params.channels; ch++) {
                    const int code = s.allocation[ch][sb];
                    if (!code)
                        continue;
                    const AudioQuantClass& q = kAudioQuantClass[table.classes[sb][code - 1]];
                    const double scf = kAudioScaleFactor[s.scalefactor[ch][part][sb]];
                    uint32_t v[3];
                    for (int i = 0; i < 3; i++)
                        v[i] = AudioQuantize(b.sbSample[ch][part][g + i][sb], scf, q.steps);
                    if (q.grouped) {  // samplecode: three levels in one word
                        const uint32_t steps = static_cast<uint32_t>(q.steps);
                        BitWriterPut(w, v[0] + steps * (v[1] + steps * v[2]), q.bits);
                    } else {
                        for (int i = 0; i < 3; i++)
                            BitWriterPut(w, v[i], q.bits);  // sample
                    }
                }
}

}  // namespace

void AudioWriteFrame(AudioEncState& s, int bitsLeft)
{
    BitWriter& w = s.writer;
    AudioWriteHeader(w, s.header);
    if (s.header.errorProtection)
        BitWriterPut(w, FrameCrc(s), 16);  // crc_check
    AudioWriteBitAlloc(w, s);
    AudioWriteScale(w, s);
    AudioWriteSamples(w, s);
    for (; bitsLeft > 0; bitsLeft -= 32)
        BitWriterPut(w, 0, bitsLeft < 32 ? bitsLeft : 32);
}
