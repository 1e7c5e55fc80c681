// Mix of the decoded channels of one AC-3 block to 16-bit stereo: the
// matrix by channel layout, with the Dolby-compatible form that puts the
// low-passed surround signal into both sides with opposite signs, then the
// gain from the Volume setting, rounding and limiting.
#include <cmath>

#include "engine/ac3_decoder.h"

namespace {

constexpr double kCentreMix[4] = {0.2928, 0.2468, 0.2071, 0.2468};    // by cmixlev
constexpr double kSurroundMix[4] = {0.2928, 0.2071, 0.0, 0.2071};     // by surmixlev

inline int16_t ToSample(double v)
{
    if (v >= 32767.0) return 32767;
    if (v <= -32768.0) return -32768;
    if (!(v == v)) return 0;  // not a number
    return static_cast<int16_t>(std::lrint(v));  // to nearest, halves to even
}

}  // namespace

// Second-order low-pass of the surround signal (unity gain at 0 Hz, corner
// at 7 kHz for 48 kHz); its history runs across blocks and frames.
double Ac3SurroundFilter(Ac3DecoderState& s, double x0)
{
    double y = 0.12531781 * (x0 + 2.0 * s.surroundX1 + s.surroundX2) + 0.77997062 * s.surroundY1 -
               0.28124186 * s.surroundY2;
    s.surroundX2 = s.surroundX1;
    s.surroundX1 = x0;
    s.surroundY2 = s.surroundY1;
    s.surroundY1 = y;
    return y;
}

void Ac3MixToStereo(Ac3DecoderState& s, int16_t* out)
{
    const double g = s.gain * 32767.0;
    const double (*p)[256] = s.blockPcm;
    const double kc = kCentreMix[s.bsi.cmixlev & 3];
    const double ks = kSurroundMix[s.bsi.surmixlev & 3];
    const bool dolby = s.dolby != 0;
    double left = 0.0, right = 0.0;
    for (int n = 0; n < 256; n++) {
        switch (s.bsi.acmod) {
        case 0:  // 1+1: the first channel on both sides
        case 1:  // 1/0
            left = right = 0.7071 * p[0][n];
            break;
        case 2:  // 2/0
            left = p[0][n];
            right = p[1][n];
            break;
        case 3:  // 3/0: L C R
            left = 0.4143 * p[0][n] + kc * p[1][n];
            right = 0.4143 * p[2][n] + kc * p[1][n];
            break;
        case 4:  // 2/1: L R S
            if (dolby) {
                double sf = Ac3SurroundFilter(s, p[2][n]);
                left = 0.5857 * p[0][n] - 0.4143 * sf;
                right = 0.5857 * p[1][n] + 0.4143 * sf;
            } else {
                left = 0.4143 * p[0][n] + ks * p[2][n];
                right = 0.4143 * p[1][n] + ks * p[2][n];
            }
            break;
        case 5:  // 3/1: L C R S
            if (dolby) {
                double sf = Ac3SurroundFilter(s, p[3][n]);
                left = 0.4143 * p[0][n] + 0.2928 * p[1][n] - 0.2928 * sf;
                right = 0.4143 * p[2][n] + 0.2928 * p[1][n] + 0.2928 * sf;
            } else {
                left = 0.4143 * p[0][n] + kc * p[1][n] + ks * p[3][n];
                right = 0.4143 * p[2][n] + kc * p[1][n] + ks * p[3][n];
            }
            break;
        case 6:  // 2/2: L R Ls Rs
            if (dolby) {
                double sf = Ac3SurroundFilter(s, p[2][n] + p[3][n]);
                left = 0.4143 * p[0][n] - 0.2928 * sf;
                right = 0.4143 * p[1][n] + 0.2928 * sf;
            } else {
                left = 0.4143 * p[0][n] + ks * p[2][n];
                right = 0.4143 * p[1][n] + ks * p[3][n];
            }
            break;
        default: {  // 3/2: L C R Ls Rs, the LFE joins the centre
            double c = s.bsi.lfeon ? p[1][n] + p[kAc3LfeChannel][n] : p[1][n];
            if (dolby) {
                double sf = Ac3SurroundFilter(s, p[3][n] + p[4][n]);
                left = 0.3204 * p[0][n] + 0.2265 * c - 0.2265 * sf;
                right = 0.3204 * p[2][n] + 0.2265 * c + 0.2265 * sf;
            } else {
                left = 0.4143 * p[0][n] + kc * c + ks * p[3][n];
                right = 0.4143 * p[2][n] + kc * c + ks * p[4][n];
            }
            break;
        }
        }
        out[2 * n] = ToSample(g * left);
        out[2 * n + 1] = ToSample(g * right);
    }
}
