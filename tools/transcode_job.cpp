// Runs one encode job headlessly through the decoding engine and prints
// "frames=N rate=R seconds=T code=C" (N: the pictures the output's video
// stream holds, R: their rate, both 0 for an output without video; T:
// processor seconds of the job, C: 0 for a whole conversion, 12 when the
// input ended early, 13 when it was damaged, as --help says) when it wrote
// its output.
// Exit status: 0 done, 1 failed (the reason on standard error, no summary),
// 2 usage (also an unknown profile, with the nearest names), 3 the input was
// damaged or ended early (the output holds what could be read; the message
// says what is missing). On a terminal a progress line follows the run.
//
//   transcode_job SOURCE --profile NAME --out FILE [--title N] [--audio N]
//                 [--subtitle N] [--from SECONDS --to SECONDS] [--threads N]
//                 [--overwrite] [--verbose]
//   transcode_job --list-profiles
//
// SOURCE is a DVD folder (its first title set), an IFO file (--title picks
// the title, from 1 as dvd_titles lists them) or an MPEG/VOB stream file;
// --audio N takes the title's audio track of stream number N (as dvd_titles
// lists the tracks of a disc). A title or track the source does not have is
// refused, naming those it has. --subtitle burns the title's subtitle N into
// the picture (counted from 0, as dvd_titles lists them; none without it).
// Without --from/--to the whole title is converted; with them, from the
// picture shown at --from seconds of the title (the stream's own time from
// its first picture, found by its own clocks) up to --to (a --to not after
// --from is a usage error); a --to at or past the title's length as
// dvd_titles lists it reaches the title's last picture. A range that starts
// past what the input holds (files cut short) converts nothing: the program
// says where the input ends and exits 1. --threads 1 converts on one thread;
// 0, or no --threads, uses the machine's cores (T counts the processor time
// of every thread). An existing FILE is replaced only with --overwrite;
// without it a file that appears at that name during the run is not
// replaced either (the run fails).
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tools/tool_args.h"
#include "tools/tool_convert.h"
#include "tools/tool_host.h"
#include "tools/tool_library_log.h"
#include "tools/tool_progress.h"

namespace {

// Says the job's message boxes on standard error and shows its progress on a terminal.
class QuietView : public ConversionView {
public:
    void ShowPreview(const PreviewPlanes&, const std::string&) override {}
    void SetProgress(int framesDone, int) override { progress.Update(framesDone, total_); }
    void SetProgressMax(int totalFrames) override { total_ = totalFrames; }
    void SetConvertState(int, const std::string&) override {}
    int ShowMessage(const std::string& text, const std::string&) override
    {
        progress.Finish();
        // A job that read no picture says what the input lost: the engine's
        // boxes of each read that failed would only say it again.
        if (text.rfind(OutputErrorText(kOptErrNothingRead), 0) == 0)
            ToolMessageState().boxes.clear();
        ToolFail(text);
        return 1;
    }
    bool StopRequested() override { return StopSignalled(); }
    ToolProgress progress;

private:
    long long total_ = 0;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Letters two names differ by (insertions, deletions, changes), ignoring case.
std::size_t NameDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool ContainsNoCase(const std::string& text, const std::string& part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           }) != text.end();
}

// The profile names nearest to `name`: those that hold it as a word part
// ("dvd": "DVD Video Format"), else the three fewest letters away.
std::string NearestProfiles(const std::string& name)
{
    std::vector<std::pair<std::size_t, std::string>> ranked;
    for (const OutputProfile* p = OutputProfileTable; p->name; ++p)
        ranked.emplace_back(ContainsNoCase(p->name, name) ? 0 : 1 + NameDistance(name, p->name), p->name);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::string list;
    for (std::size_t n = 0; n < ranked.size(); ++n) {
        if (ranked[0].first == 0 ? ranked[n].first != 0 : n >= 3)
            break;
        list += (list.empty() ? "\"" : ", \"") + ranked[n].second + "\"";
    }
    return list;
}

