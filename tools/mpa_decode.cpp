// Decodes a raw MPEG audio layer I/II file with the engine's decoder.
//   mpa_decode FILE [--pcm OUT] [--overwrite]   writes s16le stereo to OUT
// when asked (an existing OUT is replaced only with --overwrite) and ends with
// one line: frames=N samples=S rate=R seconds=T (decoding time).
// Exit status: 0 done, 1 failed (also when no frame could be decoded, as with
// free-format files, which the decoder does not take: nothing is written), 2
// usage, 3 the file ends inside a frame (the output holds the frames before it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "tools/tool_host.h"

namespace {

int Main(int argc, char** argv)
{
    const char* input = nullptr;
    const char* pcmPath = nullptr;
    bool overwrite = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--pcm") == 0 && i + 1 < argc)
            pcmPath = argv[++i];
        else if (std::strcmp(argv[i], "--overwrite") == 0)
            overwrite = true;
        else if (input == nullptr)
            input = argv[i];
        else {
            std::fprintf(stderr, "usage: mpa_decode FILE [--pcm OUT] [--overwrite]\n");
            return 2;
        }
    }
    if (input == nullptr) {
        std::fprintf(stderr, "usage: mpa_decode FILE [--pcm OUT] [--overwrite]\n");
        return 2;
    }
    ToolHost host;
    ToolOutput pcm("mpa_decode", pcmPath, {input}, overwrite);
    if (!pcm.Allowed()) return 1;
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "mpa_decode: cannot open %s\n", input);
        return 1;
    }
    if (!pcm.Open()) {
        std::fclose(file);
        return 1;
    }

    // Read and decoded in pieces the size of program-stream packets; the
    // time covers reading, decoding and writing, as a player's would.
    constexpr std::size_t kPiece = 2048;
    uint8_t piece[kPiece];
    long long samples = 0;
    int rate = 0;
    bool failed = false;
    const auto start = std::chrono::steady_clock::now();
    MpaReset();
    std::size_t got = 0;
    while (!failed && !StopSignalled() && (got = std::fread(piece, 1, kPiece, file)) > 0) {
        const int bytes = MpaDecodeBuffer(piece, static_cast<int>(got), &rate, nullptr);
        samples += bytes / 4;
        if (bytes > 0 && !pcm.Write(MpaOutput(), static_cast<std::size_t>(bytes)))
            failed = true;
    }
    if (std::ferror(file) != 0) {
        std::fprintf(stderr, "mpa_decode: read error on %s\n", input);
        failed = true;
    }
    std::fclose(file);
    if (StopSignalled()) return StoppedBySignal("mpa_decode");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        return 1;
    if (MpaFrameCount() <= MpaFramesDropped()) {
        std::fprintf(stderr, "mpa_decode: no MPEG audio frame found in %s%s\n", input,
                     MpaFreeFormatSeen() ? ": it holds free-format frames (bit rate index 0), which this decoder "
                                           "does not take"
                                         : "");
        return 1;
    }
    if (!pcm.Close())
        return 1;
    std::printf("frames=%d samples=%lld rate=%d seconds=%.6f\n", MpaFrameCount(), samples, rate, seconds);
    if (const int cut = MpaPendingBytes()) {
        std::fprintf(stderr, "mpa_decode: %s ends inside a frame: its last %d bytes are not a whole frame and are not decoded\n",
                     input, cut);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpa_decode", [&] { return Main(argc, argv); });
}
