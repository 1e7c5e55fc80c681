// Preloaded into a program under test (LD_PRELOAD) to cut its input short
// while it runs, at a point the test names: the file KESTOMAR_SHRINK_FILE is
// cut to KESTOMAR_SHRINK_TO bytes (0 when unset)
//   - KESTOMAR_SHRINK_AT_OPEN=N: just before the program opens that file for
//     the N-th time (a program that scans its source opens it again to read
//     it: the last opening is the reading);
//   - otherwise: when the program first creates a file (open or openat with
//     O_CREAT, fopen for writing or appending, mkstemp or mkostemp), which
//     every program does after it has opened and measured its input.
// With KESTOMAR_SHRINK_COUNT set, the number of times the program opened the
// file is written into that file when it exits. Built without the
// sanitizers: it is loaded before their runtime.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Shrink {
    const char* file = std::getenv("KESTOMAR_SHRINK_FILE");
    long long to = std::getenv("KESTOMAR_SHRINK_TO") ? std::atoll(std::getenv("KESTOMAR_SHRINK_TO")) : 0;
    long atOpen = std::getenv("KESTOMAR_SHRINK_AT_OPEN") ? std::atol(std::getenv("KESTOMAR_SHRINK_AT_OPEN")) : 0;
    const char* countFile = std::getenv("KESTOMAR_SHRINK_COUNT");
    struct stat input {};
    bool known = file && *file && ::stat(file, &input) == 0;
    long opens = 0;
    bool done = false;

    void Now()
    {
        if (!done && known)
            (void)::truncate(file, to);
        done = true;
    }
    // Before `path` is opened (`creates`: as a new file).
    void Opening(const char* path, bool creates)
    {
        struct stat st {};
        if (known && path && ::stat(path, &st) == 0 && st.st_dev == input.st_dev && st.st_ino == input.st_ino &&
            ++opens == atOpen)
            Now();
        if (creates && atOpen == 0)
            Now();
    }
    ~Shrink()
    {
        if (countFile)
            if (FILE* f = std::fopen(countFile, "w")) {
                std::fprintf(f, "%ld\n", opens);
                std::fclose(f);
            }
    }
};

Shrink& State()
{
    static Shrink state;
    return state;
}

template <typename Fn> Fn Next(const char* name) { return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name)); }

mode_t ModeOf(int flags, va_list args) { return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0; }

bool Writes(const char* mode) { return mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a')); }

}  // namespace

// Notes an opening, then opens through the next definition of `symbol`
// (open and open64 take no folder, openat and openat64 take `dir`).
static int Forward(const char* symbol, bool at, int dir, const char* path, int flags, mode_t mode)
{
    State().Opening(path, flags & O_CREAT);
    if (at)
        return Next<int (*)(int, const char*, int, ...)>(symbol)(dir, path, flags, mode);
    return Next<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
}

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Forward("open", false, 0, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Forward("open64", false, 0, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Forward("openat", true, dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Forward("openat64", true, dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    State().Opening(path, Writes(mode));
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    State().Opening(path, Writes(mode));
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return next(path, mode);
}

int mkstemp(char* name)
{
    State().Opening(nullptr, true);
    static const auto next = Next<int (*)(char*)>("mkstemp");
    return next(name);
}

int mkostemp(char* name, int flags)
{
    State().Opening(nullptr, true);
    static const auto next = Next<int (*)(char*, int)>("mkostemp");
    return next(name, flags);
}

}  // extern "C"
