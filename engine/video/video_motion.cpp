// The vectors derived for dual-prime prediction (ISO/IEC 13818-2 7.6.3.6);
// reading the vectors is in video_motion.h.
#include "engine/video/video_internal.h"

// r(a, m) of the derived vectors: (m a + (a > 0)) >> 1.
static int DualPrimeScale(int a, int m) { return (m * a + (a > 0 ? 1 : 0)) >> 1; }

void DecDualPrimeVectors(int mvx, int mvy, const int32_t dmvector[2], int pictureStructure, int topFieldFirst,
                         int dmv[2][2])
{
    if (pictureStructure == kFramePicture) {
        int m0 = topFieldFirst ? 1 : 3, m1 = topFieldFirst ? 3 : 1;
        dmv[0][0] = DualPrimeScale(mvx, m0) + dmvector[0];
        dmv[0][1] = DualPrimeScale(mvy, m0) + dmvector[1] - 1;
        dmv[1][0] = DualPrimeScale(mvx, m1) + dmvector[0];
        dmv[1][1] = DualPrimeScale(mvy, m1) + dmvector[1] + 1;
    } else {
        dmv[0][0] = DualPrimeScale(mvx, 1) + dmvector[0];
        dmv[0][1] = DualPrimeScale(mvy, 1) + dmvector[1] + (pictureStructure == kTopField ? -1 : 1);
        dmv[1][0] = dmv[0][0];
        dmv[1][1] = dmv[0][1];
    }
}
