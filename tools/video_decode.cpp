// Decodes the video of a program stream (VOB/MPG) through the input, the
// demultiplexer and the engine's decoder; a video elementary stream (first
// start code a sequence header) is read through the same path.
// usage: video_decode SOURCE [--idct N] [--yuv FILE]
// Writes the pictures as raw I420 in display order when asked (the picture
// size of the sequence header, without the coded margin) and ends with one
// line: frames=N width=W height=H seconds=T
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine_api.h"
#include "engine/video.h"
#include "engine/video_source.h"

namespace {

struct Output {
    std::FILE* file = nullptr;
    long frames = 0;
    int width = 0, height = 0;
};

void WritePicture(const VideoOutputPicture& p, void* user)
{
    auto* out = static_cast<Output*>(user);
    out->frames++;
    out->width = p.width;
    out->height = p.height;
    if (!out->file) return;
    for (int plane = 0; plane < 3; plane++) {
        int w = plane ? (p.width + 1) / 2 : p.width, h = plane ? (p.height + 1) / 2 : p.height;
        for (int row = 0; row < h; row++)
            std::fwrite(p.planes[plane] + size_t(row) * p.strides[plane], 1, size_t(w), out->file);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const char* source = nullptr;
    const char* yuv = nullptr;
    int idct = 1;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--idct") && i + 1 < argc) idct = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--yuv") && i + 1 < argc) yuv = argv[++i];
        else source = argv[i];
    }
    if (!source) {
        std::fprintf(stderr, "usage: video_decode SOURCE [--idct N] [--yuv FILE]\n");
        return 2;
    }
    Output out;
    if (yuv && !(out.file = std::fopen(yuv, "wb"))) {
        std::fprintf(stderr, "cannot create %s\n", yuv);
        return 1;
    }
    auto start = std::chrono::steady_clock::now();
    VideoReset();
    VideoSelectRoutines(idct);
    VideoSetPictureSink(WritePicture, &out);
    if (VideoOpenFile(source) == kVideoFileUnknown) {
        std::fprintf(stderr, "cannot read %s as a program stream or a video elementary stream\n", source);
        return 1;
    }
    while (DecFindPictureHeader()) DecDecodePicture();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    VideoFreePictures();
    if (out.file) std::fclose(out.file);
    VideoCloseFile();
    std::printf("frames=%ld width=%d height=%d seconds=%.3f\n", out.frames, out.width, out.height, seconds);
    return Engine().EngineStatus == kStatusEndOfInput ? 0 : 1;
}
