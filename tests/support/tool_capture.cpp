/*
 * Runs an oracle tool without a shell. Standard input comes from /dev/null, standard output goes
 * to a file, and standard error is gathered through an unlinked temporary file. The file also
 * makes and removes temporary folders.
 */
#include "tests/support/tool_capture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

extern char** environ;

bool RunToolCapture(const std::vector<std::string>& argv, const std::string& stdoutPath, std::string* errors)
{
    errors->clear();
    if (argv.empty())
        return false;
    char errName[] = "/tmp/kestomar-stderr-XXXXXX";
    const int errFd = mkstemp(errName);
    if (errFd < 0)
        return false;
    // Once unlinked, the file lives only as long as the open descriptor, so nothing is left
    // behind.
    unlink(errName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH when argv[0] has no slash, and the file actions apply only in the
    // child.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    bool ran = rc == 0;
    // waitpid is called again whenever a signal interrupts it.
    while (ran && waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            ran = false;

    // The child wrote through the shared file offset, so reading must start from the beginning
    // again.
    lseek(errFd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(errFd, buffer, sizeof buffer)) > 0)
        errors->append(buffer, static_cast<std::size_t>(n));
    close(errFd);
    return ran && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string MakeTempFolder(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp fills in the X's in place. On failure the result is "", which RemoveTempFolder
    // ignores.
    if (!mkdtemp(pattern.data()))
        return "";
    return pattern;
}

void RemoveTempFolder(const std::string& folder)
{
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
}
