// Converts a title through the decoding engine into an AVI file (and a WAV
// file beside it) with the AVI writer, and ends with one summary line
// "frames=N parts=P bytes=B seconds=T" (B: the bytes the writer wrote into
// all parts, T: processor seconds).
//
//   avi_write SOURCE --fourcc XVID|DIVX|FMP4|MP42|MP43|MJPG|WMV2|DIB ...
//             --audio none|wav|mp3|acm-pcm|acm-mp2|acm-ac3 --out FILE.avi
//             [--title N] [--subtitle N] [--split-mb N] [--size WxH] [--format rgb32|rgb24|yuy2]
//             [--bitrate KBITS] [--passes 1|2] [--frames N] [--overwrite]
//
// SOURCE is a DVD folder (its first title set), an IFO file (--title picks
// the title, from 0; one it does not have is refused) or an MPEG/VOB stream
// file. --subtitle burns the title's subtitle N into the picture (counted
// from 0, as dvd_titles lists them). Pictures are scaled to
// --size (default: the title's own size) and handed over in --format (default
// rgb24). --split-mb starts a new numbered part when a part reaches that
// size; --bitrate sets the compressor's bit rate (default: its constant
// quality); --passes 2 runs a measuring pass first, whose statistics go to a
// temporary file of the run's own, removed at the end. The files of all parts
// are put in place together when the run completes, or none of them. An
// existing output is replaced only with --overwrite; otherwise the writer's
// question is answered No and the output refused, and a file that appears
// at one of the names during the run is not replaced either (the run fails).
// Parts an earlier run of more parts left beyond the last one are removed
// after a complete run with --overwrite, else named in a warning. Exit
// status: 0 done, 1 failed, 2 usage, 3 the input was damaged or ended early
// (the files hold what could be read).
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/transcode_job.h"
#include "app/core/preview_scaler.h"
#include "engine/engine.h"
#include "mpegenc/avi/avi_writer.h"
#include "tools/tool_host.h"

namespace {

struct Options {
    std::string source, fourcc, audio = "none", out, format = "rgb24";
    int title = 0, subtitle = -1, width = 0, height = 0, bitrate = 0, passes = 1, frames = INT_MAX;
    double split_mb = 0;
    bool overwrite = false;
};

// Prints every box on standard error and answers every question No: nothing
// is replaced unless --overwrite said so.
class NoHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: avi_write SOURCE --fourcc XVID|DIVX|FMP4|MP42|MP43|MJPG|WMV2|DIB --audio "
                 "none|wav|mp3|acm-CODEC --out FILE.avi\n"
                 "                 [--title N] [--subtitle N] [--split-mb N] [--size WxH] [--format rgb32|rgb24|yuy2]\n"
                 "                 [--bitrate KBITS] [--passes 1|2] [--frames N] [--overwrite]\n");
    return 2;
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    if (argc < 2)
        return false;
    o->source = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--overwrite") {
            o->overwrite = true;
            continue;
        }
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (key == "--fourcc") o->fourcc = value;
        else if (key == "--audio") o->audio = value;
        else if (key == "--out") o->out = value;
        else if (key == "--format") o->format = value;
        else if (key == "--title") o->title = TitleIndexOfNumber(std::atoi(value));
        else if (key == "--subtitle") o->subtitle = std::atoi(value);
        else if (key == "--split-mb") o->split_mb = std::atof(value);
        else if (key == "--bitrate") o->bitrate = std::atoi(value);
        else if (key == "--passes") o->passes = std::atoi(value);
        else if (key == "--frames") o->frames = std::atoi(value);
        else if (key == "--size") {
            if (std::sscanf(value, "%dx%d", &o->width, &o->height) != 2 || o->width <= 0 || o->height <= 0)
                return false;
        } else
            return false;
    }
    return !o->fourcc.empty() && !o->out.empty() && (o->passes == 1 || o->passes == 2) && o->frames > 0 &&
           o->split_mb >= 0 && o->subtitle >= -1;
}

