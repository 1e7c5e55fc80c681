// Decodes a raw MPEG audio layer I/II file with the engine's decoder.
//   mpa_decode FILE [--pcm OUT] [--overwrite]   reads FILE ("-": standard
// input), writes s16le stereo to OUT when asked ("-": standard output; an
// existing OUT is replaced only with --overwrite) and ends with one line:
// frames=N samples=S rate=R seconds=T (decoding time; on standard error when
// the samples go to standard output).
// Exit status: 0 done, 1 failed (also when no frame could be decoded, as with
// free-format files, which the decoder does not take: nothing is written), 2
// usage, 3 frames were lost (could not be decoded and were given as silence,
// were passed over behind a damaged header, or the file ends inside one or
// with bytes that are no frame; the output holds the rest, and the line on
// standard error says how many), or frames have a bit rate their mode does
// not allow (decoded as other decoders read them).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/audio/mpa/mpa.h"
#include "tools/raw_audio.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"

namespace {

int Main(int argc, char** argv)
{
    const char* pcmPath = nullptr;
    bool overwrite = false;
    const ToolCommand command{
        "mpa_decode",
        "FILE",
        1,
        1,
        "Decodes a raw MPEG audio layer I/II file (\"-\": standard input) to stereo.",
        {
            {"--pcm", "FILE", "write the s16le stereo samples (\"-\": standard output)", PathValue(&pcmPath)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    const std::string source = SourcePath(operands[0]);
    const char* input = source.c_str();
    ToolHost host;
    ToolOutput pcm(pcmPath, {input}, overwrite);
    if (!pcm.Allowed())
        return 1;
    std::FILE* file = std::fopen(input, "rb");
    if (file == nullptr) {
        ToolFail("cannot open " + operands[0] + ": " + std::strerror(errno));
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
    const int readError = errno;  // of the fread that ended the loop
    if (std::ferror(file) != 0) {
        ToolFail(CannotReadText(operands[0], readError));
        failed = true;
    }
    std::fclose(file);
    if (StopSignalled())
        return StoppedBySignal("mpa_decode");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed)
        return 1;
    if (MpaFrameCount() <= MpaFramesDropped()) {
        ToolFail("no MPEG audio frame found in " + operands[0] +
                 (MpaFreeFormatSeen() ? ": it holds free-format frames (bit rate index 0), which this decoder "
                                        "does not take"
                                      : ""));
        return 1;
    }
    if (!pcm.Close())
        return 1;
    std::fprintf(pcm.Stdout() ? stderr : stdout, "frames=%d samples=%lld rate=%d seconds=%.6f\n", MpaFrameCount(),
                 samples, rate, seconds);
    const std::string lost =
        RawAudioLossText(operands[0], {MpaFramesDropped(), MpaFramesLost(), MpaPendingBytes(), MpaFramesUnlisted()});
    if (!lost.empty()) {
        ToolFail(lost);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpa_decode", [&] { return Main(argc, argv); });
}
