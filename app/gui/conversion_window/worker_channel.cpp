// The worker's calls to the window thread (see worker_channel.h).
#include "app/gui/conversion_window/worker_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>

#include <cerrno>
#include <cstdint>

WorkerChannel::WorkerChannel(QObject* parent) : QObject(parent)
{
    // A nonblocking counter, so Serve's read never blocks; if it fails, calls from other threads
    // return -1.
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0)
        return;
    // Created on the window thread, so Serve runs there whenever the counter is nonzero.
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &WorkerChannel::Serve);
}

WorkerChannel::~WorkerChannel()
{
    delete notifier_;
    if (fd_ >= 0)
        close(fd_);
}

bool WorkerChannel::OnWindowThread() const { return QThread::currentThread() == thread(); }

int WorkerChannel::Post(Invoke invoke, void* work)
{
    // Called directly: Serve runs on this thread, so waiting here would never end.
    if (OnWindowThread())
        return invoke(work);
    if (fd_ < 0)
        return -1;
    // One call slot, so callers from several threads take turns.
    const std::lock_guard<std::mutex> turn(caller_);
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        invoke_ = invoke;
        work_ = work;
        done_ = false;
    }
    Wake();
    std::unique_lock<std::mutex> hold(mutex_);
    // The predicate covers spurious wakeups; only Serve sets done_.
    answered_.wait(hold, [this] { return done_; });
    // Cleared under the lock, so a wake left over from an earlier write finds no call to serve.
    invoke_ = nullptr;
    work_ = nullptr;
    return answer_;
}

void WorkerChannel::Wake()
{
    const uint64_t one = 1;
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void WorkerChannel::Serve()
{
    uint64_t count = 0;
    // One read resets the counter, however many writes came before.
    while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
    }
    Invoke invoke = nullptr;
    void* work = nullptr;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // A stale wake, or a call already answered, does nothing.
        if (!invoke_ || done_)
            return;
        invoke = invoke_;
        work = work_;
    }
    // Outside the lock: the call may show a modal box with its own event loop.
    const int answer = invoke(work);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        answer_ = answer;
        done_ = true;
    }
    answered_.notify_one();
}
