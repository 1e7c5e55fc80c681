// Layer II: allocation tables chosen by sampling rate, mode and bit rate,
// scale-factor selection, grouped and plain sample codes, requantisation and
// joint stereo, then 36 synthesis groups per frame.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "engine/audio/mpa/mpa_internal.h"

// Quantisation classes: levels, bits per code (per group of three samples
// when grouped), grouped. Index 0 is "no samples".
const MpaQuantClass kMpaQuantClasses[18] = {
    {0, 0, 0},     {3, 5, 1},     {5, 7, 1},     {7, 3, 0},      {9, 10, 1},     {15, 4, 0},
    {31, 5, 0},    {63, 6, 0},    {127, 7, 0},   {255, 8, 0},    {511, 9, 0},    {1023, 10, 0},
    {2047, 11, 0}, {4095, 12, 0}, {8191, 13, 0}, {16383, 14, 0}, {32767, 15, 0}, {65535, 16, 0},
};

namespace {

// Class index by allocation value for the subband ranges of the tables.
constexpr uint8_t kHighLow[16] = {0, 1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};    // B.2a/b, subbands 0-2
constexpr uint8_t kHighMid[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17};      // B.2a/b, subbands 3-10
constexpr uint8_t kHighUpper[8] = {0, 1, 2, 3, 4, 5, 6, 17};                                  // B.2a/b, subbands 11-22
constexpr uint8_t kHighTop[4] = {0, 1, 2, 17};                                                // B.2a/b, subbands 23-29
constexpr uint8_t kLowRateLow[16] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};  // B.2c/d 0-1
constexpr uint8_t kLsfLow[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};       // LSF 0-3
constexpr uint8_t kLowRateHigh[8] = {0, 1, 2, 4, 5, 6, 7, 8};                                 // B.2c/d 2-11, LSF 4-10
constexpr uint8_t kLsfTop[4] = {0, 1, 2, 4};                                                  // LSF 11-29

struct AllocTables {
    MpaAllocTable a, b, c, d, lsf;

    static void Range(MpaAllocTable& t, int from, int to, int nbal, const uint8_t* classes)
    {
        for (int sb = from; sb <= to; sb++) {
            t.nbal[sb] = static_cast<uint8_t>(nbal);
            t.classes[sb] = classes;
        }
    }

    AllocTables() : a{}, b{}, c{}, d{}, lsf{}
    {
        // B.2a (27 subbands) and B.2b (30 subbands): higher bit rates.
        for (MpaAllocTable* t : {&a, &b}) {
            Range(*t, 0, 2, 4, kHighLow);
            Range(*t, 3, 10, 4, kHighMid);
            Range(*t, 11, 22, 3, kHighUpper);
            Range(*t, 23, 29, 2, kHighTop);
        }
        a.sblimit = 27;
        b.sblimit = 30;
        // B.2c (8 subbands) and B.2d (12 subbands): low bit rates.
        for (MpaAllocTable* t : {&c, &d}) {
            Range(*t, 0, 1, 4, kLowRateLow);
            Range(*t, 2, 11, 3, kLowRateHigh);
        }
        c.sblimit = 8;
        d.sblimit = 12;
        // ISO/IEC 13818-3 table for the low sampling frequencies.
        Range(lsf, 0, 3, 4, kLsfLow);
        Range(lsf, 4, 10, 3, kLowRateHigh);
        Range(lsf, 11, 29, 2, kLsfTop);
        lsf.sblimit = 30;
    }
};

const AllocTables& Tables()
{
    static const AllocTables tables;
    return tables;
}

// Requantisation factor 2 / levels of every class: a centred code v stands
// for 2v / levels.
struct ClassFactors {
    float factor[18];
    ClassFactors()
    {
        factor[0] = 0.0f;
        for (int i = 1; i < 18; i++)
            factor[i] = static_cast<float>(2.0 / kMpaQuantClasses[i].levels);
    }
};

// One subband's codes in a granule: grouped (one code, three values from
// the grouping table) or three plain codes centred by offset.
struct SampleSource {
    const int8_t (*groups)[3];  // grouping table of the class, or null for plain codes
    float factor;               // 2 / levels
    int16_t offset;             // (levels - 1) / 2 of plain codes
    uint8_t bits;               // bits per code
    uint8_t subband;
    uint8_t channel;
    bool shared;  // above the bound: channel 1 takes the same values
};

