#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

std::string FixtureDir() {
    const char* env = std::getenv("KESTOMAR_FIXTURES");
    if (env != nullptr && *env != '\0') return env;
    return KESTOMAR_FIXTURES;
}

std::string FixturePath(const std::string& relative) {
    return FixtureDir() + "/" + relative;
}

::testing::AssertionResult FixtureExists(const std::string& relative) {
    const std::string path = FixturePath(relative);
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "fixture missing: " << path
           << "\n  make it with: ctest -R make_fixtures (or tests/fixtures/make_fixtures.sh "
           << FixtureDir() << ")";
}

bool RunTool(const std::vector<std::string>& argv, std::string* output) {
    if (argv.empty()) return false;
    output->clear();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n > 0) {
            output->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