int Main(int argc, char** argv)
{
    std::string profileName, out;
    int title = 1, audio = 0, subtitle = -1, threads = 0;
    bool audioChosen = false;  // --audio given: a title without that track is refused
    double from = 0, to = -1;
    bool overwrite = false, listProfiles = false, verbose = false;
    const ToolCommand command{
        "transcode_job",
        "SOURCE",
        0,
        1,
        "Converts a title of a DVD folder, an IFO file or an MPEG/VOB file with one of the output profiles.",
        {
            {"--profile", "NAME", "the output profile (--list-profiles names them)", TextValue(&profileName)},
            {"--out", "FILE", "the output file", TextValue(&out)},
            {"--title", "N", "the title, counted from 1 as dvd_titles lists them (default 1)", TitleValue(&title)},
            {"--audio", "N", "the audio track by its stream number, as dvd_titles lists them (default 0)",
             [&](const char* v) { return audioChosen = ParseToolInt(v, 0, 7, &audio); }},
            {"--subtitle", "N", "burn subtitle N in, counted from 0 as dvd_titles lists them",
             IntValue(&subtitle, 0, 31)},
            {"--from", "SECONDS", "convert from this time of the title", NumberValue(&from, 0)},
            {"--to", "SECONDS", "convert up to this time of the title", NumberValue(&to, 0)},
            {"--threads", "N",
             "the threads to keep busy, at most 256: 1 converts on one thread; 0 (the default) as many as "
             "the machine has cores",
             IntValue(&threads, 0, 256)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&overwrite)},
            {"--verbose", "", "show FFmpeg's own log lines", SwitchValue(&verbose)},
            {"--list-profiles", "", "print the names of the output profiles and exit", SwitchValue(&listProfiles)},
        },
        "After a run that put its file in place: frames=N rate=R seconds=T code=C (N pictures at R a second,\n"
        "T processor seconds, C 0 for a whole conversion, 12 when the input ended early, 13 when it was\n"
        "damaged: then the exit status is 3 and a line on standard error says what is missing).\n"};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    if (listProfiles) {
        // A reader that goes away (| head -1) stops the listing as it stops every run.
        InstallStopSignals();
        for (const OutputProfile* p = OutputProfileTable; p->name; ++p)
            std::printf("%s\n", p->name);
        return 0;
    }
    if (operands.empty())
        return ToolUsageError(command, "missing SOURCE");
    if (profileName.empty())
        return ToolUsageError(command, "missing --profile NAME");
    if (out.empty())
        return ToolUsageError(command, "missing --out FILE");
    if (to >= 0 && !(to > from)) {
        char why[160];
        std::snprintf(why, sizeof why, "the range --from %g --to %g is %s: --to must lie after --from", from, to,
                      to < from ? "reversed" : "empty");
        return ToolUsageError(command, why);
    }
    const OutputProfile* profile = FindOutputProfile(profileName.c_str());
    if (!profile) {
        return ToolUsageError(command, "unknown profile \"" + profileName + "\"; the nearest are " +
                                           NearestProfiles(profileName) + " (--list-profiles names all " +
                                           std::to_string(kOutputProfileCount) + ")");
    }
    const std::string source = operands[0];
    if (!ConverterPathsAllowed(source, out, "the file is written beside its name and"))
        return 1;
    QuietLibraryLog(verbose);
    NoteToolWritesFiles();

    ToolHost host;
    SayOutputLeftovers(out);
    // The file at the output's name is known from this first look on: one
    // that takes its place while the source is read is not replaced.
    PartsAtStart atStart;
    atStart.Record([&](int part) { return part == 1 ? std::vector<std::string>{out} : std::vector<std::string>{}; });
    InputSettings settings;
    LoadInputSettings(&settings);
    settings.AudioStream = static_cast<int8_t>(audio);
    if (subtitle >= 0)
        settings.Subtitle = subtitle + 1;  // 0 is "None"

    const double start = CpuSeconds();
    EngineSource opened;
    if (!OpenConverterSource(source, title, settings, &opened, audioChosen))
        return 1;
    // An existing output is replaced only with --overwrite (a file of the
    // source, a block device or a read-only file the job refuses itself).
    if (!overwrite && OutputReplacesFile(out) && SourceFileRefusal(out, opened.source_files).empty() &&
        OutputPathRefusal(out).empty()) {
        ToolFail(ExistsWithoutOverwrite(out));
        EngineClose();
        return 1;
    }
    ClipRange range;
    if (!TitleClipRange(opened.title, from, to, &range)) {
        // Without --to the range runs to the title's end: only its start is named.
        char why[120];
        if (to < 0)
            std::snprintf(why, sizeof why, "the range from %g s is not in the title of %g s", from,
                          opened.title.TotalSeconds);
        else
            std::snprintf(why, sizeof why, "the range %g to %g s is not in the title of %g s", from, to,
                          opened.title.TotalSeconds);
        ToolFail(why);
        EngineClose();
        return 1;
    }

    EngineFrameSource frames;
    QuietView view;
    OPT_BLOCK record;
    InitOptBlock(record);
    RunProfileApply(*profile, &record);
    record.output_file = out;
    EncodeJob job;
    job.record = &record;
    job.source = &frames;
    job.view = &view;
    job.threads = threads;
    job.discard_when_stopped = true;
    job.replace_existing = overwrite;
    job.output_at_start = &atStart;
    SetJobSource(job, opened, {range});
    const EncodeJobResult result = RunEncodeJob(job);
    EngineClose();
    view.progress.Finish();
    // A stop signal can also fail the job (a FIFO output that never opened);
    // a job that completed before it came has its output in place.
    if (StopSignalled() && (result.stopped || !result.trailer_written))
        return StoppedBySignal("transcode_job");
    const bool damaged = result.code == kOptErrInputEndedEarly || result.code == kOptErrInputDamaged;
    // A failure is said (failures of the output's set-up show no box: their
    // text is said here), with no summary after it.
    if (result.code && !damaged) {
        ToolFail(result.text);
        return 1;
    }
    NoteToolFilePlaced(out);
    std::printf("frames=%lld rate=%.3f seconds=%.3f code=%d\n", static_cast<long long>(result.written_frames),
                result.written_rate.den > 0 ? av_q2d(result.written_rate) : 0.0, CpuSeconds() - start, result.code);
    if (result.estimated_start) {
        char warning[200];
        std::snprintf(warning, sizeof warning,
                      "warning: the source's time stamps cannot place %g s: the range starts where the sectors put "
                      "it, which may be another picture",
                      from);
        ToolSay(warning);
    }
    if (result.missing_start_pictures > 0) {
        char warning[240];
        std::snprintf(warning, sizeof warning,
                      "warning: the range starts %d %s after %g s: the pictures before the first one that "
                      "decodes there lean on a part of the title that does not play before them",
                      result.missing_start_pictures, result.missing_start_pictures == 1 ? "picture" : "pictures", from);
        ToolSay(warning);
    }
    if (damaged) {
        ToolFail(result.text);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("transcode_job", [&] { return Main(argc, argv); });
}
