// AC-3 mantissas (A/52 7.3): quantised values by bit allocation pointer,
// dither for bins without bits, the coupling channel and its decoupling into
// the coupled channels (7.4), rematrixing of 2/0 streams (7.5) and the
// sanity check of each block.
#include <cmath>
#include <cstring>

#include "engine/audio/ac3/ac3_decoder.h"

namespace {

// Dequantised levels of the symmetric codes, as fractions of full scale.
constexpr double kLevels3[3] = {-2.0 / 3, 0.0, 2.0 / 3};
constexpr double kLevels5[5] = {-4.0 / 5, -2.0 / 5, 0.0, 2.0 / 5, 4.0 / 5};
constexpr double kLevels7[7] = {-6.0 / 7, -4.0 / 7, -2.0 / 7, 0.0, 2.0 / 7, 4.0 / 7, 6.0 / 7};
constexpr double kLevels11[11] = {-10.0 / 11, -8.0 / 11, -6.0 / 11, -4.0 / 11, -2.0 / 11, 0.0,
                                  2.0 / 11,   4.0 / 11,  6.0 / 11,  8.0 / 11,  10.0 / 11};
constexpr double kLevels15[15] = {-14.0 / 15, -12.0 / 15, -10.0 / 15, -8.0 / 15, -6.0 / 15, -4.0 / 15, -2.0 / 15, 0.0,
                                  2.0 / 15,   4.0 / 15,   6.0 / 15,   8.0 / 15,  10.0 / 15, 12.0 / 15, 14.0 / 15};
// Bits of the two's complement codes of bap 6 to 15, and the weight of their
// least significant bit.
constexpr int kMantissaBits[16] = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 12, 14, 16};
constexpr double kMantissaUnit[16] = {0,          0,          0,          0,          0,         0,
                                      1.0 / 16,   1.0 / 32,   1.0 / 64,   1.0 / 128,  1.0 / 256, 1.0 / 512,
                                      1.0 / 1024, 1.0 / 2048, 1.0 / 8192, 1.0 / 32768};

// 2^-e for exponents 0 to 24.
struct ExponentScale {
    double v[25];
    constexpr ExponentScale() : v()
    {
        double f = 1.0;
        for (int e = 0; e < 25; e++) {
            v[e] = f;
            f *= 0.5;
        }
    }
};
constexpr ExponentScale kScale;

constexpr double kDitherUnit = 1.0 / 32768.0;

}  // namespace

namespace {

// Next dither value in 16-bit mantissa units, uniform in -23170..23170.
inline int NextDither(uint32_t& seed)
{
    seed = seed * 22695477u + 1u;
    int v = static_cast<int>((seed >> 16) & 0x7FFF);
    // truncate(v x 46340 / 32767): the double product truncates to the same
    // integer for every v in 0..32767.
    return static_cast<int>(v * (46340.0 / 32767.0)) - 23170;
}

}  // namespace

int Ac3DitherValue(Ac3DecoderState& s) { return NextDither(s.ditherSeed); }

namespace {

// Values of every group code of the grouped quantisers: three 3-level
// values per 5-bit code (0..26), three 5-level values per 7-bit code
// (0..124), two 11-level values per 7-bit code (0..120). Codes out of range
// map to zeros (the decoder flags them).
struct GroupTables {
    double g3[32][3];
    double g5[128][3];
    double g11[128][2];
    constexpr GroupTables() : g3(), g5(), g11()
    {
        for (int g = 0; g < 27; g++) {
            g3[g][0] = kLevels3[g / 9];
            g3[g][1] = kLevels3[(g % 9) / 3];
            g3[g][2] = kLevels3[g % 3];
        }
        for (int g = 0; g < 125; g++) {
            g5[g][0] = kLevels5[g / 25];
            g5[g][1] = kLevels5[(g % 25) / 5];
            g5[g][2] = kLevels5[g % 5];
        }
        for (int g = 0; g < 121; g++) {
            g11[g][0] = kLevels11[g / 11];
            g11[g][1] = kLevels11[g % 11];
        }
    }
};
constexpr GroupTables kGroups;

// Grouped codes not yet used: the next value of the current group of bap 1,
// 2 and 4 and how many are left, shared by all channels of a block.
struct MantissaGroups {
    int count[3];
    const double* next[3];
};

// The reader's fields in locals while the mantissas of one channel are read,
// so that they stay in registers: the refill of whole bytes inline, as
// Ac3BitsRefill makes it, the frame's last bytes through Ac3BitsRefill itself.
struct MantissaBits {
    Ac3BitReader& r;
    uint64_t cache;
    int count;
    const uint8_t* pos;