// The sample codes, most significant bit first, from a bit position: one
// unaligned eight-byte load per code. The caller has checked that every code
// lies inside the frame data; the frame sits at the start of the gather
// buffer, which reaches more than eight bytes past any frame, so no load
// leaves it.
static_assert(kMpaMaxFrameData + 8 <= kMpaGatherSize);
struct SampleCodeReader {
    const uint8_t* data;
    std::size_t position;  // bits from data

    uint32_t Read(int count)
    {
        uint64_t word;
        std::memcpy(&word, data + (position >> 3), sizeof word);
        word = __builtin_bswap64(word) << (position & 7);
        position += static_cast<std::size_t>(count);
        return static_cast<uint32_t>(word >> (64 - count));
    }
};

}  // namespace

const MpaAllocTable* MpaSelectAllocTable(const MpaFrameHeader& h)
{
    const AllocTables& t = Tables();
    if (h.lowSamplingFrequency)
        return &t.lsf;
    // By the bit rate of one channel. Combinations that ISO/IEC 11172-3 does
    // not list (single channel above 192 kbit/s, two channels below 64 or at
    // 80) take the table of their rate per channel, as encoders write them
    // and other decoders read them.
    const int perChannel = h.bitRate / h.channels;
    if (perChannel <= 48)
        return h.sampleRate == 32000 ? &t.d : &t.c;
    if (h.sampleRate == 48000 || perChannel <= 80)
        return &t.a;
    return &t.b;
}

bool MpaLayerTwoRateListed(const MpaFrameHeader& h)
{
    if (h.lowSamplingFrequency)
        return true;
    // 32, 48, 56 and 80 kbit/s only for a single channel; 224 and above only for two.
    if (h.channels == 1)
        return h.bitRate <= 192;
    return h.bitRate >= 64 && h.bitRate != 80;
}

