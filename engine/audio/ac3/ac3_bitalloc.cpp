// AC-3 bit allocation (A/52 7.2): from the exponents and the allocation
// parameters of the block to the bit allocation pointer of every bin.
#include <algorithm>
#include <cstring>

#include "engine/audio/ac3/ac3_decoder.h"

namespace {

// These tables are indexed directly by the block's codes with no range check, so 2-bit codes must
// be 0 to 3 and 3-bit codes 0 to 7.
constexpr int kSlowDecay[4] = {0x0F, 0x11, 0x13, 0x15};                                 // slowdec by sdcycod
constexpr int kFastDecay[4] = {0x3F, 0x53, 0x67, 0x7B};                                 // fastdec by fdcycod
constexpr int kSlowGain[4] = {0x540, 0x4D8, 0x478, 0x410};                              // slowgain by sgaincod
constexpr int kDbPerBit[4] = {0x000, 0x700, 0x900, 0xB00};                              // dbpbtab by dbpbcod
constexpr int kFloor[8] = {0x2F0, 0x2B0, 0x270, 0x230, 0x1F0, 0x170, 0x0F0, -0x800};    // floortab by floorcod
constexpr int kFastGain[8] = {0x080, 0x100, 0x180, 0x200, 0x280, 0x300, 0x380, 0x400};  // fastgain by fgaincod

// First bin of each of the 50 bands, and the end of the last.
constexpr uint8_t kBandStart[51] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17,  18,  19,  20,  21,  22,  23,  24,  25,
    26, 27, 28, 31, 34, 37, 40, 43, 46, 49, 55, 61, 67, 73, 79, 85, 97, 109, 121, 133, 157, 181, 205, 229, 253,
};

