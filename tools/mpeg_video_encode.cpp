// mpeg_video_encode: raw I420 pictures in, an MPEG-1 (VCD) or MPEG-2 (SVCD)
// video elementary stream out, through the built-in encoder.
//
//   mpeg_video_encode --yuv FILE --size WxH --rate 25|29.97 --format vcd|svcd --out FILE
//                     [--bitrate KBITS] [--search N] [--dct N] [--cpu N] [--matrix FILE] [--pulldown]
//                     [--overwrite]
//
// With --pulldown the input is 23.976 Hz film shown at 29.97 Hz by 3:2
// pulldown (SVCD only). Ends with one line "frames=N bytes=B seconds=T"
// (T: processor seconds spent; on standard error when the stream goes to
// standard output, --out -). --yuv - reads standard input. An existing output
// is replaced only with --overwrite. Exit status: 0 done, 1 failed (also an
// input without a whole picture), 2 usage, 3 the input was cut short while
// it was read (the stream holds the pictures that were there).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/video/video_encoder.h"
#include "tools/raw_input.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"

namespace {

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

// Reads the command line into *o; -1 when the program goes on, else its exit status.
int ParseArguments(int argc, char** argv, Options* o)
{
    const ToolCommand command{
        "mpeg_video_encode",
        "",
        0,
        0,
        "Encodes raw I420 pictures into an MPEG-1 (VCD) or MPEG-2 (SVCD) video elementary stream.",
        {
            {"--yuv", "FILE", "the raw I420 pictures (\"-\": standard input)", TextValue(&o->yuv)},
            {"--size", "WxH", "the size of the pictures, W and H even, from 2 to 4095",
             SizeValue(&o->width, &o->height, 2, 4095, true)},
            {"--rate", "25|29.97", "the picture rate", NumberChoiceValue(&o->rate, {25, 29.97})},
            {"--format", "vcd|svcd", "the format of the stream (default vcd)", TextValue(&o->format)},
            {"--out", "FILE", "the video stream (\"-\": standard output)", TextValue(&o->out)},
            {"--bitrate", "KBITS", "the bit rate (default 1150 for VCD, 2500 for SVCD)",
             [o](const char* v) { return o->kbitsGiven = NumberValue(&o->kbits)(v); }},
            {"--search", "N", "the motion search level", IntValue(&o->search)},
            {"--dct", "N", "the DCT routines", IntValue(&o->dct)},
            {"--cpu", "N", "the processor routines", IntValue(&o->cpu)},
            {"--matrix", "FILE", "an intra quantiser matrix file", TextValue(&o->matrix)},
            {"--pulldown", "", "the input is 23.976 Hz film shown at 29.97 Hz by 3:2 pulldown (SVCD only)",
             SwitchValue(&o->pulldown)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&o->overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    if (o->yuv.empty())
        return ToolUsageError(command, "missing --yuv FILE");
    if (o->out.empty())
        return ToolUsageError(command, "missing --out FILE");
    if (o->format != "vcd" && o->format != "svcd")
        return ToolUsageError(command, "unknown --format " + o->format);
    if (o->width == 0)
        return ToolUsageError(command, "missing --size WxH");
    if (o->pulldown && o->format != "svcd")
        return ToolUsageError(command, "--pulldown is for --format svcd only");
    if (o->pulldown && o->rate != 29.97)
        return ToolUsageError(command, "--pulldown shows film at --rate 29.97 only");
    return -1;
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
        if (n <= 0)
            return true;
        if (!out.file->Write(chunk, size_t(n)))
            return false;
        out.bytes += uint64_t(n);
    }
}

int TakeUnit(void* context, const VideoUnit&)
{
    Output& out = *static_cast<Output*>(context);
    if (Drain(out))
        return 1;
    out.failed = true;
    return 0;
}

int Main(int argc, char** argv)
{
    Options o;
    if (const int status = ParseArguments(argc, argv, &o); status >= 0)
        return status;
    ToolHost host(IDNO);
    const std::string yuvPath = SourcePath(o.yuv);
    ToolOutput file(o.out.c_str(), {yuvPath, o.matrix}, o.overwrite);
    if (!file.Allowed())
        return 1;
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
            ToolFail(error);
            return 1;
        }
        s.LoadIntraMatrix = 1;
    }
    std::FILE* in = std::fopen(yuvPath.c_str(), "rb");
    if (!in) {
        ToolFail("cannot open " + o.yuv + ": " + std::strerror(errno));
        return 1;
    }
    const long long sizeAtOpen = RawInputSize(in);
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
    long long read = 0;
    const size_t lumaSize = size_t(o.width) * o.height, chromaSize = lumaSize / 4;
    std::vector<uint8_t> frame(lumaSize + 2 * chromaSize);
    int frames = 0;
    bool ok = true;
    size_t got = 0;
    while (ok && !StopSignalled()) {
        got = std::fread(frame.data(), 1, frame.size(), in);
        read += static_cast<long long>(got);
        if (got != frame.size())
            break;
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
        ToolFail("cannot read " + o.yuv + ": " + std::strerror(readErrno));
        MpegEncFree();
        return 1;
    }
    // No whole picture: nothing to code, and no stream is made.
    if (ok && frames == 0) {
        MpegEncFree();
        ToolFail(o.yuv + (sizeAtOpen > 0 && read == 0
                              ? " was cut to nothing before it was read"
                              : " holds no whole " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                                    " picture: there is nothing to "
                                    "encode"));
        return 1;
    }
    // A last picture cut short (or a size that does not fit the file) is not coded: said, not hidden.
    if (ok && got > 0 && got < frame.size())
        ToolSay("warning: " + std::to_string(got) + " bytes after the last whole " + std::to_string(o.width) + "x" +
                std::to_string(o.height) + " picture of " + o.yuv + " were left over");
    // The file is put in place only when every picture was coded and written;
    // otherwise it is removed with the output.
    if (ok)
        ok = MpegEncFinish() == 1;
    ok = ok && Drain(out) && !out.failed && file.Close();
    const double seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    if (!ok) {
        ToolFailUnlessSaid("the stream was not completed");
        return 1;
    }
    std::fprintf(file.Stdout() ? stderr : stdout, "frames=%d bytes=%llu seconds=%.3f\n", frames,
                 static_cast<unsigned long long>(out.bytes), seconds);
    if (const std::string shrunk = RawInputShrunkText(o.yuv, sizeAtOpen, read); !shrunk.empty()) {
        ToolFail(shrunk);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpeg_video_encode", [&] { return Main(argc, argv); });
}
