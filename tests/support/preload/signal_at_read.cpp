// Preloaded into a program under test (LD_PRELOAD) to send it SIGTERM from
// inside a read, at a place of its input the test names: the first time the
// program reads KESTOMAR_SIGNAL_FILE (by device and inode) with pread at a
// byte from KESTOMAR_SIGNAL_FROM up to KESTOMAR_SIGNAL_TO, it raises the
// signal and then reads as asked. A test picks bytes that only one stage of
// the run reads (the search for a time, say) to show that the stage stops
// there. With KESTOMAR_SIGNAL_STOP=1 the signal is SIGSTOP instead: the
// program waits there, in the middle of that stage, until the test has done
// what it does meanwhile and sends SIGCONT. Built without the sanitizers: it
// is loaded before their runtime.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

struct SignalAt {
    const char* file = std::getenv("KESTOMAR_SIGNAL_FILE");
    long long from = std::getenv("KESTOMAR_SIGNAL_FROM") ? std::atoll(std::getenv("KESTOMAR_SIGNAL_FROM")) : 0;
    long long to = std::getenv("KESTOMAR_SIGNAL_TO") ? std::atoll(std::getenv("KESTOMAR_SIGNAL_TO")) : 0;
    int signal =
        std::getenv("KESTOMAR_SIGNAL_STOP") && std::getenv("KESTOMAR_SIGNAL_STOP")[0] == '1' ? SIGSTOP : SIGTERM;
    struct stat input {};
    bool known = file && *file && ::stat(file, &input) == 0;
    bool done = false;

    // Before `length` bytes of `fd` are read at `offset`.
    void Reading(int fd, long long offset, size_t length)
    {
        struct stat st {};
        if (done || !known || offset >= to || offset + static_cast<long long>(length) <= from)
            return;
        if (::fstat(fd, &st) != 0 || st.st_dev != input.st_dev || st.st_ino != input.st_ino)
            return;
        done = true;
        std::raise(signal);
    }
};

SignalAt& State()
{
    static SignalAt state;
    return state;
}

template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

extern "C" {

ssize_t pread(int fd, void* buffer, size_t length, off_t offset)
{
    State().Reading(fd, offset, length);
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return next(fd, buffer, length, offset);
}

ssize_t pread64(int fd, void* buffer, size_t length, off64_t offset)
{
    State().Reading(fd, offset, length);
    static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    return next(fd, buffer, length, offset);
}

}  // extern "C"
