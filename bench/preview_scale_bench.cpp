// The preview scaler beside libswscale, single-threaded, scaling the same PAL
// 4:2:0 pictures to 352 x 288 in one run: the nearest, bilinear and cubic
// B-spline kernels in one pass and the two-pass filters. Prints milliseconds
// per frame and the ratio to libswscale's nearest kernel (SWS_POINT), its
// bilinear one (SWS_BILINEAR) and its bicubic one set to the B-spline
// (B = 1, C = 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "app/core/preview_scaler.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kOutWidth = 352, kOutHeight = 288;

template <typename F>
double MsPerFrame(int frames, F&& scale)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i)
        scale(i);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return took.count() / frames;
}

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 200;
    if (frames <= 0) {
        std::fprintf(stderr, "usage: preview_scale_bench [FRAMES]\n");
        return 2;
    }
    // A few smooth pictures with noise, so that caches see fresh data.
    std::mt19937 rng(1);
    const int pictures = 4;
    std::vector<std::vector<uint8_t>> planes(3 * pictures);
    for (int p = 0; p < pictures; ++p)
        for (int k = 0; k < 3; ++k) {
            const int w = k ? kWidth / 2 : kWidth, h = k ? kHeight / 2 : kHeight;
            std::vector<uint8_t>& plane = planes[static_cast<size_t>(3 * p + k)];
            plane.resize(static_cast<size_t>(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    plane[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x + 2 * y + p * 9) % 200 + rng() % 40);
        }
    auto picture = [&](int i) {
        SourcePicture s;
        for (int k = 0; k < 3; ++k)
            s.plane[k] = planes[static_cast<size_t>(3 * (i % pictures) + k)].data();
        s.width = kWidth;
        s.height = kHeight;
        s.chroma_format = 1;
        return s;
    };

    std::vector<uint8_t> out[3] = {std::vector<uint8_t>(kOutWidth * kOutHeight),
                                   std::vector<uint8_t>(kOutWidth * kOutHeight / 4),
                                   std::vector<uint8_t>(kOutWidth * kOutHeight / 4)};
    auto swscale = [&](int flags) {
        const double bspline[2] = {1.0, 0.0};
        SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kOutWidth, kOutHeight,
                                         AV_PIX_FMT_YUV420P, flags, nullptr, nullptr,
                                         (flags & SWS_BICUBIC) ? bspline : nullptr);
        if (!ctx)
            return -1.0;
        const double ms = MsPerFrame(frames, [&](int i) {
            const SourcePicture s = picture(i);
            const uint8_t* src[4] = {s.plane[0], s.plane[1], s.plane[2], nullptr};
            const int srcStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
            uint8_t* dst[4] = {out[0].data(), out[1].data(), out[2].data(), nullptr};
            const int dstStride[4] = {kOutWidth, kOutWidth / 2, kOutWidth / 2, 0};
            sws_scale(ctx, src, srcStride, 0, kHeight, dst, dstStride);
        });
        sws_freeContext(ctx);
        return ms;
    };
    auto ours = [&](int filter) {
        PreviewOptions options;
        options.filter = filter;
        PreviewScaler scaler;
        scaler.Plan(options, kWidth, kHeight, 1, kOutWidth, kOutHeight);
        PreviewPlanes result;
        return MsPerFrame(frames, [&](int i) { scaler.Scale(picture(i), result); });
    };

    const double point = swscale(SWS_POINT), bilinear = swscale(SWS_BILINEAR), bicubic = swscale(SWS_BICUBIC);
    std::printf("%d frames %dx%d 4:2:0 to %dx%d, single thread\n", frames, kWidth, kHeight, kOutWidth, kOutHeight);
    std::printf("libswscale point %.3f ms, bilinear %.3f ms, bicubic (B-spline) %.3f ms\n", point, bilinear, bicubic);
    const struct {
        int filter;
        const char* name;
        double peer;
    } rows[] = {{0, "nearest", point},          {1, "bilinear", bilinear},          {5, "B-spline", bicubic},
                {7, "bilinear, two passes", bilinear}, {11, "B-spline, two passes", bicubic}};
    for (const auto& row : rows) {
        const double ms = ours(row.filter);
        std::printf("filter %2d %-22s %.3f ms, ratio to libswscale %.2f\n", row.filter, row.name, ms, ms / row.peer);
    }
    return 0;
}