    explicit MantissaBits(Ac3BitReader& reader) : r(reader), cache(reader.cache), count(reader.count), pos(reader.pos)
    {}
    void Store()
    {
        r.cache = cache;
        r.count = count;
        r.pos = pos;
    }
    void Refill()
    {
        if (r.end - pos < 8) {
            Store();
            Ac3BitsRefill(r);
            cache = r.cache;
            count = r.count;
            pos = r.pos;
            return;
        }
        const int room = (64 - count) >> 3;
        uint64_t word;
        std::memcpy(&word, pos, 8);
        word = __builtin_bswap64(word);
        const uint64_t keep = room == 8 ? word : word & ~(~uint64_t(0) >> (8 * room));
        cache |= keep >> count;
        pos += room;
        count += 8 * room;
    }
    uint32_t Read(int n)
    {
        if (count < n)
            Refill();
        const uint32_t v = static_cast<uint32_t>(cache >> (64 - n));
        cache <<= n;
        count -= n;
        return v;
    }
    int32_t ReadSigned(int n)
    {
        if (count < n)
            Refill();
        const int32_t v = static_cast<int32_t>(static_cast<int64_t>(cache) >> (64 - n));
        cache <<= n;
        count -= n;
        return v;
    }
};

// Everything the mantissa loop changes, held in locals so that it stays in
// registers: writes through the decoder state would make the compiler reload
// the groups and the reader after every store of a coefficient.
struct MantissaLoop {
    MantissaBits br;
    MantissaGroups grp;
    uint32_t ditherSeed;
    bool error;

    MantissaLoop(Ac3DecoderState& s, Ac3BitReader& reader, const MantissaGroups& groups)
        : br(reader),
          grp(groups),
          ditherSeed(s.ditherSeed),
          error(false)
    {}
    void Store(Ac3DecoderState& s, MantissaGroups& groups)
    {
        br.Store();
        groups = grp;
        s.ditherSeed = ditherSeed;
        if (error)
            s.errorFlag = 1;
    }
    int Dither() { return NextDither(ditherSeed); }
    // Next value of grouped quantiser q (0: bap 1, 1: bap 2, 2: bap 4),
    // reading a new group code of the given bits when the last one is used up.
    template <int Q, int Bits, int Values, int MaxCode, int Stride> double Grouped(const double (*table)[Stride])
    {
        if (grp.count[Q] == 0) {
            int g = br.Read(Bits);
            error |= g > MaxCode;
            grp.next[Q] = table[g];
            grp.count[Q] = Values;
        }
        grp.count[Q]--;
        return *grp.next[Q]++;
    }
    // A level of a symmetric code of the given bits; codes above MaxCode
    // set the error flag and give 0.
    template <int Bits, int MaxCode> double Level(const double* levels)
    {
        int c = br.Read(Bits);
        if (c > MaxCode) {
            error = true;
            return 0.0;
        }
        return levels[c];
    }
    // The next mantissa of allocation pointer bap 1 to 5 as a fraction of
    // full scale; grouped codes carry their later values to the next
    // mantissas of the same pointer. Values out of range set the error flag.
    double Quantised(int bap)
    {
        switch (bap) {
        case 1:
            return Grouped<0, 5, 3, 26>(kGroups.g3);  // group of three 3-level codes: 5 bits
        case 2:
            return Grouped<1, 7, 3, 124>(kGroups.g5);  // group of three 5-level codes: 7 bits
        case 3:
            return Level<3, 6>(kLevels7);  // 7-level code: 3 bits
        case 4:
            return Grouped<2, 7, 2, 120>(kGroups.g11);  // group of two 11-level codes: 7 bits
        default:
            return Level<4, 14>(kLevels15);  // 15-level code: 4 bits
        }
    }
};

// Reads the mantissas of bins [start, end) of one channel into coeffs.
// dither is the channel's dither flag; -1 marks the coupling channel, whose
// bins without bits stay 0 until decoupling.
void ReadChannel(Ac3DecoderState& s, Ac3BitReader& reader, MantissaGroups& grp, const uint8_t* exps, const uint8_t* bap,
                 int start, int end, int dither, double* coeffs)
{
    MantissaLoop m(s, reader, grp);
    for (int bin = start; bin < end; bin++) {
        int b = bap[bin];
        double scale = kScale.v[exps[bin]];
        if (b >= 6) {
            // Two's complement code: 5..16 bits.
            coeffs[bin] = m.br.ReadSigned(kMantissaBits[b]) * kMantissaUnit[b] * scale;
        } else if (b == 0) {
            coeffs[bin] = dither > 0 ? m.Dither() * kDitherUnit * scale : 0.0;
        } else {
            coeffs[bin] = m.Quantised(b) * scale;
        }
    }
    m.Store(s, grp);
}

// Rebuilds a coupled channel from the coupling channel and its coordinates.
void DecoupleChannel(Ac3DecoderState& s, int ch)
{
    const Ac3AudioBlock& a = s.blk;
    const uint8_t* cplbap = s.bap[kAc3CplChannel];
    const uint8_t* cplexp = s.exps[kAc3CplChannel];
    const double* cpl = s.cplcoeffs;
    double* out = s.coeffs[ch];
    const bool dither = a.dithflag[ch] != 0;
    uint32_t seed = s.ditherSeed;
    int bin = a.cplstrtmant;
    for (int bnd = 0; bnd < a.ncplbnd; bnd++) {
        double co = a.cplco[ch][bnd];
        if (s.bsi.acmod == 2 && ch == 1 && a.phsflginu && a.phsflg[bnd])
            co = -co;
        const int end = a.cplstrtmant + a.cplbndend[bnd] * 12;  // 12 bins per sub-band
        if (!dither) {
            for (; bin < end; bin++)
                out[bin] = cpl[bin] * co;
            continue;
        }
        // Bins without bits take dither in place of the coupling channel's
        // 0; the seed advances for those bins only. Written as selects so
        // that the scattered zero-bit bins cost no mispredicted branches.
        for (; bin < end; bin++) {
            const bool zero = cplbap[bin] == 0;
            uint32_t next = seed;
            const int d = NextDither(next);
            const double noise = d * kDitherUnit * kScale.v[cplexp[bin]];
            seed = zero ? next : seed;
            out[bin] = (zero ? noise : cpl[bin]) * co;
        }
    }
    s.ditherSeed = seed;
}

}  // namespace

