// Runs one encode job headlessly through the decoding engine and prints
// "frames=N seconds=T code=C" (T: processor seconds of the job, C: the job's
// error code, 0 on success). Exit status: 0 done, 1 failed, 2 usage, 3 the
// input was damaged or ended early (the output holds what could be read; the
// message says what is missing).
//
//   transcode_job SOURCE --profile NAME --out FILE [--title N] [--audio N]
//                 [--subtitle N] [--from SECONDS --to SECONDS] [--threads N] [--overwrite]
//
// SOURCE is a DVD folder (its first title set), an IFO file (--title picks
// the title, from 0) or an MPEG/VOB stream file; --audio N takes the title's
// audio track of stream number N (as dvd_titles lists the tracks of a disc).
// A title or track the source does not have is refused, naming those it has.
// --subtitle burns the title's subtitle N into the picture (counted from 0,
// as dvd_titles lists them; none without it). Without --from/--to the whole
// title is converted; with them, from the picture shown at --from seconds of
// the title (found by its own clocks) up to --to. --threads 1 converts on one
// thread; without it the conversion uses the machine's cores (T counts the
// processor time of every thread). An existing FILE is replaced only with --overwrite; without
// it a file that appears at that name during the run is not replaced either
// (the run fails).
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "tools/tool_host.h"

namespace {

// Prints the job's message boxes on standard error.
class QuietView : public ConversionView {
public:
    void ShowPreview(const PreviewPlanes&, const std::string&) override {}
    void SetProgress(int, int) override {}
    void SetProgressMax(int) override {}
    void SetConvertState(int, const std::string&) override {}
    int ShowMessage(const std::string& text, const std::string& caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        shown.push_back(text);
        return 1;
    }
    bool StopRequested() override { return StopSignalled(); }
    std::vector<std::string> shown;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int Usage()
{
    std::fprintf(stderr, "usage: transcode_job SOURCE --profile NAME --out FILE [--title N] [--audio N]\n"
                         "                     [--subtitle N] [--from SECONDS --to SECONDS] [--threads N]\n"
                         "                     [--overwrite]\n");
    return 2;
}

int Main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string source = argv[1], profileName, out;
    int title = 0, audio = 0, subtitle = -1, threads = 0;
    bool audioChosen = false;  // --audio given: a title without that track is refused
    double from = 0, to = -1;
    bool overwrite = false;
    for (int i = 2; i < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--overwrite") {
            overwrite = true;
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[i + 1];
        if (key == "--profile") profileName = value;
        else if (key == "--out") out = value;
        else if (key == "--title") title = TitleIndexOfNumber(std::atoi(value));
        else if (key == "--audio") audio = std::atoi(value), audioChosen = true;
        else if (key == "--subtitle") subtitle = std::atoi(value);
        else if (key == "--from") from = std::atof(value);
        else if (key == "--to") to = std::atof(value);
        else if (key == "--threads") threads = std::atoi(value);
        else return Usage();
    }
    const OutputProfile* profile = FindOutputProfile(profileName.c_str());
    if (!profile || out.empty() || audio < 0 || audio > 7 || subtitle < -1 || threads < 0)
        return Usage();

    ToolHost host;
    InputSettings settings;
    LoadInputSettings(&settings);
    settings.AudioStream = static_cast<int8_t>(audio);
    if (subtitle >= 0) settings.Subtitle = subtitle + 1;  // 0 is "None"

    const double start = CpuSeconds();
    EngineSource opened;
    std::string error;
    if (!OpenEngineSource(source, title, settings, &opened, &error, audioChosen)) {
        std::fprintf(stderr, "transcode_job: %s\n", error.c_str());
        return 1;
    }
    if (const std::string problem = SubtitleChoiceProblem(opened); !problem.empty()) {
        std::fprintf(stderr, "transcode_job: %s\n", problem.c_str());
        EngineClose();
        return 1;
    }
    // An existing output is replaced only with --overwrite (a file of the
    // source, a block device or a read-only file the job refuses itself).
    if (!overwrite && OutputReplacesFile(out) && SourceFileRefusal(out, opened.source_files).empty() &&
        OutputPathRefusal(out).empty()) {
        std::fprintf(stderr, "transcode_job: %s already exists; give --overwrite to replace it\n", out.c_str());
        EngineClose();
        return 1;
    }
    ClipRange range;
    if (!TitleClipRange(opened.title, from, to, &range)) {
        std::fprintf(stderr, "transcode_job: the range %g to %g s is not in the title of %g s\n", from, to,
                     opened.title.TotalSeconds);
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
    SetJobSource(job, opened, {range});
    const EncodeJobResult result = RunEncodeJob(job);
    EngineClose();
    // A stop signal can also fail the job (a FIFO output that never opened);
    // a job that completed before it came has its output in place.
    if (StopSignalled() && (result.stopped || !result.trailer_written)) return StoppedBySignal("transcode_job");
    std::printf("frames=%d seconds=%.3f code=%d\n", result.frames, CpuSeconds() - start, result.code);
    if (result.estimated_start)
        std::fprintf(stderr, "transcode_job: warning: the source's time stamps cannot place %g s: the range starts "
                             "where the sectors put it, which may be another picture\n", from);
    // Failures of the output's set-up show no box: their text is printed here.
    if (result.code && std::find(view.shown.begin(), view.shown.end(), result.text) == view.shown.end())
        std::fprintf(stderr, "transcode_job: %s\n", result.text.c_str());
    if (result.code == kOptErrInputEndedEarly || result.code == kOptErrInputDamaged)
        return 3;
    return result.code ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("transcode_job", [&] { return Main(argc, argv); });
}
