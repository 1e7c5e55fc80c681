// The preview scaler beside libswscale, single-threaded, scaling the same PAL
// 4:2:0 pictures to 352 x 288 in one run: the nearest, bilinear and cubic
// B-spline kernels in one pass, the writers' centred B-spline and the
// two-pass filters, each with the portable kernels and with every processor
// variant this machine runs. The peer is libswscale's nearest kernel
// (SWS_POINT), its bilinear one (SWS_BILINEAR) or its bicubic one set to the
// B-spline (B = 1, C = 0). The contenders of a filter take turns, a batch of
// frames each, for several rounds, so that all see the same load of a shared
// machine; the figures are the median processor milliseconds per frame of
// the rounds, and each of ours is given as a ratio to the peer.
// Usage: preview_scale_bench [FRAMES_PER_BATCH [ROUNDS]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "app/core/preview_scaler.h"
#include "platform/cpu_features.h"

namespace {

constexpr int kWidth = 720, kHeight = 576, kOutWidth = 352, kOutHeight = 288;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A few smooth pictures with noise, so that caches see fresh data.
struct Pictures {
    static constexpr int kCount = 4;
    std::vector<uint8_t> planes[kCount][3];
    Pictures()
    {
        std::mt19937 rng(1);
        for (int p = 0; p < kCount; ++p)
            for (int k = 0; k < 3; ++k) {
                const int w = k ? kWidth / 2 : kWidth, h = k ? kHeight / 2 : kHeight;
                std::vector<uint8_t>& plane = planes[p][k];
                plane.resize(static_cast<size_t>(w) * h);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        plane[static_cast<size_t>(y) * w + x] =
                            static_cast<uint8_t>((x + 2 * y + p * 9) % 200 + rng() % 40);
            }
    }
    SourcePicture operator[](int i) const
    {
        SourcePicture s;
        for (int k = 0; k < 3; ++k)
            s.plane[k] = planes[i % kCount][k].data();
        s.width = kWidth;
        s.height = kHeight;
        s.chroma_format = 1;
        return s;
    }
};

// libswscale's scaling of the pictures with one kernel.
class Peer {
public:
    explicit Peer(int flags)
    {
        const double bspline[2] = {1.0, 0.0};
        ctx_ = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kOutWidth, kOutHeight, AV_PIX_FMT_YUV420P, flags,
                              nullptr, nullptr, (flags & SWS_BICUBIC) ? bspline : nullptr);
        for (int k = 0; k < 3; ++k)
            out_[k].resize(static_cast<size_t>(kOutWidth) * kOutHeight);
    }
    ~Peer() { sws_freeContext(ctx_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    bool ok() const { return ctx_ != nullptr; }
    void Scale(const SourcePicture& s)
    {
        const uint8_t* src[4] = {s.plane[0], s.plane[1], s.plane[2], nullptr};
        const int srcStride[4] = {kWidth, kWidth / 2, kWidth / 2, 0};
        uint8_t* dst[4] = {out_[0].data(), out_[1].data(), out_[2].data(), nullptr};
        const int dstStride[4] = {kOutWidth, kOutWidth / 2, kOutWidth / 2, 0};
        sws_scale(ctx_, src, srcStride, 0, kHeight, dst, dstStride);
    }

private:
    SwsContext* ctx_ = nullptr;
    std::vector<uint8_t> out_[3];
};

struct Contender {
    std::string name;
    std::function<void()> prepare;  // before each batch: our kernel table
    std::function<void(const SourcePicture&)> scale;
    std::vector<double> ms;  // per frame, one per round
};

}  // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 50;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (frames <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: preview_scale_bench [FRAMES_PER_BATCH [ROUNDS]]\n");
        return 2;
    }
    const Pictures pictures;
    // Our kernel tables: the portable ones, then each variant the processor runs.
    std::vector<std::pair<std::string, uint32_t>> tables = {{"portable", 0}};
    if (CpuHas(kCpuSse2))
        tables.emplace_back("SSE2", kCpuSse2);
    if (CpuHas(kCpuSse2 | kCpuAvx2))
        tables.emplace_back("AVX2", kCpuSse2 | kCpuAvx2);

    std::printf("%d rounds of %d frames %dx%d 4:2:0 to %dx%d, single thread, processor ms per frame (median)\n", rounds,
                frames, kWidth, kHeight, kOutWidth, kOutHeight);
    const struct {
        int filter;
        bool centred;
        const char* name;
        int peer_flags;
        const char* peer_name;
    } rows[] = {{0, false, "nearest", SWS_POINT, "point"},
                {1, false, "bilinear", SWS_BILINEAR, "bilinear"},
                {5, false, "B-spline", SWS_BICUBIC, "bicubic B-spline"},
                {5, true, "B-spline, centred (writers)", SWS_BICUBIC, "bicubic B-spline"},
                {7, false, "bilinear, two passes", SWS_BILINEAR, "bilinear"},
                {11, false, "B-spline, two passes", SWS_BICUBIC, "bicubic B-spline"}};
    for (const auto& row : rows) {
        Peer peer(row.peer_flags);
        if (!peer.ok()) {
            std::fprintf(stderr, "libswscale refused the %s kernel\n", row.peer_name);
            return 1;
        }
        PreviewOptions options;
        options.filter = row.filter;
        options.centred = row.centred;
        PreviewScaler scaler;
        scaler.Plan(options, kWidth, kHeight, 1, kOutWidth, kOutHeight);
        PreviewPlanes result;
        std::vector<Contender> contenders;
        contenders.push_back(
            {std::string("libswscale ") + row.peer_name, [] {}, [&](const SourcePicture& s) { peer.Scale(s); }, {}});
        for (const auto& [name, mask] : tables)
            contenders.push_back({name,
                                  [mask = mask] { ScaleRoutinesSelect(mask); },
                                  [&](const SourcePicture& s) { scaler.Scale(s, result); },
                                  {}});
        for (int round = 0; round < rounds; ++round)
            for (Contender& c : contenders) {
                c.prepare();
                c.scale(pictures[0]);  // caches warm before the clock starts
                const double start = ThreadCpuMs();
                for (int i = 0; i < frames; ++i)
                    c.scale(pictures[i]);
                c.ms.push_back((ThreadCpuMs() - start) / frames);
            }
        const double peerMs = Median(contenders[0].ms);
        std::printf("filter %2d %-28s %s %.3f ms\n", row.filter, row.name, contenders[0].name.c_str(), peerMs);
        for (size_t k = 1; k < contenders.size(); ++k) {
            const double ms = Median(contenders[k].ms);
            std::printf("    %-9s %.3f ms, ratio to libswscale %.2f\n", contenders[k].name.c_str(), ms, ms / peerMs);
        }
    }
    ScaleRoutinesSelect(CpuFeatures());
    return 0;
}