bool MpaDecodeLayerTwo(MpaContext& mpa, int16_t* out)
{
    static const ClassFactors factors;
    const MpaAllocTable* table = MpaSelectAllocTable(mpa.frame);
    if (table == nullptr)
        return false;  // no allocation table for this bit rate and mode
    if (mpa.bits.length > kMpaMaxFrameData)
        return false;  // longer than any frame of the standard's rates
    const float* scale = MpaScaleFactors();
    const MpaFrameHeader& h = mpa.frame;
    MpaBitReader& bits = mpa.bits;
    const int nch = h.channels;
    const int sblimit = table->sblimit;
    const int bound = (h.mode == 1 && nch == 2) ? std::min(4 * (h.mode_extension + 1), sblimit) : sblimit;

    uint8_t allocation[2][32] = {};  // class index per channel and subband
    uint8_t scfsi[2][32] = {};
    uint8_t scalefactor[2][3][32] = {};
    for (int sb = 0; sb < bound; sb++)
        for (int ch = 0; ch < nch; ch++)
            allocation[ch][sb] = table->classes[sb][MpaReadBits(bits, table->nbal[sb])];  // allocation[ch][sb]
    for (int sb = bound; sb < sblimit; sb++) {
        allocation[0][sb] = table->classes[sb][MpaReadBits(bits, table->nbal[sb])];  // allocation[sb], both channels
        allocation[1][sb] = allocation[0][sb];
    }
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < nch; ch++)
            if (allocation[ch][sb] != 0)
                scfsi[ch][sb] = static_cast<uint8_t>(MpaReadBits(bits, 2));  // scfsi[ch][sb]
    if (h.checkWordPresent && !MpaCheckCrc(mpa, MpaBitsRead(bits)))
        return false;

    int sampleBits = 0;  // bits of one granule of three samples per subband
    for (int sb = 0; sb < sblimit; sb++) {
        for (int ch = 0; ch < nch; ch++) {
            if (allocation[ch][sb] == 0)
                continue;
            uint8_t* sf = nullptr;
            switch (scfsi[ch][sb]) {
            case 0:  // three scale factors
                for (int part = 0; part < 3; part++)
                    scalefactor[ch][part][sb] =
                        static_cast<uint8_t>(MpaReadBits(bits, 6));  // scalefactor[ch][sb][part]
                break;
            case 1:  // first two parts share one
                sf = &scalefactor[ch][0][sb];
                sf[0] = sf[32] = static_cast<uint8_t>(MpaReadBits(bits, 6));  // scalefactor[ch][sb][0..1]
                sf[64] = static_cast<uint8_t>(MpaReadBits(bits, 6));          // scalefactor[ch][sb][2]
                break;
            case 2:  // one for all three parts
                sf = &scalefactor[ch][0][sb];
                sf[0] = sf[32] = sf[64] = static_cast<uint8_t>(MpaReadBits(bits, 6));  // scalefactor[ch][sb]
                break;
            default:  // last two parts share one
                sf = &scalefactor[ch][0][sb];
                sf[0] = static_cast<uint8_t>(MpaReadBits(bits, 6));            // scalefactor[ch][sb][0]
                sf[32] = sf[64] = static_cast<uint8_t>(MpaReadBits(bits, 6));  // scalefactor[ch][sb][1..2]
                break;
            }
            if (sb < bound || ch == 0) {
                const MpaQuantClass& q = kMpaQuantClasses[allocation[ch][sb]];
                sampleBits += q.grouped ? q.bits : 3 * q.bits;
            }
        }
    }
    if (MpaBitsRead(bits) + 12 * sampleBits > bits.length * 8)
        return false;  // the samples would run past the frame

    // The codes of each granule in stream order: subbands up, channels
    // within; above the bound one code serves both channels.
    SampleSource sources[64];
    int sourceCount = 0;
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < nch; ch++) {
            const int cls = allocation[ch][sb];
            if (cls == 0 || (sb >= bound && ch == 1))
                continue;
            const MpaQuantClass& q = kMpaQuantClasses[cls];
            SampleSource& src = sources[sourceCount++];
            src.groups = !q.grouped ? nullptr : q.levels == 3 ? mpa.group3 : q.levels == 5 ? mpa.group5 : mpa.group9;
            src.bits = static_cast<uint8_t>(q.bits);
            src.offset = static_cast<int16_t>((q.levels - 1) / 2);
            src.factor = factors.factor[cls];
            src.subband = static_cast<uint8_t>(sb);
            src.channel = static_cast<uint8_t>(ch);
            src.shared = sb >= bound && nch == 2;
        }
    // Scale factor values by channel, part and subband.
    float scaled[2][3][32];
    for (int ch = 0; ch < nch; ch++)
        for (int part = 0; part < 3; part++)
            for (int sb = 0; sb < sblimit; sb++)
                scaled[ch][part][sb] = scale[scalefactor[ch][part][sb]];
    // Subbands without samples stay zero through the frame.
    std::memset(mpa.samples, 0, sizeof(mpa.samples));

    SampleCodeReader reader{bits.data, static_cast<std::size_t>(MpaBitsRead(bits))};
    for (int gr = 0; gr < 12; gr++) {
        const int part = gr >> 2;
        for (int i = 0; i < sourceCount; i++) {
            const SampleSource& src = sources[i];
            float value[3];  // requantised samples before scaling
            if (src.groups != nullptr) {
                const int8_t* g = src.groups[reader.Read(src.bits)];  // samplecode[ch][sb][gr]
                for (int k = 0; k < 3; k++)
                    value[k] = g[k] * src.factor;
            } else {
                for (int k = 0; k < 3; k++)
                    value[k] = static_cast<float>(static_cast<int>(reader.Read(src.bits)) - src.offset) *
                               src.factor;  // sample[ch][sb][3gr+k]
            }
            // Above the bound both channels share the samples, each with
            // its own scale factors.
            for (int ch = src.channel; ch <= (src.shared ? 1 : src.channel); ch++) {
                const float sf = scaled[ch][part][src.subband];
                for (int k = 0; k < 3; k++)
                    mpa.samples[ch][k][src.subband] = value[k] * sf;
            }
        }
        for (int k = 0; k < 3; k++) {
            const float* subbands[2] = {mpa.samples[0][k], mpa.samples[1][k]};
            MpaSynthesize(mpa, subbands, nch, out);
            out += 64;
        }
    }
    return true;
}
