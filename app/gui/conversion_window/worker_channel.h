// Calls from the conversion worker to the window thread, one at a time, the
// worker waiting for each answer: the worker leaves the call in a mailbox,
// wakes the window thread through an eventfd that the window's event loop
// watches, and waits until the window thread has run the call and answered.
//
// Everything the two threads share (the call, its answer) passes under one
// std::mutex, so that the handing over is visible to ThreadSanitizer, which
// cannot see the futexes inside Qt's own queued connections. The call is a
// reference to a callable on the worker's stack: queuing allocates nothing,
// and the window thread has finished with whatever the call points to (the
// preview planes, a text, the answer) before the worker goes on.
#pragma once

#include <QObject>

#include <condition_variable>
#include <mutex>
#include <type_traits>

class QSocketNotifier;

class WorkerChannel : public QObject {
    Q_OBJECT

public:
    // Made on the window thread, whose event loop serves the calls.
    explicit WorkerChannel(QObject* parent = nullptr);
    ~WorkerChannel() override;

    // Runs `work` on the window thread and returns its int answer; at once
    // when called on the window thread itself. Calls from several threads
    // are served one after another. -1 when the channel could not
    // be set up (no eventfd): the call is then dropped.
    template <typename Work> int Call(Work&& work)
    {
        auto invoke = [](void* w) -> int { return (*static_cast<std::remove_reference_t<Work>*>(w))(); };
        return Post(invoke, &work);
    }

    bool OnWindowThread() const;
    bool ready() const { return fd_ >= 0; }

private slots:
    void Serve();

private:
    using Invoke = int (*)(void*);
    int Post(Invoke invoke, void* work);
    void Wake();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    // Callers of other threads take turns: one call is outstanding at a time.
    std::mutex caller_;
    std::mutex mutex_;
    std::condition_variable answered_;
    // The call waiting for the window thread (null: none), and its answer.
    Invoke invoke_ = nullptr;
    void* work_ = nullptr;
    bool done_ = false;
    int answer_ = 0;
};
