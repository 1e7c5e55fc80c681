// The AC-3 decoder against ffmpeg's decoder on streams of ffmpeg's encoder:
// ffmpeg decodes every channel (dynamic range compression off), the test
// mixes them to stereo with the decoder's matrix and surround filter written
// out here, and our stereo output must match by signal-to-noise ratio. Both
// decoders fill bins without bits with random dither, so the threshold is
// taken from the difference between two of our own decodes with different
// dither sequences (plus an absolute floor).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/ac3/ac3_decoder.h"
#include "tests/support/ac3_test_util.h"

namespace {

struct Case {
    const char* name;
    int acmod, lfeon, rate;
    int cmixlev, surmixlev;  // codes the encoder was asked for (its defaults: 1, 1)
};

// acmod: 1 = 1/0, 2 = 2/0, 3 = 3/0, 4 = 2/1, 5 = 3/1, 6 = 2/2, 7 = 3/2.
const Case kCases[] = {
    {"mono_48_96", 1, 0, 48000, 0, 0},      {"mono_48_32", 1, 0, 48000, 0, 0},
    {"stereo_48_192", 2, 0, 48000, 0, 0},   {"stereo_cpl_48_96", 2, 0, 48000, 0, 0},
    {"stereo_32_64", 2, 0, 32000, 0, 0},    {"c30_48_256", 3, 0, 48000, 2, 0},
    {"c30back_48_192", 4, 0, 48000, 0, 1},  {"c21_48_192", 2, 1, 48000, 0, 0},
    {"c31_44_256", 3, 1, 44100, 1, 0},      {"c40_48_256", 5, 0, 48000, 0, 2},
    {"c41_48_320", 5, 1, 48000, 1, 1},      {"quad_48_256", 6, 0, 48000, 0, 0},
    {"quadside_32_256", 6, 0, 32000, 0, 1}, {"c50_48_384", 7, 0, 48000, 2, 1},
    {"c50side_44_384", 7, 0, 44100, 1, 1},  {"c51_48_448", 7, 1, 48000, 1, 1},
    {"c51_cpl_48_384", 7, 1, 48000, 1, 0},  {"c51side_44_640", 7, 1, 44100, 1, 1},
    {"c51_32_640", 7, 1, 32000, 1, 1},
};

// Channels of ffmpeg's output in its order (front left, front right, centre,
// LFE, then the surrounds), as roles.
enum Role { L, R, C, Lfe, S, Ls, Rs };
std::vector<Role> FfmpegOrder(int acmod, int lfeon)
{
    if (acmod == 1)
        return {C};
    std::vector<Role> order = {L, R};
    if (acmod & 1)
        order.push_back(C);
    if (lfeon)
        order.push_back(Lfe);
    if (acmod == 4 || acmod == 5)
        order.push_back(S);
    if (acmod >= 6) {
        order.push_back(Ls);
        order.push_back(Rs);
    }
    return order;
}

// The stereo mix of the decoder, written from its description.
struct Mixer {
    int acmod, lfeon, cmixlev, surmixlev, dolby;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    double Filter(double x0)
    {
        double y = 0.12531781 * (x0 + 2 * x1 + x2) + 0.77997062 * y1 - 0.28124186 * y2;
        x2 = x1, x1 = x0, y2 = y1, y1 = y;
        return y;
    }
    void Mix(double l, double r, double c, double lfe, double s, double ls, double rs, double* left, double* right)
    {
        const double kc = std::array<double, 4>{0.2928, 0.2468, 0.2071, 0.2468}[cmixlev];
        const double ks = std::array<double, 4>{0.2928, 0.2071, 0.0, 0.2071}[surmixlev];
        switch (acmod) {
        case 1:
            *left = *right = 0.7071 * c;
            break;
        case 2:
            *left = l, *right = r;
            break;
        case 3:
            *left = 0.4143 * l + kc * c, *right = 0.4143 * r + kc * c;
            break;
        case 4:
            if (dolby) {
                double f = Filter(s);
                *left = 0.5857 * l - 0.4143 * f, *right = 0.5857 * r + 0.4143 * f;
            } else {
                *left = 0.4143 * l + ks * s, *right = 0.4143 * r + ks * s;
            }
            break;
        case 5:
            if (dolby) {
                double f = Filter(s);
                *left = 0.4143 * l + 0.2928 * c - 0.2928 * f, *right = 0.4143 * r + 0.2928 * c + 0.2928 * f;
            } else {
                *left = 0.4143 * l + kc * c + ks * s, *right = 0.4143 * r + kc * c + ks * s;
            }
            break;
        case 6:
            if (dolby) {
                double f = Filter(ls + rs);
                *left = 0.4143 * l - 0.2928 * f, *right = 0.4143 * r + 0.2928 * f;
            } else {
                *left = 0.4143 * l + ks * ls, *right = 0.4143 * r + ks * rs;
            }
            break;
        default: {
            double cc = c + (lfeon ? lfe : 0.0);
            if (dolby) {
                double f = Filter(ls + rs);
                *left = 0.3204 * l + 0.2265 * cc - 0.2265 * f, *right = 0.3204 * r + 0.2265 * cc + 0.2265 * f;
            } else {
                *left = 0.4143 * l + kc * cc + ks * ls, *right = 0.4143 * r + kc * cc + ks * rs;
            }
        }
        }
    }
};

class Ac3AgainstFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(Ac3AgainstFfmpeg, StereoMatchesMixedChannels)
{
    const Case& c = GetParam();
    std::vector<uint8_t> stream = Ac3ReadFile(Ac3FixturePath(std::string("ac3_") + c.name + ".ac3"));
    std::vector<uint8_t> raw = Ac3ReadFile(Ac3FixturePath(std::string("ac3_") + c.name + ".f32"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(raw.empty());
    std::vector<float> oracle(raw.size() / 4);
    std::memcpy(oracle.data(), raw.data(), oracle.size() * 4);
    const std::vector<Role> order = FfmpegOrder(c.acmod, c.lfeon);
    const size_t nch = order.size();
    const size_t frames = oracle.size() / nch;

    for (int dolby = 0; dolby < 2; dolby++) {
        SCOPED_TRACE(dolby ? "Dolby downmix" : "plain downmix");
        Ac3SetMixing(1.0, dolby);
        Ac3Reset();
        int rate = 0;
        std::vector<int16_t> ours = Ac3DecodeAll(stream, 2048, &rate);
        EXPECT_EQ(rate, c.rate);
        const Ac3DecoderState& s = Ac3State();
        EXPECT_EQ(s.bsi.acmod, c.acmod);
        EXPECT_EQ(s.bsi.lfeon, c.lfeon);
        if ((c.acmod & 1) && c.acmod != 1) {
            EXPECT_EQ(s.bsi.cmixlev, c.cmixlev);
        }
        if (c.acmod & 4) {
            EXPECT_EQ(s.bsi.surmixlev, c.surmixlev);
        }
        ASSERT_EQ(ours.size(), frames * 2);

        Mixer mixer{c.acmod, c.lfeon, c.cmixlev, c.surmixlev, dolby};
        double signal = 0, noise = 0;
        for (size_t n = 0; n < frames; n++) {
            double v[7] = {0, 0, 0, 0, 0, 0, 0};
            for (size_t k = 0; k < nch; k++)
                v[order[k]] = oracle[n * nch + k];
            double left, right;
            mixer.Mix(v[L], v[R], v[C], v[Lfe], v[S], v[Ls], v[Rs], &left, &right);
            double el = std::clamp(std::nearbyint(left * 32767.0), -32768.0, 32767.0);
            double er = std::clamp(std::nearbyint(right * 32767.0), -32768.0, 32767.0);
            signal += el * el + er * er;
            noise += (el - ours[2 * n]) * (el - ours[2 * n]) + (er - ours[2 * n + 1]) * (er - ours[2 * n + 1]);
        }
        double snr = 10.0 * std::log10(signal / std::max(noise, 1e-9));

        // The same stream decoded with another dither sequence: both decoders
        // fill bins without bits with their own random values, so this is the
        // difference that two correct decoders show.
        Ac3Reset();
        Ac3State().ditherSeed = 0x2545F491u;
        std::vector<int16_t> other = Ac3DecodeAll(stream, 2048);
        ASSERT_EQ(other.size(), ours.size());
        double ditherNoise = 0;
        for (size_t i = 0; i < ours.size(); i++)
            ditherNoise += double(ours[i] - other[i]) * (ours[i] - other[i]);
        double ditherSnr = 10.0 * std::log10(signal / std::max(ditherNoise, 1e-9));
        // ffmpeg dithers a coupled bin once for all coupled channels where we
        // draw a value per channel; mixed into one side the correlated values
        // add up, so its difference may exceed ours by a few dB (measured up
        // to 4.3 dB in the 3.1 stream's quiet end).
        EXPECT_GT(snr, std::min(ditherSnr, 80.0) - 6.0) << c.name;
        EXPECT_GT(snr, 38.0) << c.name;

        // The reference path (every channel transformed, then mixed in time)
        // gives the same samples as mixing the coefficients before the transform.
        Ac3Reset();
        Ac3State().mixInTime = 1;
        std::vector<int16_t> reference = Ac3DecodeAll(stream, 2048);
        Ac3State().mixInTime = 0;
        ASSERT_EQ(reference.size(), ours.size());
        int worst = 0;
        for (size_t i = 0; i < ours.size(); i++)
            worst = std::max(worst, std::abs(ours[i] - reference[i]));
        EXPECT_LE(worst, 1) << c.name;
        std::printf("%-18s dolby %d: SNR %.1f dB, between two dither sequences %.1f dB\n", c.name, dolby, snr,
                    ditherSnr);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, Ac3AgainstFfmpeg, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
