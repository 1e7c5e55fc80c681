// The second pass's encoder open tried in a forked child (see pass2_probe.h).
#include "mpegenc/common/pass2_probe.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

extern "C" {
#include <libavutil/log.h>
}

const char kPassTwoRefusedText[] =
    "The video bit rate is too low for a second pass over this video: the encoder refuses the statistics of the "
    "first pass. Choose a higher video bit rate, or convert in one pass.";

namespace {

// The child's exit status when its open failed without the child dying.
constexpr int kChildRefused = 3;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// libavcodec's encoders built on its MPEG-video core, which share the rate
// control, and snow, which uses it too. Other encoders of the same formats
// (libxvid for MPEG-4) have rate controls of their own.
constexpr const char* kSharedRateControlEncoders[] = {
    "mpeg1video", "mpeg2video", "mpeg4", "msmpeg4v2", "msmpeg4", "wmv1", "wmv2",    "h261", "h263",
    "h263p",      "flv",        "rv10",  "rv20",      "mjpeg",   "amv",  "speedhq", "snow",
};

void IgnoreLog(void*, int, const char*, va_list) {}

// Runs in the child only, and never returns. The parent may have had other
// threads at the fork, one of them perhaps holding the log's lock: the log
// callback is replaced before anything could log, and the child's own output
// (a report of the fault from the C library or a sanitizer) goes nowhere.
// One encoder thread: whether the rate control refuses does not depend on it,
// and a child of a threaded parent starts as few threads as it can.
[[noreturn]] void OpenInChild(AVCodecContext* ctx, const AVCodec* codec, const AVDictionary* options)
{
    av_log_set_callback(IgnoreLog);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
    }
    ctx->thread_count = 1;
    AVDictionary* copy = nullptr;
    if (av_dict_copy(&copy, options, 0) < 0)
        _exit(kChildRefused);
    const bool opened = avcodec_open2(ctx, codec, &copy) >= 0;
    _exit(opened ? 0 : kChildRefused);
}

// Waits for the child up to `limit`; kills and reaps one that is still
// running then. False when the child could not be waited for.
bool WaitForChild(pid_t child, std::chrono::milliseconds limit, int* status)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = waitpid(child, status, WNOHANG);
        if (got == child)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        const timespec pause{0, std::chrono::nanoseconds(kPollInterval).count()};
        nanosleep(&pause, nullptr);
    }
    kill(child, SIGKILL);
    while (waitpid(child, status, 0) < 0)
        if (errno != EINTR)
            return false;
    *status = W_EXITCODE(kChildRefused, 0);
    return true;
}

}  // namespace

bool PassTwoOpenNeedsProbe(const AVCodec* codec, const AVCodecContext* ctx)
{
    if (!codec || !ctx || !(ctx->flags & AV_CODEC_FLAG_PASS2))
        return false;
    for (const char* name : kSharedRateControlEncoders)
        if (std::strcmp(codec->name, name) == 0)
            return true;
    return false;
}

PassTwoOpen ProbePassTwoOpen(AVCodecContext* ctx, const AVCodec* codec, const AVDictionary* options,
                             std::chrono::milliseconds limit)
{
    const pid_t child = fork();
    if (child < 0)
        return PassTwoOpen::kNotTried;
    if (child == 0)
        OpenInChild(ctx, codec, options);
    int status = 0;
    if (!WaitForChild(child, limit, &status))
        return PassTwoOpen::kNotTried;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? PassTwoOpen::kOpens : PassTwoOpen::kRefused;
}