// Log-addition table: 64 x log2(1 + 2^(-i/64)) in the units of the masking model.
constexpr uint8_t kLogAdd[256] = {
    0x40, 0x3f, 0x3e, 0x3d, 0x3c, 0x3b, 0x3a, 0x39, 0x38, 0x37, 0x36, 0x35, 0x34, 0x34, 0x33, 0x32, 0x31, 0x30, 0x2f,
    0x2f, 0x2e, 0x2d, 0x2c, 0x2c, 0x2b, 0x2a, 0x29, 0x29, 0x28, 0x27, 0x26, 0x26, 0x25, 0x24, 0x24, 0x23, 0x23, 0x22,
    0x21, 0x21, 0x20, 0x20, 0x1f, 0x1e, 0x1e, 0x1d, 0x1d, 0x1c, 0x1c, 0x1b, 0x1b, 0x1a, 0x1a, 0x19, 0x19, 0x18, 0x18,
    0x17, 0x17, 0x16, 0x16, 0x15, 0x15, 0x15, 0x14, 0x14, 0x13, 0x13, 0x13, 0x12, 0x12, 0x12, 0x11, 0x11, 0x11, 0x10,
    0x10, 0x10, 0x0f, 0x0f, 0x0f, 0x0e, 0x0e, 0x0e, 0x0d, 0x0d, 0x0d, 0x0d, 0x0c, 0x0c, 0x0c, 0x0c, 0x0b, 0x0b, 0x0b,
    0x0b, 0x0a, 0x0a, 0x0a, 0x0a, 0x0a, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x07, 0x07,
    0x07, 0x07, 0x07, 0x07, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x06, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05,
    0x05, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03,
    0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x03, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
    0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01,
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Hearing threshold by fscod and band.
constexpr int16_t kHearing[3][50] = {
    {0x4d0, 0x4d0, 0x440, 0x400, 0x3e0, 0x3c0, 0x3b0, 0x3b0, 0x3a0, 0x3a0, 0x3a0, 0x3a0, 0x3a0,
     0x390, 0x390, 0x390, 0x380, 0x380, 0x370, 0x370, 0x360, 0x360, 0x350, 0x350, 0x340, 0x340,
     0x330, 0x320, 0x310, 0x300, 0x2f0, 0x2f0, 0x2f0, 0x2f0, 0x300, 0x310, 0x340, 0x390, 0x3e0,
     0x420, 0x460, 0x490, 0x4a0, 0x460, 0x440, 0x440, 0x520, 0x800, 0x840, 0x840},
    {0x4f0, 0x4f0, 0x460, 0x410, 0x3e0, 0x3d0, 0x3c0, 0x3b0, 0x3b0, 0x3a0, 0x3a0, 0x3a0, 0x3a0,
     0x3a0, 0x390, 0x390, 0x390, 0x380, 0x380, 0x380, 0x370, 0x370, 0x360, 0x360, 0x350, 0x350,
     0x340, 0x340, 0x320, 0x310, 0x300, 0x2f0, 0x2f0, 0x2f0, 0x2f0, 0x300, 0x320, 0x350, 0x390,
     0x3e0, 0x420, 0x450, 0x4a0, 0x490, 0x460, 0x440, 0x480, 0x630, 0x840, 0x840},
    {0x580, 0x580, 0x4b0, 0x450, 0x420, 0x3f0, 0x3e0, 0x3d0, 0x3c0, 0x3b0, 0x3b0, 0x3b0, 0x3a0,
     0x3a0, 0x3a0, 0x3a0, 0x3a0, 0x3a0, 0x3a0, 0x3a0, 0x390, 0x390, 0x390, 0x390, 0x380, 0x380,
     0x380, 0x370, 0x360, 0x350, 0x340, 0x330, 0x320, 0x310, 0x300, 0x2f0, 0x2f0, 0x2f0, 0x300,
     0x310, 0x330, 0x350, 0x3c0, 0x410, 0x470, 0x4a0, 0x460, 0x440, 0x450, 0x4e0},
};

// Bit allocation pointer by (psd - mask) >> 5.
constexpr uint8_t kBapTable[64] = {
    0,  1,  1,  1,  1,  1,  2,  2,  3,  3,  3,  4,  4,  5,  5,  6,  6,  6,  6,  7,  7,  7,
    7,  8,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 10, 11, 11, 11, 11, 12, 12, 12, 12, 13,
    13, 13, 13, 14, 14, 14, 14, 14, 14, 14, 14, 15, 15, 15, 15, 15, 15, 15, 15, 15,
};

// Band of each bin (masktab).
struct BandOfBin {
    // Bins 253 to 255 lie past the end of the last band and stay 0 from the zeroing v().
    uint8_t v[256];
    constexpr BandOfBin() : v()
    {
        // Runs at compile time; for example, band 28 covers bins 28, 29 and 30.
        for (int band = 0; band < 50; band++)
            for (int bin = kBandStart[band]; bin < kBandStart[band + 1]; bin++)
                v[bin] = static_cast<uint8_t>(band);
    }
};
constexpr BandOfBin kBandOfBin;

// Adds two powers held as logs: the larger one plus a table value addressed by half their
// difference, capped at 255. Two equal values of 1000 give 1064; a gap of 510 or more returns the
// larger one unchanged.
inline int LogAdd(int a, int b)
{
    int c = a - b;
    int address = std::min(std::abs(c) >> 1, 255);
    return c >= 0 ? a + kLogAdd[address] : b + kLogAdd[address];
}

// b0 and b1 are the integrated power of this band and the next; bin is a band number. Below band
// 7, a step up of exactly 256 sets 384; below band 20 the same step sets 320. A fall in either
// range lowers the value by 64. From band 20 it always falls by 128, and it is never below 0.
inline int LowComp(int a, int b0, int b1, int bin)
{
    if (bin < 7) {
        if (b0 + 256 == b1)
            a = 384;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else if (bin < 20) {
        if (b0 + 256 == b1)
            a = 320;
        else if (b0 > b1)
            a = std::max(0, a - 64);
    } else {
        a = std::max(0, a - 128);
    }
    return a;
}

// offst, len and ba each hold nseg+1 delta segments and are read only when deltaOn is set.
struct ChannelAllocation {
    int start, end;           // bins [start, end)
    int fgaincod, fsnroffst;  // fast gain and fine SNR offset codes
    // Full-bandwidth and LFE channels pass 0; the pass that starts at band 0 computes the leaks
    // itself.
    int fastleak, slowleak;   // leak initialisation (coupling channel only)
    int deltaOn;              // delta bit allocation in force
    int nseg;                 // delta segments - 1
    const int* offst;
    const int* len;
    const int* ba;
};

// One channel's allocation; 0, or -1 when a delta segment runs past the last band.
int AllocateChannel(const Ac3DecoderState& s, const ChannelAllocation& c, const uint8_t* exps, uint8_t* bap)
{
    const Ac3AudioBlock& a = s.blk;
    // An empty range leaves bap untouched and counts as success.
    if (c.end <= c.start)
        return 0;
    const int sdecay = kSlowDecay[a.sdcycod];
    const int fdecay = kFastDecay[a.fdcycod];
    const int sgain = kSlowGain[a.sgaincod];
    const int dbknee = kDbPerBit[a.dbpbcod];
    const int floor = kFloor[a.floorcod];
    const int fgain = kFastGain[c.fgaincod];
    // With a coarse code of 15 and a fine code of 0 this is 0; with 16 and 2 it is ((1<<4)+2)<<2 =
    // 72.
    const int snroffset = (((a.csnroffst - 15) << 4) + c.fsnroffst) << 2;
    // fscod must be 0 to 2, the three rows of the table.
    const int16_t* hth = kHearing[s.fscod];

    // psd is filled only in [start, end), and bndpsd only for the bands that range touches.
    int psd[256];
    int bndpsd[50];
    int excite[50];
    int mask[50] = {};  // delta segments may name bands outside the channel's range

    // Exponents to power spectral density, integrated over each band.
    for (int bin = c.start; bin < c.end; bin++)
        psd[bin] = 3072 - (exps[bin] << 7);
    // The first band may begin part-way in and the last is cut at end. The loop always runs at
    // least once because end > start.
    int j = c.start;
    int k = kBandOfBin.v[c.start];
    int lastbin;
    do {
        lastbin = std::min<int>(kBandStart[k + 1], c.end);
        bndpsd[k] = psd[j++];
        for (; j < lastbin; j++)
            bndpsd[k] = LogAdd(bndpsd[k], psd[j]);
        k++;
    } while (c.end > lastbin);

    // Excitation.
    const int bndstrt = kBandOfBin.v[c.start];
    // One past the band of the last bin.
    const int bndend = kBandOfBin.v[c.end - 1] + 1;
    int fastleak = c.fastleak, slowleak = c.slowleak;
    int begin;
    // Only a range that starts at band 0 gets the low-frequency compensation pass.
    if (bndstrt == 0) {
        int lowcomp = LowComp(0, bndpsd[0], bndpsd[1], 0);
        excite[0] = bndpsd[0] - fgain - lowcomp;
        lowcomp = LowComp(lowcomp, bndpsd[1], bndpsd[2], 1);
        excite[1] = bndpsd[1] - fgain - lowcomp;
        // Used when no band breaks out early below.
        begin = 7;
        for (int bin = 2; bin < 7; bin++) {
            // An LFE range covers bins 0 to 6, which are bands 0 to 6, so at band 6 there is no
            // band 7 to compare with. The guard keeps lowcomp unchanged and skips the early break
            // instead of reading an unset bndpsd[7].
            bool lfeLast = bndend == 7 && bin == 6;
            if (!lfeLast)
                lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = bndpsd[bin] - fgain;
            slowleak = bndpsd[bin] - sgain;
            excite[bin] = fastleak - lowcomp;
            // Once the power rises into the next band, the leak loop takes over from the following
            // band.
            if (!lfeLast && bndpsd[bin] <= bndpsd[bin + 1]) {
                begin = bin + 1;
                break;
            }
        }
        // Up to band 22, excitation is the larger of the compensated fast leak and the slow leak.
        for (int bin = begin; bin < std::min(bndend, 22); bin++) {
            if (!(bndend == 7 && bin == 6))
                lowcomp = LowComp(lowcomp, bndpsd[bin], bndpsd[bin + 1], bin);
            fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
            slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
            excite[bin] = std::max(fastleak - lowcomp, slowleak);
        }
        // For an LFE range bndend is 7, so the loop below does not run.
        begin = 22;
    } else {
        begin = bndstrt;
    }
    // Above band 22, or from bndstrt for a range that starts higher, there is no compensation. In
    // that case the leaks start from the values passed in.
    for (int bin = begin; bin < bndend; bin++) {
        fastleak = std::max(fastleak - fdecay, bndpsd[bin] - fgain);
        slowleak = std::max(slowleak - sdecay, bndpsd[bin] - sgain);
        excite[bin] = std::max(fastleak, slowleak);
    }

    // Masking curve.
    for (int bin = bndstrt; bin < bndend; bin++) {
        // Below the knee, excitation rises by a quarter of the gap; a knee of 0x700 and a power of
        // 1000 add 198.
        if (bndpsd[bin] < dbknee)
            excite[bin] += (dbknee - bndpsd[bin]) >> 2;
        // The mask is never below the hearing threshold.
        mask[bin] = std::max<int>(excite[bin], hth[bin]);
    }

    // Delta bit allocation.
    if (c.deltaOn) {
        // Offsets are cumulative: each counts from the band after the previous segment. With
        // offsets {2, 3} and lengths {4, 1}, the segments cover bands 2 to 5 and band 9.
        int band = 0;
        for (int seg = 0; seg <= c.nseg; seg++) {
            band += c.offst[seg];
            // ba 0 to 3 gives -4 to -1 steps of 128 and ba 4 to 7 gives +1 to +4, so a segment is
            // never 0.
            int delta = c.ba[seg] >= 4 ? (c.ba[seg] - 3) << 7 : (c.ba[seg] - 4) << 7;
            // On overrun the mask is partly changed, but bap keeps the values it had before.
            if (band + c.len[seg] > 50)
                return -1;
            for (int n = 0; n < c.len[seg]; n++)
                mask[band++] += delta;
        }
    }

    // Allocation pointers.
    int i = c.start;
    j = bndstrt;
    do {
        lastbin = std::min<int>(kBandStart[j + 1], c.end);
        // The mask, less the SNR offset and the floor, is clamped at 0 or keeps only bits 5 to 12;
        // the floor is then added back.
        int m = mask[j] - snroffset - floor;
        m = m < 0 ? 0 : (m & 0x1FE0);
        m += floor;
        for (; i < lastbin; i++) {
            // psd 3072 against m 2000 gives address 33, which is pointer 10.
            int address = std::clamp((psd[i] - m) >> 5, 0, 63);
            bap[i] = kBapTable[address];
        }
        j++;
    } while (c.end > lastbin);
    return 0;
}

}  // namespace

// Recomputes bap only for channels whose dirty flag is set and clears that flag; other channels
// keep the pointers of an earlier block. A failed channel sets errorFlag, but the remaining
// channels are still done.
void Ac3AllocateBits(Ac3DecoderState& s)
{
    Ac3AudioBlock& a = s.blk;
    const int nfchans = s.bsi.nfchans;
    // Every SNR offset 0: no mantissa carries bits.
    bool allZero = a.csnroffst == 0 && (!a.cplinu || a.cplfsnroffst == 0) && (!s.bsi.lfeon || a.lfefsnroffst == 0);
    for (int ch = 0; ch < nfchans; ch++)
        allZero = allZero && a.fsnroffst[ch] == 0;
    // The whole bap is zeroed and all seven flags are cleared, so these zeros stand until a block
    // marks a channel again.
    if (allZero) {
        std::memset(s.bap, 0, sizeof s.bap);
        for (int i = 0; i < 7; i++)
            a.bitAllocDirty[i] = 0;
        return;
    }
    for (int ch = 0; ch < nfchans; ch++) {
        if (!a.bitAllocDirty[ch])
            continue;
        a.bitAllocDirty[ch] = 0;
        // Full-bandwidth channels run from bin 0 to endmant; delta allocation is on only when the
        // code is 1.
        ChannelAllocation c{0,           a.endmant[ch],      a.fgaincod[ch], a.fsnroffst[ch], 0,
                            0,           a.deltbae[ch] == 1, a.deltnseg[ch], a.deltoffst[ch], a.deltlen[ch],
                            a.deltba[ch]};
        if (AllocateChannel(s, c, s.exps[ch], s.bap[ch]))
            s.errorFlag = 1;
    }
    if (a.cplinu && a.bitAllocDirty[kAc3CplChannel]) {
        a.bitAllocDirty[kAc3CplChannel] = 0;
        // The leak codes become (code << 8) + 768; a code of 2 gives 1280.
        ChannelAllocation c{a.cplstrtmant,
                            a.cplendmant,
                            a.cplfgaincod,
                            a.cplfsnroffst,
                            (a.cplfleak << 8) + 768,
                            (a.cplsleak << 8) + 768,
                            a.cpldeltbae == 1,
                            a.cpldeltnseg,
                            a.cpldeltoffst,
                            a.cpldeltlen,
                            a.cpldeltba};
        if (AllocateChannel(s, c, s.exps[kAc3CplChannel], s.bap[kAc3CplChannel]))
            s.errorFlag = 1;
    }
    if (s.bsi.lfeon && a.bitAllocDirty[kAc3LfeChannel]) {
        a.bitAllocDirty[kAc3LfeChannel] = 0;
        // The LFE channel covers bins 0 to 6 with no delta allocation.
        ChannelAllocation c{0, 7, a.lfefgaincod, a.lfefsnroffst, 0, 0, 0, 0, nullptr, nullptr, nullptr};
        if (AllocateChannel(s, c, s.exps[kAc3LfeChannel], s.bap[kAc3LfeChannel]))
            s.errorFlag = 1;
    }
}
