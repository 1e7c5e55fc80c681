// Converts a title through the decoding engine into an AVI file (and a WAV
// file beside it) with the AVI writer, and ends with one summary line
// "frames=N parts=P bytes=B seconds=T" (B: the bytes of the files it put in
// place, the AVI parts and their WAV files, T: processor seconds). The AVI
// file's name ends in .avi whatever --out ends in (--out film.xyz writes
// film.avi, and says so); an --out that names a file of the source is
// refused.
//
//   avi_write SOURCE --fourcc XVID|DIVX|FMP4|MP42|MP43|MJPG|WMV2|DIB ...
//             --audio none|wav|mp3|acm-pcm|acm-mp2|acm-ac3 --out FILE.avi
//             [--title N] [--subtitle N] [--split-mb N] [--size WxH] [--format rgb32|rgb24|yuy2]
//             [--bitrate KBITS] [--passes 1|2] [--frames N] [--overwrite]
//
// SOURCE is a DVD folder (its first title set), an IFO file (--title picks
// the title, from 1 as dvd_titles lists them; one it does not have is
// refused) or an MPEG/VOB stream file. --subtitle burns the title's subtitle
// N into the picture (counted from 0, as dvd_titles lists them). Pictures are
// scaled to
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
#include <sys/stat.h>

#include <algorithm>
#include <climits>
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
#include "tools/tool_args.h"
#include "tools/tool_convert.h"
#include "tools/tool_host.h"
#include "tools/tool_library_log.h"
#include "tools/tool_progress.h"