void Ac3ReadMantissas(Ac3DecoderState& s)
{
    const Ac3AudioBlock& a = s.blk;
    // The reader and the groups work on local copies, kept in registers.
    Ac3BitReader br = s.bits;
    MantissaGroups grp;
    grp.count[0] = grp.count[1] = grp.count[2] = 0;
    bool gotCoupling = false;
    for (int ch = 0; ch < s.bsi.nfchans; ch++) {
        ReadChannel(s, br, grp, s.exps[ch], s.bap[ch], 0, a.endmant[ch], a.dithflag[ch], s.coeffs[ch]);
        if (a.cplinu && a.chincpl[ch] && !gotCoupling) {
            ReadChannel(s, br, grp, s.exps[kAc3CplChannel], s.bap[kAc3CplChannel], a.cplstrtmant, a.cplendmant, -1,
                        s.cplcoeffs);
            gotCoupling = true;
        }
    }
    if (s.bsi.lfeon)
        ReadChannel(s, br, grp, s.exps[kAc3LfeChannel], s.bap[kAc3LfeChannel], 0, 7, 0, s.coeffs[kAc3LfeChannel]);
    s.bits = br;
    if (a.cplinu)
        for (int ch = 0; ch < s.bsi.nfchans; ch++)
            if (a.chincpl[ch])
                DecoupleChannel(s, ch);
}

void Ac3ApplyRematrix(Ac3DecoderState& s)
{
    static constexpr int kBandStart[5] = {13, 25, 37, 61, 253};
    const Ac3AudioBlock& a = s.blk;
    int bands = (!a.cplinu || a.cplbegf > 2) ? 4 : (a.cplbegf > 0 ? 3 : 2);
    int end = a.endmant[0] < a.endmant[1] ? a.endmant[0] : a.endmant[1];
    if (a.cplinu && a.cplstrtmant < end)
        end = a.cplstrtmant;
    double* left = s.coeffs[0];
    double* right = s.coeffs[1];
    for (int bnd = 0; bnd < bands; bnd++) {
        if (!a.rematflg[bnd])
            continue;
        int stop = kBandStart[bnd + 1] < end ? kBandStart[bnd + 1] : end;
        for (int bin = kBandStart[bnd]; bin < stop; bin++) {
            double l = left[bin], r = right[bin];
            left[bin] = l + r;
            right[bin] = l - r;
        }
    }
}

int Ac3CheckBlock(Ac3DecoderState& s)
{
    const Ac3AudioBlock& a = s.blk;
    for (int bin = 253; bin < 256; bin++) {
        for (int ch = 0; ch < 5; ch++)
            if (s.exps[ch][bin] || s.bap[ch][bin])
                s.errorFlag = 1;
        if (s.exps[kAc3CplChannel][bin] || s.bap[kAc3CplChannel][bin] || s.cplcoeffs[bin] != 0.0)
            s.errorFlag = 1;
    }
    for (int ch = 0; ch < s.bsi.nfchans; ch++)
        if (!(a.cplinu && a.chincpl[ch]) && a.chbwcod[ch] > 60)
            s.errorFlag = 1;
    return s.errorFlag ? -1 : 0;
}
