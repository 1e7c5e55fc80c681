// The number of file descriptors this process holds, for tests that open and
// close sources many times and must leak none.
#pragma once

#include <filesystem>

inline int OpenDescriptorCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}
