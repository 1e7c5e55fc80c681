// Decodes the video of a program stream (VOB/MPG) through the input, the
// demultiplexer and the engine's decoder, or of a video elementary stream
// (first start code a sequence header) read straight from its file, which may
// be a pipe or FIFO; a program stream must be a regular file.
// usage: video_decode SOURCE [--idct N] [--yuv FILE] [--overwrite]
// SOURCE "-" is standard input (an elementary stream), FILE "-" standard
// output (the summary line then goes to standard error). An existing FILE is
// replaced only with --overwrite.
// Writes the pictures as raw I420 in display order when asked (the picture
// size of the sequence header, without the coded margin) and ends with one
// line: frames=N width=W height=H seconds=T. Exits non-zero, with the reason
// on standard error, when the source cannot be read, no picture is decoded,
// decoding stops before the end, or the pictures cannot be written; exits 3
// when it decoded to the end past damage (sectors skipped, pictures dropped,
// the input cut inside a pack or a picture).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video.h"
#include "engine/video/video_source.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"

namespace {

struct Output {
    ToolOutput* yuv = nullptr;
    long frames = 0;
    int width = 0, height = 0;
};

void WritePicture(const VideoOutputPicture& p, void* user)
{
    auto* out = static_cast<Output*>(user);
    out->frames++;
    out->width = p.width;
    out->height = p.height;
    if (!out->yuv->Active())
        return;
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? (p.width + 1) / 2 : p.width, h = plane ? (p.height + 1) / 2 : p.height;
        for (int row = 0; row < h; row++)
            if (!out->yuv->Write(p.planes[plane] + size_t(row) * p.strides[plane], size_t(w)))
                return;
    }
}

// Starts the decoder's reader on the source; false (reported) when it cannot
// be read or is neither kind of stream.
bool OpenSource(const char* path, const std::string& shown)
{
    if (const std::string unreadable = UnreadableSourceText(shown, path); !unreadable.empty()) {
        ToolFail(unreadable);
        return false;
    }
    if (VideoOpenFile(path) != kVideoFileUnknown)
        return true;
    if (Engine().EngineStatus == kStatusReadError)
        ToolFail("cannot read " + shown + " (a program stream must be a regular file)");
    else
        ToolFail("cannot read " + shown + " as a program stream or a video elementary stream");
    return false;
}

}  // namespace

namespace {

int Main(int argc, char** argv)
{
    const char* yuv = nullptr;
    int idct = 1;
    bool overwrite = false;
    const ToolCommand command{
        "video_decode",
        "SOURCE",
        1,
        1,
        "Decodes the video of a program stream (VOB/MPG) or of a video elementary stream (also from a pipe, "
        "\"-\": standard input).",
        {
            {"--idct", "N", "the prediction and inverse DCT routines, 1 to 4 (default 1)", IntValue(&idct, 1, 4)},
            {"--yuv", "FILE", "write the pictures as raw I420 in display order (\"-\": standard output)",
             PathValue(&yuv)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    const std::string path = SourcePath(operands[0]);
    const char* source = path.c_str();
    ToolHost host;
    ToolOutput pictures(yuv, {source}, overwrite);
    if (!pictures.Open())
        return 1;
    Output out;
    out.yuv = &pictures;
    auto start = std::chrono::steady_clock::now();
    DvdInputClearDamage();
    VideoReset();
    VideoSelectRoutines(idct);
    VideoSetPictureSink(WritePicture, &out);
    if (!OpenSource(source, operands[0] == "-" ? "standard input" : operands[0]))
        return 1;
    while (!StopSignalled() && DecFindPictureHeader())
        DecDecodePicture();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    VideoFreePictures();
    const std::string lost = InputDamageText(EngineInputDamage());
    VideoCloseFile();
    if (StopSignalled())
        return StoppedBySignal("video_decode");
    if (Engine().EngineStatus != kStatusEndOfInput) {
        ToolFail("decoding of " + operands[0] + " stopped before its end (status " +
                 std::to_string(static_cast<int>(Engine().EngineStatus)) + ")");
        return 1;
    }
    if (out.frames == 0 && lost.empty()) {
        ToolFail("no picture decoded from " + operands[0]);
        return 1;
    }
    if (!pictures.Close())
        return 1;
    std::fprintf(pictures.Stdout() ? stderr : stdout, "frames=%ld width=%d height=%d seconds=%.3f\n", out.frames,
                 out.width, out.height, seconds);
    // A stream whose every picture was lost to damage says so, not only that
    // nothing was decoded.
    if (!lost.empty()) {
        ToolFail(operands[0] + ": " + lost);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("video_decode", [&] { return Main(argc, argv); });
}
