// mpeg_write: a title through the decoding engine into VideoCD or Super
// VideoCD program streams with the built-in encoders and multiplexer.
//
//   mpeg_write SOURCE --format vcd|svcd --out FILE.mpg [--title N] [--audio N]
//              [--subtitle N] [--split-mb N] [--bitrate KBITS] [--overwrite]
//
// SOURCE is a DVD folder (its first title set), an IFO file (--title picks
// the title, from 1 as dvd_titles lists them) or an MPEG/VOB stream file;
// --audio N takes the title's audio track of stream number N (as dvd_titles
// lists the tracks of a disc). A title or track the source does not have is
// refused, naming those it has. --subtitle burns the title's subtitle N into
// the picture (counted from 0, as dvd_titles lists them). Pictures are scaled to the
// format's size (352x288 or 480x576 at 25 Hz, 352x240 or 480x480 otherwise)
// by the preview scaler with the writers' filter, as split mode 6 does. With --split-mb the
// output is cut into parts of at most N MB: FILE.mpg, FILE_02.mpg, ...; they
// are put in place together when the run completes, or none of them (a run
// that fails or is stopped leaves every existing file as it was). An existing
// output or part is replaced only with --overwrite; otherwise it is refused
// and the run fails, and so is a file that appears at a part's name during
// the run. Parts an earlier run of more parts left beyond the last one are
// removed after a complete run with --overwrite, else named in a warning. Encoder values not given here come from the
// output settings. Ends with one line "frames=N parts=P bytes=B seconds=T"
// (T: processor seconds) when the parts were put in place; on a terminal a
// progress line follows the run. Exit status: 0 done, 1 failed (the reason on
// standard error, no summary), 2 usage, 3 the input was damaged or ended
// early (the parts hold what could be read).
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/mpeg_output.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"
#include "tools/tool_progress.h"
#include "tools/tool_source.h"

