// Decodes a raw MPEG audio layer I/II file with the engine's decoder.
//   mpa_decode FILE [--pcm OUT]   writes s16le stereo to OUT when asked and
// ends with one line: frames=N samples=S rate=R seconds=T (decoding time).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/engine_api.h"
#include "engine/mpa_internal.h"

// The demultiplexer's drift measurement is not part of this tool.
void AudioDelayAdjust(int, int) {}

int main(int argc, char** argv)
{
    const char* input = nullptr;
    const char* pcmPath = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--pcm") == 0 && i + 1 < argc)
            pcmPath = argv[++i];
        else if (input == nullptr)
            input = argv[i];
        else {
            std::fprintf(stderr, "usage: mpa_decode FILE [--pcm OUT]\n");
            return 2;
        }
    }
    if (input == nullptr) {
        std::fprintf(stderr, "usage: mpa_decode FILE [--pcm OUT]\n");
        return 2;
    }
    std::ifstream file(input, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "mpa_decode: cannot open %s\n", input);
        return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::FILE* pcm = nullptr;
    if (pcmPath != nullptr && (pcm = std::fopen(pcmPath, "wb")) == nullptr) {
        std::fprintf(stderr, "mpa_decode: cannot create %s\n", pcmPath);
        return 1;
    }

    // Fed in pieces the size of program-stream packets.
    constexpr int kPiece = 2048;
    long long samples = 0;
    int rate = 0;
    int first = 1;
    const auto start = std::chrono::steady_clock::now();
    MpaReset();
    for (std::size_t pos = 0; pos < data.size(); pos += kPiece) {
        const int length = static_cast<int>(std::min<std::size_t>(kPiece, data.size() - pos));
        const int bytes = MpaDecodeBuffer(data.data() + pos, length, &rate, &first);
        samples += bytes / 4;
        if (pcm != nullptr && bytes > 0 && std::fwrite(MpaOutput(), 1, static_cast<std::size_t>(bytes), pcm) != static_cast<std::size_t>(bytes)) {
            std::fprintf(stderr, "mpa_decode: write error\n");
            std::fclose(pcm);
            return 1;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (pcm != nullptr && std::fclose(pcm) != 0) {
        std::fprintf(stderr, "mpa_decode: write error\n");
        return 1;
    }
    const MpaContext& mpa = MpaState();
    std::printf("frames=%d samples=%lld rate=%d seconds=%.6f\n", mpa.framesDecoded + mpa.framesDropped, samples, rate, seconds);
    return 0;
}
