// Converts one title through the clip-and-convert window in batch mode, as
// the main window's "Convert" does (offscreen): the worker thread, its
// messages to the window thread, the preview every Render pictures and the
// progress of every picture. Prints "frames=N seconds=T code=C" like
// tools/transcode_job (T: processor seconds of the process's threads from
// opening the source to the window's close).
//
//   conversion_window_bench SOURCE --profile NAME --out FILE
//
// SOURCE is a title set's IFO file or a stream file; the whole first title
// ("Convert All") is converted.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/core/codec_log.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "app/gui/conversion_window/conversion_window.h"
#include "app/gui/skins.h"
#include "engine/engine.h"
#include "platform/keystore.h"

namespace {

class ConsoleHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
        ++boxes;
        return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK;
    }
    int boxes = 0;
};

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Processor time of the calling thread (the window's).
double ThreadCpuSeconds()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return static_cast<double>(cpu.tv_sec) + cpu.tv_nsec / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 6 || std::string(argv[2]) != "--profile" || std::string(argv[4]) != "--out") {
        std::fprintf(stderr, "usage: conversion_window_bench SOURCE --profile NAME --out FILE\n");
        return 2;
    }
    const OutputProfile* profile = FindOutputProfile(argv[3]);
    if (!profile) {
        std::fprintf(stderr, "conversion_window_bench: no profile %s\n", argv[3]);
        return 2;
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    InitGui();
    ConsoleHost host;
    HostInstall(&host);
    KeyStoreUseMemory();
    InitLanguage(kLangUserKey);
    HostInstallCopyRoutine();

    const double start = CpuSeconds();
    const double windowStart = ThreadCpuSeconds();
    SourceOpenContext context;
    LoadInputSettings(&context.input);
    LoadOutputSettings(&context.output);
    std::unique_ptr<VobInfo> job = AddSourceJob(context, argv[1], profile);
    if (!job) {
        std::fprintf(stderr, "conversion_window_bench: %s does not open\n", argv[1]);
        return 1;
    }
    job->opt_block.output_file = argv[5];
    CodecLogList codecLog;
    int frames = 0;
    bool failed = true;
    double worker = 0;
    double loaded = start;
    {
        TPivrocastForm window(nullptr, *job, true, codecLog);
        QObject::connect(&window, &TPivrocastForm::SourceLoaded, [&](bool) { loaded = CpuSeconds(); });
        window.exec();
        frames = window.LastRun().frames;
        worker = window.LastRun().worker_cpu_seconds;
        failed = window.Outcome().failed;
    }
    const double seconds = CpuSeconds() - start;
    const double windowThread = ThreadCpuSeconds() - windowStart;
    EngineClose();
    // The window's own set-up (opening the source again, its first paint) apart.
    // What the window's thread costs beside the job (the worker thread and
    // the threads the job starts for its encoders and its muxer), in the
    // same process (unlike the comparison with transcode_job, untouched by
    // the load of a shared machine).
    const double jobSeconds = seconds - windowThread;
    std::printf("window set-up %.3f s, conversion %.3f s, worker thread %.3f s, window thread %.3f s, "
                "window beside the job %.1f %%\n",
                loaded - start, seconds - (loaded - start), worker, windowThread,
                jobSeconds > 0 ? windowThread / jobSeconds * 100 : 0);
    std::printf("frames=%d seconds=%.3f code=%d\n", frames, seconds, failed ? 1 : 0);
    HostInstall(nullptr);
    return failed || host.boxes ? 1 : 0;
}
