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

}  // namespace

void InstallStopSignals()
{
    struct sigaction action {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress go on: the run sees the flag at its next poll.
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
    // A file-size limit (ulimit -f) then fails the write like a full disk,
    // which the writers report and clean up after, instead of killing the
    // program with its temporary file left behind.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool StopSignalled() { return g_signal.load() != 0; }

int StopSignalNumber() { return g_signal.load(); }
