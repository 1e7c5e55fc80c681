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
// by the preview scaler with the writers' filter, as split mode 6 does; a
// VideoCD shows 4:3, so a 16:9 title is letterboxed into it (352x216 or
// 352x180 between black bars), while a Super VideoCD says 16:9. With --split-mb the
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
#include <utility>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/mpeg_output.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tools/tool_args.h"
#include "tools/tool_convert.h"
#include "tools/tool_host.h"
#include "tools/tool_library_log.h"
#include "tools/tool_progress.h"

namespace {

struct Options {
    std::string source, out, format;
    int title = 1, audio = 0, subtitle = -1;  // title: its number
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
    return ConverterPathsAllowed(o->source, o->out, "its parts are") ? -1 : 1;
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

// The warnings the engine and the writers give while a run goes on, said as
// "warning: ..." at its end, but for the reports the writers give as each
// part is closed: those count how far the output strayed from the players'
// buffers, which BufferWarningText says in one line for the whole run.
class WriterReports {
public:
    // Runs the writer's step that closes a part and marks what it reported.
    int Closing(int (*step)())
    {
        const std::size_t from = List().size();
        const int result = step();
        closing_.emplace_back(from, List().size());
        return result;
    }
    void SayOthers() const
    {
        for (std::size_t i = 0; i < List().size(); ++i) {
            bool closing = false;
            for (const auto& [from, to] : closing_)
                closing = closing || (i >= from && i < to);
            if (!closing)
                ToolSay("warning: " + List()[i]);
        }
    }

private:
    static const std::vector<std::string>& List() { return HostContext().HostMessageList; }
    std::vector<std::pair<std::size_t, std::size_t>> closing_;
};

// What the writer's buffer counts mean for the file, one warning line; ""
// when the output keeps to the players' buffers.
std::string BufferWarningText(const MpegWriterBufferCounts& c, int pictures, int kbits)
{
    std::string said;
    auto add = [&](const std::string& piece) { said += (said.empty() ? "" : ", ") + piece; };
    if (c.oversizedPictures > 0)
        add(std::to_string(c.oversizedPictures) + " of its " + std::to_string(pictures) +
            " pictures are larger than a player's video buffer holds at " + std::to_string(kbits) + " kbit/s");
    if (c.vbvUnderflows > 0)
        add(std::to_string(c.vbvUnderflows) + " pictures would reach the player too late");
    if (c.vbvOverflows > 0)
        add("the player's video buffer would overflow " + std::to_string(c.vbvOverflows) + " times");
    if (c.videoUnderflows > 0 || c.audioUnderflows > 0)
        add("the player's buffers would run empty " + std::to_string(c.videoUnderflows) + " times for the video and " +
            std::to_string(c.audioUnderflows) + " times for the sound");
    if (said.empty())
        return said;
    return "warning: the file may not play back correctly: " + said +
           (c.oversizedPictures > 0 ? " (a higher --bitrate avoids that)" : "");
}

// Why a part failed when a queue of coded units overflowed.
std::string QueueOverflowText(const MpegWriterBufferCounts& c, int kbits)
{
    if (c.videoQueueFull)
        return "the pictures coded at " + std::to_string(kbits) +
               " kbit/s are far larger than that rate carries, and more of them waited than the multiplexer holds: "
               "give a higher --bitrate";
    return "the sound waited longer than the multiplexer holds it for the pictures at " + std::to_string(kbits) +
           " kbit/s";
}

int Main(int argc, char** argv)
{
    Options o;
    if (const int status = ParseArguments(argc, argv, &o); status >= 0)
        return status;
    QuietLibraryLog(false);
    NoteToolWritesFiles();
    // An existing file is replaced only with --overwrite: the writer's question is answered No.
    ToolHost host(IDNO);
    SayOutputLeftovers(o.out);
    // The files at the parts' names are known from this first look on: one
    // that comes to a name while the input is read is not replaced.
    const auto partNames = [&](int n) { return std::vector<std::string>{MpegWriterPartPath(o.out, n)}; };
    PartsAtStart atStart;
    atStart.Record(partNames);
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
    if (!OpenConverterSource(o.source, o.title, input, &opened, o.audioChosen))
        return 1;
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
    options.partsAtStart = &atStart;
    PreviewOptions scaling = WriterScalingOptions(PreviewOptionsFrom(output, input));
    if (scaling.ratio != kRatioCrop)
        scaling.ratio = kRatioFull;
    const MpegFrameShape shape =
        MpegWriterFrameShape(options.type, scaling, frames.DisplayAspect(), options.width, options.height);
    options.widescreen = shape.widescreen ? 1 : 0;
    MpegPictureFeed feed(scaling, options.width, options.height, shape.bars);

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
    WriterReports reports;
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
            if (!reports.Closing(MpegWriterNextFile)) {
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
        reports.Closing(MpegWriterClose);
    const MpegWriterBufferCounts buffers = MpegWriterBufferStatistics();
    // A queue of coded units that overflowed failed the part: said in the
    // user's words, not the multiplexer's.
    if (MpegWriterFailed() && (buffers.videoQueueFull || buffers.audioQueueFull)) {
        ToolMessageState().boxes.clear();
        ToolFail(QueueOverflowText(buffers, options.videoKbps));
    }
    reports.SayOthers();
    if (const std::string warning = BufferWarningText(buffers, written, options.videoKbps); !warning.empty())
        ToolSay(warning);
    const InputDamage damage = frames.Damage();
    EngineClose();
    // The parts are put in place together once the run is complete; a part
    // refused (an existing file, a file of the source) or failed fails the
    // run, and no part of it is put in place. A run that read no picture
    // (the input gone after the scan) wrote nothing worth a file.
    const bool writerFailed = MpegWriterFailed() || partRefused;
    if (!writerFailed && written == 0) {
        MpegWriterAbandon();
        // One line says it: the engine's boxes of the reads that failed are in it.
        ToolMessageState().boxes.clear();
        ToolFail("no picture could be read from " + o.source + ", which ended or could not be read after it was " +
                 "opened: nothing was written" +
                 (InputDamageCode(damage) ? " (" + InputDamageText(damage) + ")" : std::string()));
        return 1;
    }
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
    for (const std::string& part : parts) {
        bytes += FileSize(part);
        NoteToolFilePlaced(part);
    }
    std::printf("frames=%d parts=%d bytes=%llu seconds=%.3f\n", written, int(parts.size()), bytes,
                CpuSeconds() - start);
    SettleEarlierParts("mpeg_write", int(parts.size()), partNames, options.protectedFiles, o.overwrite, atStart);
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
