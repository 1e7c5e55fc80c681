/*
 * Locates the fixture files and runs outside programs for the tests. RunToolStatus spawns a
 * program without a shell, reads its standard output through a pipe, keeps its standard error in
 * an unlinked temporary file, waits for it and returns its exit status. RunTool and
 * ProbeFrameCount are built on it; ProbeFrameCount reads the decoded-frame count that ffprobe
 * prints.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

// Passed to posix_spawnp so that a spawned tool sees the test's own environment.
extern char** environ;

std::string FixtureDir()
{
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    // A variable set to the empty string counts as unset, so the compiled-in folder is used.
    if (env != nullptr && *env != '\0')
        return env;
    return KESTOMAR_FIXTURES;
}

std::string FixturePath(const std::string& relative) { return FixtureDir() + "/" + relative; }

::testing::AssertionResult FixtureExists(const std::string& relative)
{
    const std::string path = FixturePath(relative);
    struct stat st {};
    // Only existence is checked, so a folder such as "dvd_pal/VIDEO_TS" passes as well as a file.
    if (stat(path.c_str(), &st) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "fixture missing: " << path
           << "\n  make it with: ctest -R make_fixtures (or tests/fixtures/make_fixtures.sh " << FixtureDir() << ")";
}

namespace {

// Reads a pipe to its end into *text.
void ReadPipe(int fd, std::string* text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
}

}  // namespace

int RunToolStatus(const std::vector<std::string>& argv, std::string* output, std::string* errors,
                  const std::string& input)
{
    if (argv.empty())
        return -1;
    output->clear();
    if (errors)
        errors->clear();
    int out[2];
    // Close-on-exec keeps the read end out of the child; the write end reaches the child only
    // through the dup2 onto standard output.
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // Standard error goes to a file, so that neither pipe can fill while the other is read.
    char errName[] = "/tmp/kestomar-tool-stderr-XXXXXX";
    const int errFile = errors ? mkostemp(errName, O_CLOEXEC) : -1;
    // Unlinked at once, so the file goes away when the descriptor is closed while it can still be
    // read back.
    if (errFile >= 0)
        unlink(errName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (errFile >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFile, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or ReadPipe would never see end of file
    // after the child exits.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        if (errFile >= 0)
            close(errFile);
        return -1;
    }
    // Standard output is drained before waiting, so a child that fills the pipe cannot block while
    // the parent waits for it.
    ReadPipe(out[0], output);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            if (errFile >= 0)
                close(errFile);
            return -1;
        }
    }
    if (errFile >= 0) {
        // The child wrote through the same file offset, which now sits at the end; rewinding is
        // needed to read standard error.
        lseek(errFile, 0, SEEK_SET);
        ReadPipe(errFile, errors);
        close(errFile);
    }
    // A program ended by a signal gives -1, like one that could not start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool RunTool(const std::vector<std::string>& argv, std::string* output)
{
    return RunToolStatus(argv, output, nullptr) == 0;
}

int ProbeFrameCount(const std::string& file, const std::string& select)
{
    std::string out;
    if (!RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", select, "-show_entries",
                  "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file},
                 &out))
        return -1;
    // Output that is not a number, such as an empty line, gives 0, not -1.
    return std::atoi(out.c_str());
}

std::string ToolPath(const std::string& name) { return std::string(KESTOMAR_TOOLS_DIR) + "/" + name; }
