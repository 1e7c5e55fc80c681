// Decodes the video of a program stream (VOB/MPG) through the input, the
// demultiplexer and the engine's decoder, or of a video elementary stream
// (first start code a sequence header) read straight from its file, which may
// be a pipe or FIFO; a program stream must be a regular file.
// usage: video_decode SOURCE [--idct N] [--yuv FILE] [--overwrite]
// An existing FILE is replaced only with --overwrite.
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

#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video.h"
#include "engine/video/video_source.h"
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
    if (!out->yuv->Active()) return;
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? (p.width + 1) / 2 : p.width, h = plane ? (p.height + 1) / 2 : p.height;
        for (int row = 0; row < h; row++)
            if (!out->yuv->Write(p.planes[plane] + size_t(row) * p.strides[plane], size_t(w))) return;
    }
}

// Starts the decoder's reader on the source; false (reported) when it cannot
// be read or is neither kind of stream.
bool OpenSource(const char* path)
{
    if (VideoOpenFile(path) != kVideoFileUnknown) return true;
    if (Engine().EngineStatus == kStatusReadError)
        std::fprintf(stderr, "video_decode: cannot read %s (a program stream must be a regular file)\n", path);
    else
        std::fprintf(stderr, "video_decode: cannot read %s as a program stream or a video elementary stream\n", path);
    return false;
}

}  // namespace

namespace {

int Main(int argc, char** argv)
{
    const char* source = nullptr;
    const char* yuv = nullptr;
    int idct = 1;
    bool overwrite = false;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--idct") && i + 1 < argc) idct = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--yuv") && i + 1 < argc) yuv = argv[++i];
        else if (!std::strcmp(argv[i], "--overwrite")) overwrite = true;
        else source = argv[i];
    }
    if (!source) {
        std::fprintf(stderr, "usage: video_decode SOURCE [--idct N] [--yuv FILE] [--overwrite]\n");
        return 2;
    }
    ToolHost host;
    ToolOutput pictures("video_decode", yuv, {source}, overwrite);
    if (!pictures.Open()) return 1;
    Output out;
    out.yuv = &pictures;
    auto start = std::chrono::steady_clock::now();
    DvdInputClearDamage();
    VideoReset();
    VideoSelectRoutines(idct);
    VideoSetPictureSink(WritePicture, &out);
    if (!OpenSource(source)) return 1;
    while (!StopSignalled() && DecFindPictureHeader()) DecDecodePicture();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    VideoFreePictures();
    const InputDamage damage = EngineInputDamage();
    VideoCloseFile();
    if (StopSignalled()) return StoppedBySignal("video_decode");
    const bool written = pictures.Close();
    std::printf("frames=%ld width=%d height=%d seconds=%.3f\n", out.frames, out.width, out.height, seconds);
    if (Engine().EngineStatus != kStatusEndOfInput) {
        std::fprintf(stderr, "video_decode: decoding of %s stopped before its end (status %d)\n", source,
                     static_cast<int>(Engine().EngineStatus));
        return 1;
    }
    if (!written) return 1;
    // A stream whose every picture was lost to damage says so, not only that
    // nothing was decoded.
    if (InputDamageCode(damage)) {
        std::fprintf(stderr, "video_decode: %s: %s\n", source, InputDamageText(damage).c_str());
        return 3;
    }
    if (out.frames == 0) {
        std::fprintf(stderr, "video_decode: no picture decoded from %s\n", source);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("video_decode", [&] { return Main(argc, argv); });
}
