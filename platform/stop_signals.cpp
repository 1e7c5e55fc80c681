// Stop requests by signal (see stop_signals.h).
#include "platform/stop_signals.h"

#include <csignal>

#include <atomic>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void RecordStopSignal(int number)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call blocked for good (opening a FIFO without a reader)
    // returns EINTR and the run sees the request.
    action.sa_flags = 0;
    for (int number : kStopSignals) {
        struct sigaction before {};
        if (sigaction(number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(number, &action, nullptr);
    }
    // A file-size limit (ulimit -f) then fails the write like a full disk,
    // which the writers report and clean up after, instead of killing the
    // program with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool StopSignalled() { return g_signal.load() != 0; }

int StopSignalNumber() { return g_signal.load(); }
