// mpeg_video_encode: raw I420 pictures in, an MPEG-1 (VCD) or MPEG-2 (SVCD)
// video elementary stream out, through the built-in encoder.
//
//   mpeg_video_encode --yuv FILE --size WxH --rate 25|29.97 --format vcd|svcd --out FILE
//                     [--bitrate KBITS] [--search N] [--dct N] [--cpu N] [--matrix FILE] [--pulldown]
//                     [--overwrite]
//
// With --pulldown the input is 23.976 Hz film shown at 29.97 Hz by 3:2
// pulldown (SVCD only). Ends with one line "frames=N bytes=B seconds=T"
// (T: processor seconds spent). An existing output is replaced only with
// --overwrite.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/video/video_encoder.h"
#include "tools/tool_host.h"

namespace {

class StderrHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "%s\n", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
};

struct Options {
    std::string yuv, out, matrix, format = "vcd";
    int width = 0, height = 0;
    double rate = 25.0;
    double kbits = 0;
    bool kbitsGiven = false;  // any value given goes to the encoder, which refuses what it cannot code
    int search = 0, dct = 0, cpu = 0;
    bool pulldown = false;
    bool overwrite = false;
};

bool ParseArguments(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() -> std::string { return argv[++i]; };
        if (a == "--pulldown") o->pulldown = true;
        else if (a == "--overwrite") o->overwrite = true;
        else if (!hasValue) return false;
        else if (a == "--yuv") o->yuv = value();
        else if (a == "--out") o->out = value();
        else if (a == "--matrix") o->matrix = value();
        else if (a == "--format") o->format = value();
        else if (a == "--rate") o->rate = std::atof(value().c_str());
        else if (a == "--bitrate") {
            o->kbits = std::atof(value().c_str());
            o->kbitsGiven = true;
        }
        else if (a == "--search") o->search = std::atoi(value().c_str());
        else if (a == "--dct") o->dct = std::atoi(value().c_str());
        else if (a == "--cpu") o->cpu = std::atoi(value().c_str());
        else if (a == "--size") {
            if (std::sscanf(value().c_str(), "%dx%d", &o->width, &o->height) != 2) return false;
        } else return false;
    }
    return !o->yuv.empty() && !o->out.empty() && (o->format == "vcd" || o->format == "svcd");
}

struct Output {
    ToolOutput* file = nullptr;
    uint64_t bytes = 0;
    bool failed = false;
};

// Writes every byte the bit writer holds now.
bool Drain(Output& out)
{
    BitWriter& w = MpegEncBitWriter();
    uint8_t chunk[65536];
    for (;;) {
        const int n = BitWriterTake(w, chunk, sizeof chunk);
        if (n <= 0) return true;
        if (!out.file->Write(chunk, size_t(n))) return false;
        out.bytes += uint64_t(n);
    }
}

int TakeUnit(void* context, const VideoUnit&)
{
    Output& out = *static_cast<Output*>(context);
    if (Drain(out)) return 1;
    out.failed = true;
    return 0;
}

int Main(int argc, char** argv)
{
    Options o;
    if (!ParseArguments(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: %s --yuv FILE --size WxH --rate 25|29.97 --format vcd|svcd --out FILE [--bitrate KBITS] "
                     "[--search N] [--dct N] [--cpu N] [--matrix FILE] [--pulldown] [--overwrite]\n",
                     argv[0]);
        return 2;
    }
    StderrHost host;
    HostInstall(&host);
    InstallStopSignals();
    ToolOutput file("mpeg_video_encode", o.out.c_str(), {o.yuv, o.matrix}, o.overwrite);
    if (!file.Allowed()) return 1;
    const bool vcd = o.format == "vcd";
    // Under pulldown the pictures are film frames shown at 29.97 Hz.
    const double inputRate = o.pulldown && o.rate > 29 && o.rate < 30 ? 24000.0 / 1001.0 : o.rate;
    MpegEncSettings& s = MpegEncConfig();
    MpegEncPreset(s, vcd ? EncStreamType::Vcd : EncStreamType::Svcd, o.width, o.height, inputRate,
                  (o.kbitsGiven ? o.kbits : (vcd ? 1150 : 2500)) * 1000.0);
    s.SearchLevel = o.search;
    s.IdctKind = o.dct;
    s.CpuKind = o.cpu;
    s.Pulldown = o.pulldown ? 1 : 0;
    if (!o.matrix.empty()) {
        std::string error;
        if (!MpegEncLoadMatrixFile(o.matrix, s.IntraMatrix, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        s.LoadIntraMatrix = 1;
    }
    std::FILE* in = std::fopen(o.yuv.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "mpeg_video_encode: cannot open %s: %s\n", o.yuv.c_str(), std::strerror(errno));
        return 1;
    }
    Output out;
    out.file = &file;
    MpegEncSetUnitSink(TakeUnit, &out);
    const std::clock_t start = std::clock();
    if (!MpegEncInit()) {
        std::fclose(in);
        return 1;
    }
    if (!file.Open()) {
        MpegEncFree();
        std::fclose(in);
        return 1;
    }
    const size_t lumaSize = size_t(o.width) * o.height, chromaSize = lumaSize / 4;
    std::vector<uint8_t> frame(lumaSize + 2 * chromaSize);
    int frames = 0;
    bool ok = true;
    size_t got = 0;
    while (ok && !StopSignalled() && (got = std::fread(frame.data(), 1, frame.size(), in)) == frame.size()) {
        EncPicture picture;
        picture.Y = frame.data();
        picture.U = frame.data() + lumaSize;
        picture.V = frame.data() + lumaSize + chromaSize;
        ok = MpegEncFeedPicture(picture) == 1;
        frames++;
    }
    const bool readError = std::ferror(in) != 0;
    const int readErrno = errno;
    std::fclose(in);
    if (StopSignalled()) {
        MpegEncFree();
        return StoppedBySignal("mpeg_video_encode");
    }
    if (readError) {
        std::fprintf(stderr, "mpeg_video_encode: cannot read %s: %s\n", o.yuv.c_str(), std::strerror(readErrno));
        MpegEncFree();
        return 1;
    }
    // A last picture cut short (or a size that does not fit the file) is not coded: said, not hidden.
    if (ok && got > 0 && got < frame.size())
        std::fprintf(stderr, "mpeg_video_encode: %zu bytes after the last whole %dx%d picture of %s were left over\n",
                     got, o.width, o.height, o.yuv.c_str());
    // The file is put in place only when every picture was coded and written;
    // otherwise it is removed with the output.
    if (ok) ok = MpegEncFinish() == 1;
    ok = ok && Drain(out) && !out.failed && file.Close();
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    std::printf("frames=%d bytes=%llu seconds=%.3f\n", frames, static_cast<unsigned long long>(out.bytes), seconds);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpeg_video_encode", [&] { return Main(argc, argv); });
}
