// The first frame at a time of a title, as a conversion range or Jump to
// gets it: opens the source (a DVD folder's first title set, or an IFO file,
// title 0), seeks the engine to SECONDS by time and takes one frame. Writes
// its luma plane to FILE when asked and prints how the time was found:
//   seconds=T shown=S sectors=N width=W height=H
// (S: the title seconds of the frame by its own clock, -1 estimated; N: the
// sectors the search read). Exit status 0, 1 when the source does not open or
// the seek fails, 2 for a usage error.
//
// usage: seek_first_frame SOURCE SECONDS [--luma FILE]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/core/engine_frame_source.h"
#include "engine/control/engine_control.h"
#include "engine/engine.h"
#include "platform/keystore.h"

int main(int argc, char** argv)
{
    if (argc != 3 && !(argc == 5 && std::strcmp(argv[3], "--luma") == 0)) {
        std::fprintf(stderr, "usage: seek_first_frame SOURCE SECONDS [--luma FILE]\n");
        return 2;
    }
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();
    InputSettings settings;
    LoadInputSettings(&settings);
    settings.Deinterlace = 0;
    EngineSource source;
    std::string error;
    if (!OpenEngineSource(argv[1], 1, settings, &source, &error)) {
        std::fprintf(stderr, "seek_first_frame: %s\n", error.c_str());
        return 1;
    }
    const double seconds = std::atof(argv[2]);
    const int64_t sectors = EngineLocateSeconds(seconds).sectorsRead;
    double shown = -1;
    QueuedFrame frame;
    int width = 0, height = 0, pcmCount = 0;
    const int16_t* pcm = nullptr;
    if (!EngineSeekSeconds(seconds, &shown) || !EngineNextFrame(&frame, &width, &height, &pcm, &pcmCount) || !frame.Y) {
        std::fprintf(stderr, "seek_first_frame: no frame at %g s\n", seconds);
        EngineClose();
        return 1;
    }
    if (argc == 5) {
        FILE* out = std::fopen(argv[4], "wb");
        const size_t bytes = static_cast<size_t>(width) * height;
        if (!out || std::fwrite(frame.Y, 1, bytes, out) != bytes || std::fclose(out) != 0) {
            std::fprintf(stderr, "seek_first_frame: cannot write %s\n", argv[4]);
            EngineClose();
            return 1;
        }
    }
    std::printf("seconds=%g shown=%.4f sectors=%lld width=%d height=%d\n", seconds, shown,
                static_cast<long long>(sectors), width, height);
    EngineClose();
    return 0;
}
