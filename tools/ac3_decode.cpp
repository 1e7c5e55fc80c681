// ac3_decode FILE [--pcm FILE] [--volume GAIN] [--overwrite]: decodes a raw
// AC-3 file to stereo the way the demultiplexer feeds the decoder (2048-byte
// packets), optionally writing the s16le stereo samples, and ends with one
// line "frames=N samples=S seconds=T" (S stereo samples, T decoding time).
// --volume is the decoder's gain as the engine's Volume setting gives it
// (default 3.0, +9.5 dB over ffmpeg's and a52dec's level); peaks that would
// pass full scale are limited. An existing output is replaced only with
// --overwrite.
// Exit status: 0 done, 1 failed (also when no AC-3 frame could be decoded:
// nothing is written), 2 usage, 3 the file ends inside a frame (the output
// holds the frames before it).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/audio/ac3/ac3.h"
#include "tools/tool_host.h"

namespace {

int Usage(double volume)
{
    std::fprintf(stderr,
                 "usage: ac3_decode FILE [--pcm FILE] [--volume GAIN] [--overwrite]\n"
                 "  --pcm FILE     write the s16le stereo samples\n"
                 "  --volume GAIN  the output's gain, as the engine's Volume setting (default %g: %+.1f dB over\n"
                 "                 ffmpeg's and a52dec's level; 1 keeps the stream's level); peaks that would\n"
                 "                 pass full scale are limited, never clipped\n"
                 "  --overwrite    replace an existing output file\n",
                 volume, 20 * std::log10(volume));
    return 2;
}

int Main(int argc, char** argv)
{
    ToolHost host;
    InputSettings settings;
    LoadInputSettings(&settings);
    const char* input = nullptr;
    const char* pcmPath = nullptr;
    double volume = settings.Volume;
    bool overwrite = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--pcm") == 0 && i + 1 < argc) pcmPath = argv[++i];
        else if (std::strcmp(argv[i], "--overwrite") == 0) overwrite = true;
        else if (std::strcmp(argv[i], "--volume") == 0 && i + 1 < argc) {
            char* end = nullptr;
            volume = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end || !std::isfinite(volume) || volume < 0) return Usage(settings.Volume);
        } else if (!input) input = argv[i];
        else input = nullptr, i = argc;
    }
    if (!input) return Usage(settings.Volume);
    Ac3SetMixing(volume, settings.Dolby);
    ToolOutput out("ac3_decode", pcmPath, {input}, overwrite);
    if (!out.Allowed()) return 1;
    std::FILE* in = std::fopen(input, "rb");
    if (!in) {
        std::perror(input);
        return 1;
    }
    if (!out.Open()) {
        std::fclose(in);
        return 1;
    }

    // Packets of 2048 bytes as the demultiplexer hands them over.
    auto start = std::chrono::steady_clock::now();
    Ac3Reset();
    long long samples = 0;
    uint8_t packet[2048];
    size_t got;
    while (!StopSignalled() && (got = std::fread(packet, 1, sizeof packet, in)) > 0) {
        int bytes = Ac3DecodeBuffer(packet, static_cast<int>(got), nullptr);
        samples += bytes / 4;
        if (bytes > 0 && !out.Write(Ac3Output(), size_t(bytes))) {
            std::fclose(in);
            return 1;
        }
    }
    bool readError = std::ferror(in) != 0;
    std::fclose(in);
    if (StopSignalled()) return StoppedBySignal("ac3_decode");
    if (readError) {
        std::perror(input);
        return 1;
    }
    // Frames that failed their checks (all of them where the sync words were
    // chance bytes of another kind of file) gave only silence.
    if (samples / 1536 <= Ac3FramesDropped()) {
        std::fprintf(stderr, "ac3_decode: no AC-3 frame found in %s\n", input);
        return 1;
    }
    if (!out.Close()) return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("frames=%lld samples=%lld seconds=%.3f\n", samples / 1536, samples, seconds);
    if (const int cut = Ac3PendingBytes()) {
        std::fprintf(stderr, "ac3_decode: %s ends inside a frame: its last %d bytes are not a whole frame and are not decoded\n",
                     input, cut);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("ac3_decode", [&] { return Main(argc, argv); });
}
