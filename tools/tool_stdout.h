// The end of every program: standard output flushed and closed as coreutils'
// close_stdout does, so that an error writing it (a full device, a reader
// that went away) is a failure the program says, not lost at exit. Only the
// standard library: every program includes it.
#pragma once

#include <cerrno>
#include <cstdio>

// Flushes and closes standard output; 0 when everything written reached it,
// else the error (errno) that kept it from it. A standard output closed
// before the program started, to which nothing was written, is no error.
inline int CloseStandardOutput()
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
    int error = flushed ? 0 : (errno ? errno : EIO);
    errno = 0;
    if (std::fclose(stdout) != 0 && !error && errno != EBADF)
        error = errno ? errno : EIO;
    return error;
}
