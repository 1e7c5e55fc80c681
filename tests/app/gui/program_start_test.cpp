// The program itself: without a display it says so in one line and exits
// with 1; on a display (offscreen here) with no user settings its first start
// writes the skin it chose into a new user hive and makes the Videos folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_folder.h"

namespace {

// Starts the program with exactly `environment`, its standard error into `errorFile`.
pid_t StartProgram(const std::vector<std::string>& environment, const std::string& errorFile)
{
    // The child gets stdin and stdout on /dev/null and stderr in a new or truncated file with mode
    // 0600, and it sees only the variables in `environment`.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointer array refers into the caller's strings, which stay alive until posix_spawn has
    // copied them into the new process.
    std::vector<char*> env;
    for (const std::string& e : environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    // The path is copied into a writable array because argv is an array of char pointers.
    char program[] = KESTOMAR_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    // A failed spawn returns -1, which the tests reject with ASSERT_GT.
    if (posix_spawn(&pid, program, &actions, nullptr, argv, env.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Retries waitpid when a signal interrupts it and gives -1 on any other error; a normal exit gives
// its status, and a kill gives 128 plus the signal number, so SIGTERM (15) gives 143.
int WaitExit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A missing file gives an empty string, which the polling loop below treats as nothing written
// yet.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Home, config, cache and runtime folders all lie inside the temporary folder, and only PATH and
// the sanitizer options are passed through, so the program finds no display variable.
std::vector<std::string> BaseEnvironment(const TempFolder& home)
{
    std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home / "config",
                                    "XDG_CACHE_HOME=" + home / "cache", "XDG_RUNTIME_DIR=" + home.path()};
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(keep))
            env.push_back(std::string(keep) + "=" + value);
    return env;
}

TEST(ProgramStart, WithoutADisplayItSaysSoInOneLine)
{
    // The program must exit with 1, write a line containing "no display" and exactly one newline
    // to stderr, and never create the user hive.
    TempFolder home;
    const pid_t pid = StartProgram(BaseEnvironment(home), home / "stderr.txt");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitExit(pid), 1);
    const std::string said = ReadAll(home / "stderr.txt");
    EXPECT_NE(said.find("no display"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(std::filesystem::exists(home / "config/kestomar/user.reg"));
}

TEST(ProgramStart, FirstStartWritesTheUserHive)
{
    TempFolder home;
    std::vector<std::string> env = BaseEnvironment(home);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const pid_t pid = StartProgram(env, home / "stderr.txt");
    ASSERT_GT(pid, 0);
    const std::string hive = home / "config/kestomar/user.reg";
    std::string written;
    // The hive is read whole every 20 ms, for up to 60 seconds, until the SkinName entry appears.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written.find("\"SkinName\"=") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        written = ReadAll(hive);
    }
    // Give the window a moment past the settings, then end the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The exit status is not checked because the program is ended by SIGTERM.
    kill(pid, SIGTERM);
    WaitExit(pid);
    // Either of the two skin names is accepted.
    EXPECT_TRUE(written.find("\"SkinName\"=\"Morden\"") != std::string::npos ||
                written.find("\"SkinName\"=\"Green Morph\"") != std::string::npos)
        << written << ReadAll(home / "stderr.txt");
    EXPECT_NE(written.find("[SOFTWARE\\Quembrel\\VANTRELO]"), std::string::npos) << written;
    EXPECT_TRUE(std::filesystem::is_directory(home / "Videos"));
}

}  // namespace
