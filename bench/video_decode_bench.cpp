// The video decoder alone, in one process: a video elementary stream read
// into memory and decoded again and again; prints the least and the median
// time of a pass, so that two builds can be compared on a loaded machine.
//   video_decode_bench STREAM.m2v [PASSES] [IDCT]   (default 9 passes, IdctChoice 1)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"

namespace {

void CountPicture(const VideoOutputPicture&, void* user) { ++*static_cast<long*>(user); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: video_decode_bench STREAM [PASSES] [IDCT]\n");
        return 2;
    }
    const int passes = argc > 2 ? std::atoi(argv[2]) : 9;
    const int idct = argc > 3 ? std::atoi(argv[3]) : 1;
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "video_decode_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> stream;
    uint8_t buffer[65536];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        stream.insert(stream.end(), buffer, buffer + got);
    std::fclose(file);

    std::vector<double> times;
    long pictures = 0;
    for (int pass = 0; pass < std::max(passes, 1); pass++) {
        pictures = 0;
        const auto start = std::chrono::steady_clock::now();
        VideoReset();
        VideoSelectRoutines(idct);
        VideoSetPictureSink(CountPicture, &pictures);
        Engine().EngineStatus = kStatusRunning;
        BitsOpenMemory(stream.data(), stream.size());
        while (DecFindPictureHeader())
            DecDecodePicture();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        VideoFreePictures();
    }
    std::sort(times.begin(), times.end());
    std::printf("pictures=%ld passes=%zu least_ms=%.2f median_ms=%.2f\n", pictures, times.size(), times.front(),
                times[times.size() / 2]);
    return pictures > 0 ? 0 : 1;
}
