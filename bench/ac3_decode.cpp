// ac3_decode FILE [--pcm FILE]: decodes a raw AC-3 file to stereo the way the
// demultiplexer feeds the decoder (2048-byte packets), optionally writing the
// s16le stereo samples, and ends with one line
// "frames=N samples=S seconds=T" (S stereo samples, T decoding time).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/engine_api.h"

// The decoder reports where frames start for the audio/video drift
// measurement; there is no video here.
void AudioDelayAdjust(int, int) {}

int main(int argc, char** argv)
{
    const char* input = nullptr;
    const char* pcmPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--pcm") == 0 && i + 1 < argc) pcmPath = argv[++i];
        else if (!input) input = argv[i];
        else input = nullptr, i = argc;
    }
    if (!input) {
        std::fprintf(stderr, "usage: ac3_decode FILE [--pcm FILE]\n");
        return 2;
    }
    std::FILE* in = std::fopen(input, "rb");
    if (!in) {
        std::perror(input);
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) data.insert(data.end(), chunk, chunk + got);
    std::fclose(in);
    std::FILE* out = nullptr;
    if (pcmPath && !(out = std::fopen(pcmPath, "wb"))) {
        std::perror(pcmPath);
        return 1;
    }

    auto start = std::chrono::steady_clock::now();
    Ac3Reset();
    long long samples = 0;
    for (size_t at = 0; at < data.size(); at += 2048) {
        int n = static_cast<int>(std::min<size_t>(2048, data.size() - at));
        int delayCheck = 1;
        int bytes = Ac3DecodeBuffer(data.data() + at, n, &delayCheck);
        samples += bytes / 4;
        if (out && bytes > 0 && std::fwrite(Ac3Output(), 1, bytes, out) != size_t(bytes)) {
            std::perror(pcmPath);
            return 1;
        }
    }
    if (out && std::fclose(out) != 0) {
        std::perror(pcmPath);
        return 1;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames=%lld samples=%lld seconds=%.3f\n", samples / 1536, samples, seconds);
    return 0;
}
