// Motion-compensated prediction of a whole picture from the reconstructed
// anchors, with the half-sample interpolation of the standard; chroma
// vectors are the luma vectors halved toward zero.
#include <cstring>

#include "mpegenc/video/encoder_state.h"

namespace {

// Predicts the three blocks of one macroblock from `from` with vector (mx, my)
// (half samples); with `average` the result is averaged into what dst holds.
void PredictComponents(const EncFrame& from, const EncFrame& dst, int x, int y, int mx, int my, bool average)
{
    const MpegEncState& st = EncState();
    alignas(16) uint8_t tmp[16 * 16];
    for (int c = 0; c < 3; c++) {
        const bool luma = c == 0;
        const int stride = luma ? st.codedWidth : st.chromaWidth;
        const int vx = luma ? mx : mx / 2, vy = luma ? my : my / 2;
        const int bx = luma ? x : x / 2, by = luma ? y : y / 2;
        const uint8_t* src = from.plane[c] + (by + (vy >> 1)) * stride + bx + (vx >> 1);
        uint8_t* out = dst.plane[c] + by * stride + bx;
        const int size = luma ? 0 : 1;
        const PredictFn predict = st.dsp.predict[size][2 * (vx & 1) + (vy & 1)];
        if (!average) {
            predict(out, stride, src, stride);
            continue;
        }
        predict(tmp, 16, src, stride);
        st.dsp.average[size](out, stride, tmp, 16);
    }
}

void IntraPrediction(const EncFrame& dst, int x, int y)
{
    const MpegEncState& st = EncState();
    for (int r = 0; r < 16; r++)
        std::memset(dst.plane[0] + (y + r) * st.codedWidth + x, 128, 16);
    for (int c = 1; c < 3; c++)
        for (int r = 0; r < 8; r++)
            std::memset(dst.plane[c] + (y / 2 + r) * st.chromaWidth + x / 2, 128, 8);
}

}  // namespace

void EncPredictPicture(const EncFrame& oldRef, const EncFrame& newRef, const EncFrame& pred)
{
    const MpegEncState& st = EncState();
    for (int j = 0; j < st.mbHeight; j++)
        for (int i = 0; i < st.mbWidth; i++) {
            const MacroblockInfo& mb = st.mbInfo[size_t(j) * st.mbWidth + i];
            const int x = 16 * i, y = 16 * j;
            if (mb.mbType & kMbIntra) {
                IntraPrediction(pred, x, y);
                continue;
            }
            const bool forward = (mb.mbType & kMbForward) || st.pictureType == kPictureP;
            if (forward)
                PredictComponents(oldRef, pred, x, y, mb.MV[0][0][0], mb.MV[0][0][1], false);
            if (mb.mbType & kMbBackward)
                PredictComponents(newRef, pred, x, y, mb.MV[0][1][0], mb.MV[0][1][1], forward);
        }
}
