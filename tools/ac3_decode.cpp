// ac3_decode FILE [--pcm FILE] [--volume GAIN] [--overwrite]: decodes a raw
// AC-3 file ("-": standard input) to stereo the way the demultiplexer feeds
// the decoder (2048-byte packets), optionally writing the s16le stereo
// samples ("-": standard output), and ends with one line
// "frames=N samples=S seconds=T" (S stereo samples, T decoding time; on
// standard error when the samples go to standard output).
// --volume is the decoder's gain as the engine's Volume setting gives it
// (default 3.0, +9.5 dB over ffmpeg's and a52dec's level); peaks that would
// pass full scale are limited. An existing output is replaced only with
// --overwrite. Exit status: 0 done, 1 failed (also when no frame could be
// decoded), 2 usage, 3 frames were lost (failed their CRC or checks and were
// given as silence, were passed over behind a damaged header, or the file
// ends inside one or with bytes that are no frame): the line on standard
// error says how many.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/ac3/ac3.h"
#include "tools/raw_audio.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"

namespace {

int Main(int argc, char** argv)
{
    ToolHost host;
    InputSettings settings;
    LoadInputSettings(&settings);
    const char* pcmPath = nullptr;
    double volume = settings.Volume;
    bool overwrite = false;
    char volumeHelp[200];
    std::snprintf(volumeHelp, sizeof volumeHelp,
                  "the gain, as the engine's Volume setting (default %g: %+.1f dB over ffmpeg's and a52dec's level; "
                  "1 keeps the stream's); peaks are limited, never clipped",
                  settings.Volume, 20 * std::log10(settings.Volume));
    const ToolCommand command{
        "ac3_decode",
        "FILE",
        1,
        1,
        "Decodes a raw AC-3 file (\"-\": standard input) to stereo.",
        {
            {"--pcm", "FILE", "write the s16le stereo samples (\"-\": standard output)", PathValue(&pcmPath)},
            {"--volume", "GAIN", volumeHelp, NumberValue(&volume, 0)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    const std::string source = SourcePath(operands[0]);
    const char* input = source.c_str();
    Ac3SetMixing(volume, settings.Dolby);
    ToolOutput out(pcmPath, {input}, overwrite);
    if (!out.Allowed())
        return 1;
    std::FILE* in = std::fopen(input, "rb");
    if (!in) {
        ToolFail(operands[0] + ": " + std::strerror(errno));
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
    if (StopSignalled())
        return StoppedBySignal("ac3_decode");
    if (readError) {
        ToolFail(operands[0] + ": " + std::strerror(errno));
        return 1;
    }
    // Frames that failed their checks (all of them where the sync words were
    // chance bytes of another kind of file) gave only silence.
    if (samples / 1536 <= Ac3FramesDropped()) {
        ToolFail("no AC-3 frame found in " + operands[0]);
        return 1;
    }
    if (!out.Close())
        return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(out.Stdout() ? stderr : stdout, "frames=%lld samples=%lld seconds=%.3f\n", samples / 1536, samples,
                 seconds);
    const std::string lost = RawAudioLossText(operands[0], {Ac3FramesDropped(), Ac3FramesLost(), Ac3PendingBytes()});
    if (!lost.empty()) {
        ToolFail(lost);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("ac3_decode", [&] { return Main(argc, argv); });
}
