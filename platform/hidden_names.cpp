// How the files a writer keeps beside its output are named: hidden names
// that start with the output's own name and carry the writer's process id,
// so that a later run can tell whose they are and whether that writer is gone.
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/output_files_internal.h"

namespace output_files {

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Without the kernel's random bytes the name still differs per process and call.
        static unsigned counter = 0;
        const unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u + ++counter * 40503u;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(seed >> (i * 5));
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

std::string ErrnoText(int error) { return std::strerror(error); }

bool IsDirect(mode_t mode) { return S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode); }

// The hidden names of an output named `base` start with ".BASE." and carry
// the writer's process id, so that a later run can tell a writer that is
// gone: ".BASE.PID.XXXXXX.part". Names of an earlier form have no process id
// (".BASE.XXXXXX.part").
std::string HiddenPrefix(const std::string& base)
{
    // Built by appends: GCC 12's -O3 gives a false -Wrestrict on
    // `"." + std::string&&` (its bug 105329).
    std::string prefix(1, '.');
    prefix.append(base, 0, kBaseKept);
    prefix += '.';
    return prefix;
}
std::string HiddenName(const std::string& folder, const std::string& base, const char* end)
{
    return HiddenNameOf(folder, base, ::getpid(), RandomSuffix(), end);
}
std::string HiddenNameOf(const std::string& folder, const std::string& base, long pid, const std::string& suffix,
                         const char* end)
{
    return folder + "/" + HiddenPrefix(base) + std::to_string(pid) + "." + suffix + end;
}
// The longest hidden name of an output named `base`.
std::size_t HiddenNameLength(const std::string& base)
{
    return HiddenPrefix(base).size() + kPidDigits + 1 + kSuffixLength + sizeof kTempEnd - 1;
}

// The writer's process id of a hidden name of the output `base`: 0 for a
// name of the earlier form, -1 for a name that is none of the output's.
// *end says which kind it is, *suffix (when asked) its random letters.
long HiddenNameWriter(const std::string& name, const std::string& base, std::string* end, std::string* suffix)
{
    const std::string prefix = HiddenPrefix(base);
    for (const char* kind : kHiddenEnds) {
        const std::size_t endSize = std::strlen(kind);
        if (name.size() <= prefix.size() + endSize || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - endSize, endSize, kind) != 0)
            continue;
        const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - endSize);
        const auto letters = [](const std::string& text) {
            for (const char c : text)
                if (!std::isalnum(static_cast<unsigned char>(c)))
                    return false;
            return text.size() == kSuffixLength;
        };
        *end = kind;
        if (letters(middle)) {
            if (suffix)
                *suffix = middle;
            return 0;
        }
        const std::size_t dot = middle.find('.');
        if (dot == std::string::npos || dot == 0 || dot > kPidDigits || !letters(middle.substr(dot + 1)))
            return -1;
        if (suffix)
            *suffix = middle.substr(dot + 1);
        long pid = 0;
        for (std::size_t i = 0; i < dot; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(middle[i])))
                return -1;
            pid = pid * 10 + (middle[i] - '0');
        }
        return pid > 0 ? pid : -1;
    }
    return -1;
}

// Whether a process of that id runs (a process of another user counts).
bool ProcessRuns(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

}  // namespace output_files
