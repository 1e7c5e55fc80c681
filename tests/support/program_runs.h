// Running the command-line programs as a user runs them, one or a few at a
// time: in a child process of their own with what the test sets up (a file
// size limit, ignored signals, a umask, a plain user, an environment), and
// waited for with a bound that only a hang passes.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/file_contents.h"
#include "tests/support/file_systems.h"

// The longest a program may run before the test takes it for hung.
constexpr int kSecondsAllowed = 300;

// How a program's process is set up before it starts.
struct ChildSetup {
    rlim_t sizeLimit = 0;      // bytes per file written at most (0: none; a write past it fails as on a full disk)
    std::vector<int> ignored;  // signals ignored from the start, as for a background job
    int umask = -1;            // the file mode creation mask (-1: the test's)
    bool plainUser = false;    // run as the unprivileged user "nobody" when the test runs as the superuser
    std::vector<std::string> environment;  // NAME=VALUE entries put in the program's environment
};

constexpr uid_t kNobody = 65534;
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// A program started in a child of its own: standard error into `errors`,
// standard output discarded; the stop signals at their defaults unless
// `setup` ignores them.
inline pid_t Start(const std::vector<std::string>& argv, const std::string& errors, const ChildSetup& setup = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Made before the fork: the child only calls what is safe after it.
    const std::vector<std::string> environment = EnvironmentWith(setup.environment);
    std::vector<char*> envp;
    for (const std::string& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int none = ::open("/dev/null", O_RDWR);
        if (err < 0 || none < 0 || dup2(none, 0) < 0 || dup2(none, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        for (int number : kStopSignals)
            std::signal(number, SIG_DFL);
        for (int number : setup.ignored)
            std::signal(number, SIG_IGN);
        // The program itself must take the limit as a failed write (SIGXFSZ
        // is left at its default here, as in a user's shell).
        if (setup.sizeLimit) {
            std::signal(SIGXFSZ, SIG_DFL);
            const rlimit limit{setup.sizeLimit, setup.sizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(126);
        }
        if (setup.umask >= 0)
            ::umask(static_cast<mode_t>(setup.umask));
        if (setup.plainUser && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0 || setuid(0) == 0))
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Whether the program has ended (it is not reaped: Wait still gets its status).
inline bool Ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// Whether the program stopped itself (SIGSTOP, raised by a preloaded
// library at a point the test chose) and waits for SIGCONT; false when it
// ended, or did not stop within the time.
inline bool WaitUntilStopped(pid_t pid, int secondsAllowed = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsAllowed);
    while (std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return info.si_code == CLD_STOPPED;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// The status waitpid gives when the program ends (WIFSIGNALED for one ended
// by a signal); -1 when it ran too long (it is killed then) or cannot be
// waited for.
inline int WaitStatus(pid_t pid, int secondsAllowed = kSecondsAllowed)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsAllowed);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The exit status; -1 when the program was ended by a signal or ran too long.
inline int Wait(pid_t pid, int secondsAllowed = kSecondsAllowed)
{
    const int status = WaitStatus(pid, secondsAllowed);
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Launch {
    Launch(std::vector<std::string> a, std::string e, ChildSetup s = {})
        : argv(std::move(a)),
          errors(std::move(e)),
          setup(std::move(s))
    {}
    std::vector<std::string> argv;
    std::string errors;
    ChildSetup setup;
};

// Runs the programs, a few at a time; their exit statuses (as Wait) in order.
inline std::vector<int> RunAll(const std::vector<Launch>& launches)
{
    constexpr size_t kAtOnce = 4;
    std::vector<int> status(launches.size(), -1);
    std::vector<std::pair<pid_t, size_t>> running;
    for (size_t next = 0; next < launches.size() || !running.empty();) {
        for (; next < launches.size() && running.size() < kAtOnce; ++next)
            running.emplace_back(Start(launches[next].argv, launches[next].errors, launches[next].setup), next);
        status[running.front().second] = Wait(running.front().first);
        running.erase(running.begin());
    }
    return status;
}

// The hidden temporary files of a program in `folder` ("." + name + ... ".part").
inline int TemporaryFiles(const std::string& folder)
{
    int count = 0;
    for (const std::string& name : NamesIn(folder))
        count += name.size() > 5 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0;
    return count;
}
inline bool HasTemporaryFile(const std::string& folder) { return TemporaryFiles(folder) > 0; }

// Runs `work`(0 .. count - 1), a few at a time on threads of their own.
inline void ForEachAtOnce(std::size_t count, const std::function<void(std::size_t)>& work)
{
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t first = 0; first < count; first += kAtOnce) {
        std::vector<std::thread> threads;
        for (std::size_t i = first; i < std::min(count, first + kAtOnce); ++i)
            threads.emplace_back(work, i);
        for (std::thread& t : threads)
            t.join();
    }
}