// "DIB" names the uncompressed frames ("DIB "); other codes are taken as
// given, so that an unknown one reaches the writer and is refused there.
uint32_t FourCCOf(std::string text)
{
    if (text == "DIB")
        text = "DIB ";
    text.resize(4, ' ');
    return AviFourCC(text[0], text[1], text[2], text[3]);
}

int InputFormatOf(const std::string& name)
{
    if (name == "rgb32") return kAviInputRgb32;
    if (name == "yuy2") return kAviInputYuy2;
    if (name == "rgb24") return kAviInputRgb24;
    return -1;
}

// The audio mode; a codec named after "acm-" is chosen (an unknown one stays
// unchosen and the writer says so).
int AudioModeOf(const std::string& name)
{
    if (name == "none") return kAviAudioNone;
    if (name == "wav") return kAviAudioWav;
    if (name == "mp3") {
        AviChooseAudioFormat(kAviAudioMp3, 0, 0, 0, 0, 0);
        return kAviAudioMp3;
    }
    if (name.rfind("acm-", 0) == 0) {
        AviChooseAudioCodec(name.substr(4), 0);
        return kAviAudioCodec;
    }
    return -1;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The pictures of the open title, scaled and converted, into the open output.
struct Conversion {
    explicit Conversion(const Options& o) : options(o) {}
    const Options& options;
    int input_format = kAviInputRgb24;
    int width = 0, height = 0;
    PreviewScaler scaler;
    PreviewPlanes planes;
    std::vector<uint8_t> picture;
    int frames = 0;
    int parts = 1;
    InputDamage damage;  // of the last pass
    std::vector<std::string> protected_files;  // the source's files
};

// The next picture of the title as the writer takes it; false at the end.
bool NextPicture(Conversion& c, EngineFrameSource& source, const int16_t** pcm, int* pcmCount)
{
    SourcePicture picture;
    if (!source.NextFrame(picture, pcm, pcmCount))
        return false;
    PreviewOptions full;
    full.ratio = kRatioFull;
    full = WriterScalingOptions(full);
    c.scaler.Plan(full, picture.width, picture.height, picture.chroma_format, c.width, c.height);
    c.scaler.Scale(picture, c.planes);
    const FramePlanes planes = TightPlanes(c.planes.y.data(), c.planes.u.data(), c.planes.v.data(), c.width,
                                           c.planes.chroma_format);
    return AviMakePicture(planes, c.width, c.height, c.input_format, c.picture.data());
}

// One pass over the title; false when the writer refused or failed.
bool RunPass(Conversion& c, const AviOutputParams& params)
{
    EngineSource opened;
    std::string error;
    InputSettings settings;
    LoadInputSettings(&settings);
    if (c.options.subtitle >= 0) settings.Subtitle = c.options.subtitle + 1;  // 0 is "None"
    if (!OpenEngineSource(c.options.source, c.options.title, settings, &opened, &error)) {
        std::fprintf(stderr, "avi_write: %s\n", error.c_str());
        return false;
    }
    if (const std::string problem = SubtitleChoiceProblem(opened); !problem.empty()) {
        std::fprintf(stderr, "avi_write: %s\n", problem.c_str());
        EngineClose();
        return false;
    }
    EngineFrameSource source;
    AviSetSampleRate(source.PcmRate());
    AviOutputParams p = params;
    p.protected_files = opened.source_files;
    c.protected_files = opened.source_files;
    const AVRational rate = JobFrameRate(opened.settings.FrameRate);
    p.frame_rate = static_cast<double>(rate.num) / rate.den;
    c.width = c.options.width ? c.options.width : source.Width();
    c.height = c.options.height ? c.options.height : source.Height();
    p.width = c.width;
    p.height = c.height;
    // The whole picture is scaled to the size: shown at the title's shape.
    p.display_aspect = source.DisplayAspect();
    c.frames = 0;
    c.parts = 1;
    // The writer refuses a size it cannot take before the picture buffer is made.
    bool ok = AVIInitEnc(p) != 0;
    if (ok)
        c.picture.assign(AviPictureBytes(c.input_format, c.width, c.height), 0);
    const int16_t* pcm = nullptr;
    int pcmCount = 0;
    while (ok && c.frames < c.options.frames && !StopSignalled() && NextPicture(c, source, &pcm, &pcmCount)) {
        ok = AVIWriteFrame(c.picture.data(), c.width, c.height, pcm, pcmCount) != 0;
        c.frames += ok ? 1 : 0;
        if (ok && c.options.split_mb > 0 && AVIBytesWrittenMB() >= c.options.split_mb - 0.1) {
            ok = AVIOpenNextFile() != 0;
            c.parts += ok ? 1 : 0;
        }
    }
    if (StopSignalled()) {
        AviWriterReset();  // the files of the part are removed
        EngineClose();
        return false;
    }
    ok = ok && AVIEndEnc() != 0;
    c.damage = source.Damage();
    EngineClose();
    return ok;
}

int Main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, &options))
        return Usage();
    Conversion c(options);
    c.input_format = InputFormatOf(options.format);
    if (c.input_format < 0)
        return Usage();
    if (options.passes == 2 && options.split_mb > 0) {
        std::fprintf(stderr, "avi_write: two passes cannot be split by size\n");
        return 2;
    }
    ToolHost tool;
    NoHost host;
    HostInstall(&host);

    AviOutputParams params;
    params.path = options.out;
    params.overwrite = options.overwrite ? 1 : 0;
    params.hold_parts = true;
    params.audio_mode = AudioModeOf(options.audio);
    if (params.audio_mode < 0)
        return Usage();
    params.input_format = c.input_format;
    params.passes = options.passes;
    params.fcc_handler = FourCCOf(options.fourcc);
    if (options.bitrate > 0 && AviFindVideoCodec(params.fcc_handler))
        params.codec_state = AviMakeStateBlock(AviFormatCodecState(
            AviCodecState{params.fcc_handler, {{"b", std::to_string(options.bitrate * 1000LL)}}}));

    // The statistics of two passes: the run's own file, never a user's.
    PendingFile passLog;
    if (options.passes == 2) {
        std::string why;
        if (!passLog.Create(AviPassLogName(AviBasePath(options.out)), &why)) {
            std::fprintf(stderr, "avi_write: %s\n", why.c_str());
            return 1;
        }
        params.pass_log = passLog.TempPath();
    }

    const double start = CpuSeconds();
    bool ok = true;
    for (int pass = 0; ok && pass < options.passes; ++pass) {
        AviOutputParams p = params;
        p.pass = pass;
        // The first of two passes only measures: audio comes with the second.
        if (options.passes == 2 && pass == 0)
            p.audio_mode = kAviAudioNone;
        ok = RunPass(c, p);
    }
    if (StopSignalled()) {
        AviDropParts();
        HostInstall(nullptr);
        return StoppedBySignal("avi_write");
    }
    // The parts are put in place together once the run is complete, or none.
    const bool failed = !ok;
    std::string why;
    ok = ok && AviPutPartsInPlace(options.overwrite, &why);
    if (!ok)
        AviDropParts();
    std::printf("frames=%d parts=%d bytes=%llu seconds=%.3f\n", c.frames, ok ? c.parts : 0,
                static_cast<unsigned long long>(ok ? AviOutputBytes() : 0), CpuSeconds() - start);
    if (failed && AviWriterFailed())
        std::fprintf(stderr, "avi_write: %s\n", AviWriterErrorText().c_str());
    if (failed && c.parts > 1)
        std::fprintf(stderr, "avi_write: no part of the output was put in place\n");
    if (!failed && !ok)
        std::fprintf(stderr, "avi_write: %s No part of the output was put in place.\n", why.c_str());
    HostInstall(nullptr);
    if (!ok)
        return 1;
    const std::string base = AviBasePath(options.out);
    const auto partNames = [&](int n) {
        return std::vector<std::string>{AviPartFileName(base, n, ".avi"), AviPartFileName(base, n, ".wav")};
    };
    SettleEarlierParts("avi_write", c.parts, partNames, c.protected_files, options.overwrite);
    if (InputDamageCode(c.damage)) {
        std::fprintf(stderr, "avi_write: %s\n", InputDamageText(c.damage).c_str());
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("avi_write", [&] { return Main(argc, argv); });
}
