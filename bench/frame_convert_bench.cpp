// Frame conversions of the frame store (reference and SSE2 routines) beside
// libswscale, single-threaded, on the same PAL 4:2:0 pictures in one run.
// Prints milliseconds per frame and the ratio to libswscale for each format.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "engine/output/frame_convert.h"
#include "engine/output/frame_routines.h"
#include "platform/cpu_features.h"

namespace {

// PAL frame size; with 4:2:0 sampling each chroma plane is half as wide and half as high, so a
// quarter of the luma size.
constexpr int kWidth = 720;
constexpr int kHeight = 576;

// Calls convert with the indices 0 to frames-1 and returns the average wall-clock milliseconds per
// call. For example, 300 frames taking 150 ms gives 0.5. frames must be positive, which main
// checks.
template <typename F> double MsPerFrame(int frames, F&& convert)
{
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        convert(i);
    std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / frames;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 300;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: frame_convert_bench [FRAMES]\n");
        return 2;
    }
    // A fixed seed, so every run converts the same pictures.
    std::mt19937 rng(1);
    // A few different pictures so caches see fresh data.
    const int pictures = 4;
    std::vector<std::vector<uint8_t>> y(pictures), u(pictures), v(pictures);
    for (int p = 0; p < pictures; ++p) {
        y[p].resize(kWidth * kHeight);
        u[p].resize(kWidth * kHeight / 4);
        v[p].resize(kWidth * kHeight / 4);
        for (auto* plane : {&y[p], &u[p], &v[p]})
            for (auto& b : *plane)
                b = static_cast<uint8_t>(rng());
    }
    // Sized for the widest format, 4 bytes per pixel (720 x 576 x 4 = 1,658,880 bytes), so all
    // three formats and libswscale can write into the same buffer.
    std::vector<uint8_t> out(4 * kWidth * kHeight);

    // kind selects which of our converters the lambda calls. bytesPerPixel sets libswscale's
    // destination stride.
    struct Format {
        const char* name;
        AVPixelFormat swsFormat;
        int bytesPerPixel;
        int kind;
    } formats[] = {
        {"rgb32", AV_PIX_FMT_BGRA, 4, 0},
        {"rgb24", AV_PIX_FMT_BGR24, 3, 1},
        {"yuy2", AV_PIX_FMT_YUYV422, 2, 2},
    };
    for (const Format& f : formats) {
        // Frame i uses picture i % 4, so frames 0 and 4 use the same picture.
        auto ours = [&](int i) {
            int p = i % pictures;
            switch (f.kind) {
            case 0:
                ConvertFrameRgb32(y[p].data(), u[p].data(), v[p].data(), kWidth, kHeight, 1, out.data());
                break;
            case 1:
                ConvertFrameRgb24(y[p].data(), u[p].data(), v[p].data(), kWidth, kHeight, 1, out.data());
                break;
            default:
                ConvertFrameYuy2(y[p].data(), u[p].data(), v[p].data(), kWidth, kHeight, 1, false, out.data());
                break;
            }
        };
        // Three timings follow: no features, only the SSE2 bit the processor reports, and all
        // reported features. On a processor without SSE2 the second mask is 0, so its figure
        // repeats the reference run.
        FrameRoutinesSelect(0);
        double reference = MsPerFrame(frames, ours);
        FrameRoutinesSelect(kCpuSse2 & CpuFeatures());
        double sse2 = MsPerFrame(frames, ours);
        FrameRoutinesSelect(CpuFeatures());
        double best = MsPerFrame(frames, ours);

        // Created outside the timed lambda, so setup cost is left out of the peer's time. If it
        // fails, the program stops before the remaining formats.
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, f.swsFormat,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!sws) {
            std::fprintf(stderr, "libswscale has no conversion to %s\n", f.name);
            return 1;
        }
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        // Packed output uses a single plane. For rgb24 its stride is 720 x 3 = 2160 bytes, and the
        // source chroma strides are 360.
        int dstStride[4] = {kWidth * f.bytesPerPixel, 0, 0, 0};
        int srcStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        double peer = MsPerFrame(frames, [&](int i) {
            int p = i % pictures;
            const uint8_t* src[4] = {y[p].data(), u[p].data(), v[p].data(), nullptr};
            sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
        });
        sws_freeContext(sws);
        // The ratio uses the all-features time. A value below 1 means ours is faster, for example
        // 0.8 ms against 1.0 ms prints 0.80.
        std::printf("%s %dx%d: reference %.3f ms, sse2 %.3f ms, this processor's %.3f ms, libswscale %.3f ms; "
                    "ours/libswscale %.2f\n",
                    f.name, kWidth, kHeight, reference, sse2, best, peer, best / peer);
    }
    return 0;
}
