// The per-macroblock transform path: prediction error, forward DCT and
// quantisation (integer or double family), then reconstruction as a
// decoder does it (inverse quantisation of ISO/IEC 11172-2 or 13818-2,
// inverse DCT, prediction added and clamped) into the reference picture.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpegenc/video/encoder_state.h"

namespace {

// Where block b (0..3 luminance, 4 Cb, 5 Cr) of the macroblock at (x, y) lies.
struct BlockPlace {
    int component;
    int offset;
    int stride;
};

BlockPlace PlaceOf(int b, int x, int y)
{
    const MpegEncState& st = EncState();
    if (b < 4)
        return {0, (y + 8 * (b >> 1)) * st.codedWidth + x + 8 * (b & 1), st.codedWidth};
    return {b - 3, (y / 2) * st.chromaWidth + x / 2, st.chromaWidth};
}

int IntraDcQuant(int x, int dcPrecision)
{
    const int d = 8 >> dcPrecision;
    return x >= 0 ? (x + d / 2) / d : -((d / 2 - x) / d);
}

}  // namespace

void EncTransformMacroblock(int x, int y, const EncFrame& pred, const EncFrame& cur, MacroblockInfo& mb,
                            int16_t* blocks)
{
    const MpegEncState& st = EncState();
    const MpegEncSettings& s = MpegEncConfig();
    const bool intra = mb.mbType & kMbIntra;
    const int limit = s.StreamKind == 1 ? 255 : 2047;
    for (int b = 0; b < kBlocksPerMacroblock; b++) {
        const BlockPlace place = PlaceOf(b, x, y);
        st.dsp.subtract(pred.plane[place.component] + place.offset, cur.plane[place.component] + place.offset,
                        place.stride, blocks + 64 * b);
    }
    if (!st.referenceFamily)
        for (int b = 0; b < kBlocksPerMacroblock; b += 2)
            st.dsp.fdctPair(blocks + 64 * b, blocks + 64 * (b + 1));
    int cbp = intra ? 63 : 0;
    for (int b = 0; b < kBlocksPerMacroblock; b++) {
        int16_t* block = blocks + 64 * b;
        if (st.referenceFamily) {
            double coefficients[64];
            EncFdctReference(block, coefficients);
            if (intra)
                EncQuantIntraReference(coefficients, block, st.intraMatrix, mb.mquant, s.IntraDcPrecision, limit);
            else
                cbp = 2 * cbp + EncQuantNonIntraReference(coefficients, block, st.nonIntraMatrix, mb.mquant, limit);
        } else if (intra) {
            const int dc = block[0];
            st.dsp.quantIntra(block, block, st.intraQuant, mb.mquant, limit);
            block[0] = int16_t(IntraDcQuant(dc, s.IntraDcPrecision));
        } else {
            cbp = 2 * cbp + st.dsp.quantNonIntra(block, block, st.nonIntraQuant, mb.mquant, limit);
        }
    }
    if (!intra && cbp)
        mb.mbType |= kMbPattern;
    mb.cbp = cbp;
}

void EncInverseTransformMacroblock(int x, int y, const EncFrame& pred, const EncFrame& recon, const MacroblockInfo& mb,
                                   int16_t* blocks)
{
    const MpegEncState& st = EncState();
    const MpegEncSettings& s = MpegEncConfig();
    const bool intra = mb.mbType & kMbIntra;
    const int mpeg1 = s.StreamKind == 1;
    alignas(16) int16_t work[kBlocksPerMacroblock][64];
    int coded[kBlocksPerMacroblock];
    int count = 0;
    for (int b = 0; b < kBlocksPerMacroblock; b++) {
        const BlockPlace place = PlaceOf(b, x, y);
        // A block without coefficients is not coded: the decoder shows the
        // prediction alone (no mismatch control on an empty block).
        if (!(mb.cbp & (32 >> b))) {
            const uint8_t* p = pred.plane[place.component] + place.offset;
            uint8_t* out = recon.plane[place.component] + place.offset;
            for (int r = 0; r < 8; r++)
                std::memcpy(out + r * place.stride, p + r * place.stride, 8);
            continue;
        }
        if (intra)
            st.dsp.inverseQuantIntra(blocks + 64 * b, work[b], st.intraQuant, mb.mquant, s.IntraDcPrecision, mpeg1);
        else
            st.dsp.inverseQuantNonIntra(blocks + 64 * b, work[b], st.nonIntraQuant, mb.mquant, mpeg1);
        coded[count++] = b;
    }
    // The inverse transforms two blocks at a time where the routines allow.
    int k = 0;
    if (st.referenceFamily)
        for (; k < count; k++)
            EncIdctReference(work[coded[k]]);
    for (; k + 1 < count; k += 2)
        st.dsp.idctPair(work[coded[k]], work[coded[k + 1]]);
    if (k < count)
        st.dsp.idct(work[coded[k]]);
    for (int n = 0; n < count; n++) {
        const BlockPlace place = PlaceOf(coded[n], x, y);
        st.dsp.add(pred.plane[place.component] + place.offset, recon.plane[place.component] + place.offset,
                   place.stride, work[coded[n]]);
    }
}
