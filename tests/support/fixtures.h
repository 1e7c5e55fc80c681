// Finding the fixture files made by tests/fixtures/make_fixtures.sh, and running
// the public tools (ffprobe, lsdvd, ffmpeg) that serve as independent oracles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The fixture folder: $KESTOMAR_FIXTURES when set and not empty, else the
// folder compiled in (build/fixtures).
std::string FixtureDir();
// FixtureDir()/relative.
std::string FixturePath(const std::string& relative);

// Succeeds when the fixture exists; the failure message names the full path and
// how to make it. Use as ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS")).
::testing::AssertionResult FixtureExists(const std::string& relative);

// Puts FixturePath(relative) into *path, or fails the test (fatally) when the
// fixture is missing. Use as ASSERT_FIXTURE("ps_mpeg2.mpg", &path).
#define ASSERT_FIXTURE(relative, path)                                                                                 \
    do {                                                                                                               \
        ASSERT_TRUE(FixtureExists(relative));                                                                          \
        *(path) = FixturePath(relative);                                                                               \
    } while (0)

// Runs a program found on PATH with the given arguments (no shell: arguments
// are passed as they are) and collects its standard output; standard error is
// discarded. Returns false when it cannot start, or did not exit with 0.
bool RunTool(const std::vector<std::string>& argv, std::string* output);

// The same, keeping standard error in *errors (when not null) and reading
// standard input from the file `input`: the exit status, or -1 when the
// program cannot start or did not exit.
int RunToolStatus(const std::vector<std::string>& argv, std::string* output, std::string* errors,
                  const std::string& input = "/dev/null");

// The frames ffprobe decodes in the stream `select` ("v:0", "a:0") of a file
// (ffprobe -count_frames); -1 when it cannot tell.
int ProbeFrameCount(const std::string& file, const std::string& select);

// The path of one of this build's command-line programs (tools/).
std::string ToolPath(const std::string& name);
