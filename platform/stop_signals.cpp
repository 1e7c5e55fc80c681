// Stop requests by signal (see stop_signals.h).
#include "platform/stop_signals.h"

#include <csignal>

#include <atomic>

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");

extern "C" void RecordStopSignal(int number)
{
    int none = 0;
    gSignal.compare_exchange_strong(none, number);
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
}

bool StopSignalled() { return gSignal.load() != 0; }

int StopSignalNumber() { return gSignal.load(); }
