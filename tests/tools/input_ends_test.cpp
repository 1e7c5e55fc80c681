// Every run ends where its input does: a stop signal ends the scan of a
// large stream file at once. Runs that could hang are bounded by `timeout`
// (generous: they are about hangs, not speed). The inputs are made from the
// fixtures in the test's own folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/damaged_dvd.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// How long a run that must end is given before it counts as hanging (killed,
// status 128 + SIGKILL); a run of these inputs takes a second or two.
constexpr const char* kHangSeconds = "60";

struct ProgramRun {
    int status = -1;
    std::string out, err;
};

// Runs one of this build's programs, killed when it hangs; `env` goes before
// it (preloaded libraries and their settings).
ProgramRun RunBounded(const std::string& tool, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {})
{
    std::vector<std::string> argv = {"timeout", "-s", "KILL", kHangSeconds, "env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(ToolPath(tool));
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run;
    run.status = RunToolStatus(argv, &run.out, &run.err);
    return run;
}

class InputEnds : public ::testing::Test {
protected:
    damaged::Folder folder_{"input_ends"};
};

// A large stream file: copies of a 12 s NTSC stream joined, then a long run
// of zero bytes (a hole in the file, which takes no room on the disk) that a
// scan of the file reads through as well. SIGTERM raised while the scan
// reads the second copy ends the run there: status 128 + 15 well within the
// bound, the line that says so, no file; a scan that went on to the end of
// the file would take minutes.
TEST_F(InputEnds, AStopSignalDuringTheScanOfALargeStreamEndsTheRun)
{
    const std::string big = folder_.path() + "/big.mpg", out = folder_.path() + "/out.mpg";
    const std::vector<uint8_t> stream = damaged::ReadBytes(FixturePath("range_ends/ntsc.mpg"));
    ASSERT_GT(stream.size(), 1000000u);
    {
        std::ofstream file(big, std::ios::binary);
        for (int copy = 0; copy < 4; ++copy)
            file.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
    fs::resize_file(big, 64ULL << 30);
    const long long size = static_cast<long long>(stream.size());
    const ProgramRun run = RunBounded(
        "transcode_job", {big, "--profile", "MPEG-2 Video Format", "--out", out, "--from", "30", "--to", "32"},
        {std::string("LD_PRELOAD=") + KESTOMAR_SIGNAL_AT_READ, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
         "KESTOMAR_SIGNAL_FILE=" + big, "KESTOMAR_SIGNAL_FROM=" + std::to_string(size + size / 2),
         "KESTOMAR_SIGNAL_TO=" + std::to_string(2 * size)});
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(run.err, "transcode_job: stopped by signal 15; the output was not written\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(out));
}

}  // namespace