namespace {

struct Options {
    std::string source, out, format;
    int title = 0, audio = 0, subtitle = -1;  // title: its index
    bool audioChosen = false;                 // --audio given: a title without that track is refused
    double splitMb = 0;
    int kbits = 0;
    bool overwrite = false;
};

// Reads the command line into *o; -1 when the program goes on, else its exit status.
int ParseArguments(int argc, char** argv, Options* o)
{
    const ToolCommand command{
        "mpeg_write",
        "SOURCE",
        1,
        1,
        "Converts a title of a DVD folder, an IFO file or an MPEG/VOB file into VideoCD or Super VideoCD files.",
        {
            {"--format", "vcd|svcd", "the format of the output", TextValue(&o->format)},
            {"--out", "FILE.mpg", "the output file (the first part)", TextValue(&o->out)},
            {"--title", "N", "the title, counted from 1 as dvd_titles lists them (default 1)", TitleValue(&o->title)},
            {"--audio", "N", "the audio track by its stream number, as dvd_titles lists them (default 0)",
             [o](const char* v) { return o->audioChosen = ParseToolInt(v, 0, 7, &o->audio); }},
            {"--subtitle", "N", "burn subtitle N in, counted from 0 as dvd_titles lists them",
             IntValue(&o->subtitle, 0, 31)},
            {"--split-mb", "N", "cut the output into parts of at most N MB: FILE.mpg, FILE_02.mpg ...",
             NumberValue(&o->splitMb, 0)},
            {"--bitrate", "KBITS", "the video bit rate (default 1150 for VCD, 2500 for SVCD)",
             IntValue(&o->kbits, 0, 100000)},
            {"--overwrite", "", "replace existing output files", SwitchValue(&o->overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    o->source = operands[0];
    if (o->format != "vcd" && o->format != "svcd")
        return ToolUsageError(command, o->format.empty() ? "missing --format vcd|svcd" : "unknown format " + o->format);
    if (o->out.empty())
        return ToolUsageError(command, "missing --out FILE.mpg");
    if (o->out == "-")
        return ToolFail("the output cannot go to standard output (\"-\"): its parts are put in place when complete; "
                        "give a file name"),
               1;
    if (const std::string refused = TitleSourceRefusal(o->source); !refused.empty())
        return ToolFail(refused), 1;
    return -1;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

unsigned long long FileSize(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
}

// The writer's options for the format: the format's picture size, VBV size
// and bit rate, the rest from the output settings.
MpegWriterOptions FormatOptions(const Options& o, const OutputSettings& output, double rate, int chroma)
{
    const bool vcd = o.format == "vcd";
    const bool pal = rate > 24.5 && rate < 25.5;
    MpegWriterOptions w = MpegOptionsFromSettings(output, o.out, vcd ? 352 : 480,
                                                  pal ? (vcd ? 288 : 576) : (vcd ? 240 : 480), rate, chroma);
    w.type = vcd ? kMpegWriterVcd : kMpegWriterSvcd;
    w.vbvBufferSize = vcd ? 20 : 112;
    w.videoKbps = o.kbits > 0 ? o.kbits : (vcd ? 1150 : 2500);
    w.maxVideoKbps = w.videoKbps;
    w.overWrite = o.overwrite ? 1 : 0;
    w.pulldown = 0;
    return w;
}

int Main(int argc, char** argv)
{
    Options o;
    if (const int status = ParseArguments(argc, argv, &o); status >= 0)
        return status;
    QuietLibraryLog(false);
    // An existing file is replaced only with --overwrite: the writer's question is answered No.
    ToolHost host(IDNO);
    SayOutputLeftovers(o.out);
    // A later part's name that no file system takes is refused now, not when that part begins.
    if (const std::string refusal = o.splitMb > 0 ? OutputNameRefusal(MpegWriterPartPath(o.out, 2)) : "";
        !refusal.empty()) {
        ToolFail(refusal);
        return 1;
    }
    InputSettings input;
    LoadInputSettings(&input);
    input.AudioStream = static_cast<int8_t>(o.audio);
    if (o.subtitle >= 0)
        input.Subtitle = o.subtitle + 1;  // 0 is "None"
    OutputSettings output;
    LoadOutputSettings(&output);

    const double start = CpuSeconds();
    EngineSource opened;
    std::string error;
    if (!OpenEngineSource(o.source, o.title, input, &opened, &error, o.audioChosen)) {
        ToolFail(error);
        return 1;
    }
    if (const std::string problem = SubtitleChoiceProblem(opened); !problem.empty()) {
        ToolFail(problem);
        EngineClose();
        return 1;
    }
    EngineFrameSource frames;
    if (frames.PcmRate() != 44100 || frames.PcmChannels() != 2) {
        ToolFail("the engine gives " + std::to_string(frames.PcmRate()) +
                 " Hz audio; VCD and SVCD need 44100 Hz stereo");
        EngineClose();
        return 1;
    }
    ClipRange range;
    TitleClipRange(opened.title, 0, -1, &range);
    const AVRational rate = JobFrameRate(opened.settings.FrameRate);
    const int chroma = opened.settings.OutChromaFormat ? opened.settings.OutChromaFormat : 1;
    MpegWriterOptions options = FormatOptions(o, output, double(rate.num) / rate.den, chroma);
    options.protectedFiles = opened.source_files;
    options.holdParts = true;
    PreviewOptions scaling = WriterScalingOptions(PreviewOptionsFrom(output, input));
    if (scaling.ratio != kRatioCrop)
        scaling.ratio = kRatioFull;
    options.widescreen = MpegPicturesWidescreen(scaling, frames.DisplayAspect()) ? 1 : 0;
    MpegPictureFeed feed(scaling, options.width, options.height);

    if (!MpegWriterOpen(options)) {
        ToolFailUnlessSaid("cannot write " + options.path);
        EngineClose();
        return 1;
    }
    frames.SetStreamMode(EngineStreamMode::kVideoAndAudio);
    int state = frames.Seek(range.start_sector);
    frames.SetBuffered(true);
    int written = 0, inPart = 0;
    ToolProgress progress;
    const long long total = static_cast<long long>(opened.title.TotalSeconds * rate.num / rate.den + 0.5);
    bool partRefused = false;
    std::vector<std::string> parts = {options.path};
    // Every picture the engine gives: the title length of the IFO is rounded
    // and would drop the last pictures of a title.
    while (state && !StopSignalled()) {
        SourcePicture picture;
        const int16_t* pcm = nullptr;
        int pcmCount = 0;
        if (!(state = frames.NextFrame(picture, &pcm, &pcmCount)) || !feed.Write(picture, pcm, pcmCount))
            break;
        ++written;
        progress.Update(written, total);
        // A new part once the next group of pictures could take this one past
        // the size (at least one group per part).
        if (o.splitMb > 0 && ++inPart >= 3 && MpegWriterProjectedMB() >= o.splitMb) {
            if (!MpegWriterNextFile()) {
                partRefused = true;
                break;
            }
            parts.push_back(MpegWriterCurrentPath());
            inPart = 0;
        }
    }
    frames.SetBuffered(false);
    progress.Finish();
    if (StopSignalled()) {
        MpegWriterAbandon();
        EngineClose();
        return StoppedBySignal("mpeg_write");
    }
    if (MpegWriterIsOpen())
        MpegWriterClose();
    // The encoders' warnings (VBV counts, late pictures of the multiplex).
    for (const std::string& warning : HostContext().HostMessageList)
        ToolSay(warning);
    const InputDamage damage = frames.Damage();
    EngineClose();
    // The parts are put in place together once the run is complete; a part
    // refused (an existing file, a file of the source) or failed fails the
    // run, and no part of it is put in place.
    const bool writerFailed = MpegWriterFailed() || partRefused;
    std::string why;
    const bool placed = !writerFailed && MpegWriterPutPartsInPlace(o.overwrite, &why);
    if (!placed) {
        MpegWriterAbandon();
        parts.clear();
    }
    if (writerFailed)
        ToolFailUnlessSaid(MpegWriterCurrentPath() + " was not completed; no part of the output was put in place");
    else if (!placed)
        ToolFail(why + " No part of the output was put in place.");
    if (!placed)
        return 1;
    unsigned long long bytes = 0;
    for (const std::string& part : parts)
        bytes += FileSize(part);
    std::printf("frames=%d parts=%d bytes=%llu seconds=%.3f\n", written, int(parts.size()), bytes,
                CpuSeconds() - start);
    const auto partNames = [&](int n) { return std::vector<std::string>{MpegWriterPartPath(o.out, n)}; };
    SettleEarlierParts("mpeg_write", int(parts.size()), partNames, options.protectedFiles, o.overwrite);
    if (InputDamageCode(damage)) {
        ToolFail(InputDamageText(damage));
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpeg_write", [&] { return Main(argc, argv); });
}
