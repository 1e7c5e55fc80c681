// Preloaded into a program under test (LD_PRELOAD) to stop it at a chosen
// step of its work on the names of one folder, as a kill, a power cut or the
// OOM killer could: every call that makes a file (open with O_CREAT, creat),
// renames, links or removes a name whose path lies in KESTOMAR_STEP_FOLDER
// is one step, counted from 1 in the order the program makes them.
//   KESTOMAR_STEP_KILL_AT=K   the program kills itself (SIGKILL) before step
//                             K, or with KESTOMAR_STEP_KILL_AFTER=1 right
//                             after it.
//   KESTOMAR_STEP_STOP_AT=K   the program stops itself (SIGSTOP) before step
//                             K, for the test to act while it waits.
//   KESTOMAR_STEP_LOG=FILE    each step is appended to FILE as one line
//                             "N CALL PATH [PATH2]", so that a test can see
//                             how many steps a run makes and what each is.
//   KESTOMAR_STEP_DELAY_MS=N  each step waits N ms first: two runs at once
//                             then meet inside each other's steps.
// Only tests set these; without them the calls pass through unchanged.
// Built without the sanitizers: it is loaded before their runtime. Put it
// before rename_without_flags in LD_PRELOAD when both are used: its calls go
// on to that library's.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Steps {
    const char* folder = std::getenv("KESTOMAR_STEP_FOLDER");
    long kill = std::getenv("KESTOMAR_STEP_KILL_AT") ? std::atol(std::getenv("KESTOMAR_STEP_KILL_AT")) : 0;
    bool after = std::getenv("KESTOMAR_STEP_KILL_AFTER") && std::getenv("KESTOMAR_STEP_KILL_AFTER")[0] == '1';
    long stop = std::getenv("KESTOMAR_STEP_STOP_AT") ? std::atol(std::getenv("KESTOMAR_STEP_STOP_AT")) : 0;
    long delayMs = std::getenv("KESTOMAR_STEP_DELAY_MS") ? std::atol(std::getenv("KESTOMAR_STEP_DELAY_MS")) : 0;
    const char* log = std::getenv("KESTOMAR_STEP_LOG");
    std::atomic<long> count{0};

    bool Counts(const char* path) const
    {
        if (!folder || !*folder || !path)
            return false;
        const std::size_t n = std::strlen(folder);
        return std::strncmp(path, folder, n) == 0 && path[n] == '/';
    }
    // Before a call on `path` (and `other`): its number, or 0 when it is no step.
    long Before(const char* call, const char* path, const char* other = nullptr)
    {
        if (!Counts(path) && !Counts(other))
            return 0;
        const long step = ++count;
        if (log && *log) {
            char line[8192];
            const int n = std::snprintf(line, sizeof line, "%ld %s %s%s%s\n", step, call, path ? path : "",
                                        other ? " " : "", other ? other : "");
            const int fd =
                static_cast<int>(::syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
            if (fd >= 0 && n > 0) {
                const ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line);
                (void)ignored;
                ::close(fd);
            }
        }
        if (delayMs > 0) {
            const timespec wait{delayMs / 1000, (delayMs % 1000) * 1000000};
            ::nanosleep(&wait, nullptr);
        }
        if (step == stop)
            ::syscall(SYS_kill, ::getpid(), SIGSTOP);
        if (step == kill && !after)
            ::syscall(SYS_kill, ::getpid(), SIGKILL);
        return step;
    }
    void After(long step)
    {
        if (step != 0 && step == kill && after)
            ::syscall(SYS_kill, ::getpid(), SIGKILL);
    }
};

Steps& State()
{
    static Steps steps;
    return steps;
}

template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name)); }

mode_t ModeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    const long step = (flags & O_CREAT) ? State().Before("open", path) : 0;
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    const int result = next(path, flags, mode);
    State().After(step);
    return result;
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    const long step = (flags & O_CREAT) ? State().Before("open", path) : 0;
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    const int result = next(path, flags, mode);
    State().After(step);
    return result;
}

int openat(int folder, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    const long step = (flags & O_CREAT) ? State().Before("open", path) : 0;
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    const int result = next(folder, path, flags, mode);
    State().After(step);
    return result;
}

int openat64(int folder, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    const long step = (flags & O_CREAT) ? State().Before("open", path) : 0;
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat64");
    const int result = next(folder, path, flags, mode);
    State().After(step);
    return result;
}

int creat(const char* path, mode_t mode)
{
    const long step = State().Before("creat", path);
    static const auto next = Next<int (*)(const char*, mode_t)>("creat");
    const int result = next(path, mode);
    State().After(step);
    return result;
}

int rename(const char* from, const char* to)
{
    const long step = State().Before("rename", from, to);
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    const int result = next(from, to);
    State().After(step);
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    const long step = State().Before("rename", from, to);
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    const int result = next(fromFolder, from, toFolder, to);
    State().After(step);
    return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    const long step = State().Before(flags & RENAME_EXCHANGE ? "exchange" : "rename", from, to);
    static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    const int result = next(fromFolder, from, toFolder, to, flags);
    State().After(step);
    return result;
}

int link(const char* from, const char* to)
{
    const long step = State().Before("link", from, to);
    static const auto next = Next<int (*)(const char*, const char*)>("link");
    const int result = next(from, to);
    State().After(step);
    return result;
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    const long step = State().Before("link", from, to);
    static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
    const int result = next(fromFolder, from, toFolder, to, flags);
    State().After(step);
    return result;
}

int unlink(const char* path)
{
    const long step = State().Before("unlink", path);
    static const auto next = Next<int (*)(const char*)>("unlink");
    const int result = next(path);
    State().After(step);
    return result;
}

int unlinkat(int folder, const char* path, int flags)
{
    const long step = State().Before("unlink", path);
    static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
    const int result = next(folder, path, flags);
    State().After(step);
    return result;
}

}  // extern "C"
