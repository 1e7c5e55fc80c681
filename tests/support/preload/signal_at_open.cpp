// Preloaded into a program under test (LD_PRELOAD) to send it a signal at
// the moment it opens a file the test names: the first time the program
// opens KESTOMAR_SIGNAL_OPEN (by device and inode, however the path is
// spelled; open, openat and fopen in each of their forms), it raises
// KESTOMAR_SIGNAL_NUMBER (SIGTERM without it) and then opens as asked. The
// handler has run when the open begins: the signal lands after every look
// the program took at its stop flag and before the open, the one place a
// look cannot cover. Built without the sanitizers: it is loaded before
// their runtime.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

struct SignalAtOpen {
    const char* file = std::getenv("KESTOMAR_SIGNAL_OPEN");
    int signal = std::getenv("KESTOMAR_SIGNAL_NUMBER") ? std::atoi(std::getenv("KESTOMAR_SIGNAL_NUMBER")) : SIGTERM;
    struct stat target {};
    bool known = file && *file && ::stat(file, &target) == 0;
    std::atomic<bool> done{false};

    // Before `path` (relative to `folder`) is opened.
    void Opening(int folder, const char* path)
    {
        struct stat st {};
        if (!known || done || !path || ::fstatat(folder, path, &st, 0) != 0 || st.st_dev != target.st_dev ||
            st.st_ino != target.st_ino || done.exchange(true))
            return;
        std::raise(signal);
    }
};

SignalAtOpen& State()
{
    static SignalAtOpen state;
    return state;
}

template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name)); }

// The mode argument, present when the flags create a file.
mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    State().Opening(AT_FDCWD, path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    State().Opening(AT_FDCWD, path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    State().Opening(folder, path);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(folder, path, flags, mode);
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    State().Opening(folder, path);
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    return next(folder, path, flags, mode);
}

FILE* fopen(const char* path, const char* how)
{
    State().Opening(AT_FDCWD, path);
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    return next(path, how);
}

FILE* fopen64(const char* path, const char* how)
{
    State().Opening(AT_FDCWD, path);
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return next(path, how);
}

}  // extern "C"
