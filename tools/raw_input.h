// The raw input of the built-in encoders (mpa_encode, mpeg_video_encode):
// its size when it was opened, so that an input cut short under the run is
// told from one that ends where it ended then. Only the standard library and
// the system: the programs that use the engine alone include it.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// The bytes the open regular file holds; -1 for a pipe, a device or a file
// whose size cannot be told (they end where they end).
inline long long RawInputSize(std::FILE* file)
{
    struct stat st {};
    if (!file || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

// Why the input `name`, of `sizeAtOpen` bytes when it was opened, is not
// what was read of it (`read` bytes): "" when it was read whole.
inline std::string RawInputShrunkText(const std::string& name, long long sizeAtOpen, long long read)
{
    if (sizeAtOpen < 0 || read >= sizeAtOpen)
        return {};
    return name + " was cut short while it was read: only " + std::to_string(read) + " of its " +
           std::to_string(sizeAtOpen) + " bytes were there to be coded";
}
