/*
 * Runs tools over pipes. RunToolCapture feeds a string to a child's standard input while
 * collecting its standard output and error. ToolReader starts a child and reads its output in
 * pieces of exact sizes until Finish or the destructor reaps it. Both start children through Spawn
 * and judge them through Wait, which counts only a normal exit with code 0.
 */
#include "tests/support/tool_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace {

bool Spawn(const std::vector<std::string>& argv, int in, int out, int err, pid_t* pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pipes are close-on-exec, so the child keeps only these copies on 0, 1 and 2. A stray
    // write end in the child would keep the parent's reads from ever seeing end of file.
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    if (err >= 0)
        posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

bool Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool RunToolCapture(const std::vector<std::string>& argv, std::string* out, std::string* err, const std::string& input)
{
    out->clear();
    err->clear();
    int inPipe[2], outPipe[2], errPipe[2];
    if (argv.empty() || pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        return false;
    // With SIGPIPE ignored, writing to a child that stopped reading fails with an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = 0;
    const bool started = Spawn(argv, inPipe[0], outPipe[1], errPipe[1], &pid);
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!started) {
        close(inPipe[1]);
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    std::size_t written = 0;
    int inFd = inPipe[1];
    // With no input, the child sees end of file on its standard input at once.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    int openOutputs = 2;
    char buffer[65536];
    while (openOutputs > 0 || inFd >= 0) {
        // Both outputs are drained while input is written, so neither side blocks on a full pipe.
        // poll ignores entries set to -1.
        pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; k++) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0)
                (k == 0 ? out : err)->append(buffer, std::size_t(n));
            else if (n == 0 || errno != EINTR) {
                close(fds[k].fd);
                (k == 0 ? outPipe[0] : errPipe[0]) = -1;
                openOutputs--;
            }
        }
        // Input goes in pieces of at most 64 KiB, and a failed write or the last byte closes it.
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, std::min<std::size_t>(65536, input.size() - written));
            if (n > 0)
                written += std::size_t(n);
            if (n < 0 || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    return Wait(pid);
}

ToolReader::~ToolReader()
{
    if (fd_ >= 0)
        close(fd_);
    if (pid_ > 0) {
        // A child still running is asked to stop and then reaped.
        kill(pid_, SIGTERM);
        Wait(pid_);
    }
}

bool ToolReader::Start(const std::vector<std::string>& argv)
{
    int outPipe[2];
    if (argv.empty() || pipe2(outPipe, O_CLOEXEC))
        return false;
    const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool started = Spawn(argv, devnull, outPipe[1], -1, &pid_);
    close(devnull);
    close(outPipe[1]);
    if (!started) {
        close(outPipe[0]);
        pid_ = -1;
        return false;
    }
    fd_ = outPipe[0];
    return true;
}

bool ToolReader::ReadExactly(void* buffer, std::size_t size)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = read(fd_, p, size);
        if (n > 0) {
            p += n;
            size -= std::size_t(n);
        } else if (n == 0 || errno != EINTR) {
            // End of file before size bytes, or a read error, returns false, and bytes already
            // read stay in the buffer.
            return false;
        }
    }
    return true;
}

bool ToolReader::Finish()
{
    // The pipe is closed before waiting, so a child still writing gets a broken pipe instead of
    // blocking forever. Setting pid_ to -1 keeps the destructor from signalling it again.
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    const bool ok = pid_ > 0 && Wait(pid_);
    pid_ = -1;
    return ok;
}
