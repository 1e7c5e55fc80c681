// Running the public tools that serve as oracles with both output streams
// captured (stderr matters: a clean decode prints nothing there), and
// reading a tool's standard output piece by piece (long raw video).
// Programs are found on PATH and get their arguments as they are, no shell.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// Runs argv to its end with `input` on standard input; true when it exited with 0.
bool RunToolCapture(const std::vector<std::string>& argv, std::string* out, std::string* err,
                    const std::string& input = std::string());

// A running tool whose standard output the test reads as it comes.
class ToolReader {
public:
    ~ToolReader();
    bool Start(const std::vector<std::string>& argv);
    // Reads exactly `size` bytes; false at the end of the output.
    bool ReadExactly(void* buffer, std::size_t size);
    // Waits for the tool; true when it exited with 0.
    bool Finish();

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};