namespace {

struct Options {
    std::string source, fourcc, audio = "none", out, format = "rgb24";
    int title = 1, subtitle = -1, width = 0, height = 0, bitrate = 0, passes = 1, frames = INT_MAX;
    double split_mb = 0;
    bool overwrite = false, verbose = false;
};

// Reads the command line into *o; -1 when the program goes on, else its exit status.
int ParseOptions(int argc, char** argv, Options* o)
{
    const ToolCommand command{
        "avi_write",
        "SOURCE",
        1,
        1,
        "Converts a title of a DVD folder, an IFO file or an MPEG/VOB file into an AVI file with a compressor.",
        {
            {"--fourcc", "CODE", "the compressor: XVID, DIVX, FMP4, MP42, MP43, MJPG, WMV2, DIB ...",
             TextValue(&o->fourcc)},
            {"--audio", "MODE", "none, wav (a WAV file beside), mp3, or acm-CODEC (acm-mp2, acm-ac3, acm-pcm)",
             TextValue(&o->audio)},
            {"--out", "FILE.avi", "the output file (the first part)", TextValue(&o->out)},
            {"--title", "N", "the title, counted from 1 as dvd_titles lists them (default 1)", TitleValue(&o->title)},
            {"--subtitle", "N", "burn subtitle N in, counted from 0 as dvd_titles lists them",
             IntValue(&o->subtitle, 0, 31)},
            {"--split-mb", "N", "start a new numbered part when a part reaches N MB", NumberValue(&o->split_mb, 0)},
            {"--size", "WxH", "the picture size (default: the title's own)",
             [o](const char* v) {
                 char end = 0;
                 return std::sscanf(v, "%dx%d%c", &o->width, &o->height, &end) == 2 && o->width > 0 && o->height > 0;
             }},
            {"--format", "rgb32|rgb24|yuy2", "the pictures handed to the compressor (default rgb24)",
             TextValue(&o->format)},
            {"--bitrate", "KBITS", "the compressor's bit rate (default: its constant quality)",
             IntValue(&o->bitrate, 0, 1000000)},
            {"--passes", "1|2", "2 runs a measuring pass first", IntValue(&o->passes, 1, 2)},
            {"--frames", "N", "convert at most N pictures", IntValue(&o->frames, 1)},
            {"--overwrite", "", "replace existing output files", SwitchValue(&o->overwrite)},
            {"--verbose", "", "show FFmpeg's own log lines", SwitchValue(&o->verbose)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    o->source = operands[0];
    if (o->fourcc.empty())
        return ToolUsageError(command, "missing --fourcc CODE");
    if (o->out.empty())
        return ToolUsageError(command, "missing --out FILE.avi");
    if (o->format != "rgb32" && o->format != "rgb24" && o->format != "yuy2")
        return ToolUsageError(command, "unknown --format " + o->format);
    if (o->audio != "none" && o->audio != "wav" && o->audio != "mp3" && o->audio.rfind("acm-", 0) != 0)
        return ToolUsageError(command, "unknown --audio " + o->audio);
    if (o->passes == 2 && o->split_mb > 0)
        return ToolUsageError(command, "two passes cannot be split by size");
    return ConverterPathsAllowed(o->source, o->out, "its files are") ? -1 : 1;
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
    if (name == "rgb32")
        return kAviInputRgb32;
    if (name == "yuy2")
        return kAviInputYuy2;
    if (name == "rgb24")
        return kAviInputRgb24;
    return -1;
}

// The audio mode; a codec named after "acm-" is chosen (an unknown one stays
// unchosen and the writer says so).
int AudioModeOf(const std::string& name)
{
    if (name == "none")
        return kAviAudioNone;
    if (name == "wav")
        return kAviAudioWav;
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
    InputDamage damage;                        // of the last pass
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
    const FramePlanes planes =
        TightPlanes(c.planes.y.data(), c.planes.u.data(), c.planes.v.data(), c.width, c.planes.chroma_format);
    return AviMakePicture(planes, c.width, c.height, c.input_format, c.picture.data());
}

// One pass over the title; false when the writer refused or failed.
bool RunPass(Conversion& c, const AviOutputParams& params)
{
    EngineSource opened;
    InputSettings settings;
    LoadInputSettings(&settings);
    if (c.options.subtitle >= 0)
        settings.Subtitle = c.options.subtitle + 1;  // 0 is "None"
    if (!OpenConverterSource(c.options.source, c.options.title, settings, &opened, false))
        return false;
    // --out itself naming a file of the source is refused as the other
    // programs refuse it, although the file written is named otherwise
    // (its extension .avi): the user meant that file.
    if (const std::string refusal = SourceFileRefusal(c.options.out, opened.source_files); !refusal.empty()) {
        ToolFail(refusal);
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
    ToolProgress progress;
    const long long title = static_cast<long long>(opened.title.TotalSeconds * p.frame_rate + 0.5);
    const long long total = std::min<long long>(title, c.options.frames) * c.options.passes;
    const long long before = static_cast<long long>(p.pass) * std::min<long long>(title, c.options.frames);
    while (ok && c.frames < c.options.frames && !StopSignalled() && NextPicture(c, source, &pcm, &pcmCount)) {
        ok = AVIWriteFrame(c.picture.data(), c.width, c.height, pcm, pcmCount) != 0;
        c.frames += ok ? 1 : 0;
        progress.Update(before + c.frames, total);
        if (ok && c.options.split_mb > 0 && AVIBytesWrittenMB() >= c.options.split_mb - 0.1) {
            ok = AVIOpenNextFile() != 0;
            c.parts += ok ? 1 : 0;
        }
    }
    progress.Finish();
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
    if (const int status = ParseOptions(argc, argv, &options); status >= 0)
        return status;
    QuietLibraryLog(options.verbose);
    Conversion c(options);
    c.input_format = InputFormatOf(options.format);
    // Every question is answered No: nothing is replaced unless --overwrite said so.
    ToolHost tool(IDNO);

    AviOutputParams params;
    params.path = options.out;
    params.overwrite = options.overwrite ? 1 : 0;
    params.hold_parts = true;
    params.audio_mode = AudioModeOf(options.audio);
    // What earlier runs left beside the files, and a later part's name that
    // no file system takes, refused now rather than when that part begins.
    const std::string base = AviBasePath(options.out);
    NoteToolWritesFiles();
    for (const char* extension : {".avi", ".wav"}) {
        if (std::string(extension) == ".wav" && params.audio_mode != kAviAudioWav)
            continue;
        SayOutputLeftovers(AviPartFileName(base, 1, extension));
        const std::string refusal = options.split_mb > 0 ? OutputNameRefusal(AviPartFileName(base, 2, extension)) : "";
        if (!refusal.empty()) {
            ToolFail(refusal);
            return 1;
        }
    }
    // The files at the parts' names now: only those are an earlier run's.
    const auto partNames = [&](int n) {
        return std::vector<std::string>{AviPartFileName(base, n, ".avi"), AviPartFileName(base, n, ".wav")};
    };
    PartsAtStart atStart;
    atStart.Record(partNames);
    params.parts_at_start = &atStart;
    params.input_format = c.input_format;
    params.passes = options.passes;
    params.fcc_handler = FourCCOf(options.fourcc);
    if (options.bitrate > 0 && AviFindVideoCodec(params.fcc_handler))
        params.codec_state = AviMakeStateBlock(
            AviFormatCodecState(AviCodecState{params.fcc_handler, {{"b", std::to_string(options.bitrate * 1000LL)}}}));

    // The statistics of two passes: the run's own file, never a user's.
    PendingFile passLog;
    if (options.passes == 2) {
        std::string why;
        if (!passLog.Create(AviPassLogName(AviBasePath(options.out)), &why)) {
            ToolFail(why);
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
        return StoppedBySignal("avi_write");
    }
    // The parts are put in place together once the run is complete, or none.
    const bool failed = !ok;
    std::string why;
    ok = ok && AviPutPartsInPlace(options.overwrite, &why);
    if (!ok)
        AviDropParts();
    // One line says a failure: the writer's reason (said already when it came
    // as a box), else that no part was put in place.
    if (failed && AviWriterFailed())
        ToolFailUnlessSaid(AviWriterErrorText() + (c.parts > 1 ? " No part of the output was put in place." : ""));
    else if (failed)
        ToolFailUnlessSaid("the output was not written");
    if (!failed && !ok)
        ToolFail(why + " No part of the output was put in place.");
    if (!ok)
        return 1;
    // The file is named FILE.avi whatever --out ends in: said, not done unseen.
    if (const std::string written = AviPartFileName(base, 1, ".avi"); written != options.out)
        ToolSay("warning: the AVI file is written as " + written + " (its name ends in .avi), not as " + options.out);
    // The bytes of the files put in place, as a listing shows them (the
    // writer's own count leaves out what the container adds at the end).
    unsigned long long bytes = 0;
    for (int n = 1; n <= c.parts; ++n) {
        std::vector<std::string> names = {AviPartFileName(base, n, ".avi")};
        if (params.audio_mode == kAviAudioWav)
            names.push_back(AviPartFileName(base, n, ".wav"));
        for (const std::string& name : names) {
            struct stat st {};
            if (::stat(name.c_str(), &st) != 0)
                continue;
            bytes += static_cast<unsigned long long>(st.st_size);
            NoteToolFilePlaced(name);
        }
    }
    std::printf("frames=%d parts=%d bytes=%llu seconds=%.3f\n", c.frames, c.parts, bytes, CpuSeconds() - start);
    SettleEarlierParts("avi_write", c.parts, partNames, c.protected_files, options.overwrite, atStart);
    if (InputDamageCode(c.damage)) {
        ToolFail(InputDamageText(c.damage));
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("avi_write", [&] { return Main(argc, argv); });
}
