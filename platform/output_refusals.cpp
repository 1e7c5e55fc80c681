// What may not be written as an output, as far as the start of a run can
// tell: a refusal before anything is made.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_files_internal.h"

namespace output_files {

std::string FolderRefusal(const std::string& folder)
{
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return {};
    return "Could not create the output file in the folder \"" + folder + "\": " + ErrnoText(errno) + ".";
}

}  // namespace output_files

using namespace output_files;

bool OutputReplacesFile(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    return !IsDirect(st.st_mode);
}

std::string OutputNameRefusal(const std::string& path)
{
    const std::string folder = FolderOf(path), base = BaseOf(path);
    const long nameMax = [&] {
        errno = 0;
        const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
        return most > 0 ? most : NAME_MAX;
    }();
    const auto bytes = [](std::size_t n, long most) {
        return " (" + std::to_string(n) + " bytes, at most " + std::to_string(most) + ")";
    };
    if (static_cast<long>(base.size()) > nameMax)
        return "The output name \"" + base + "\" is longer than the file system of its folder takes" +
               bytes(base.size(), nameMax) + ".";
    if (path.size() >= PATH_MAX)
        return "The output's path is longer than the system takes" + bytes(path.size(), PATH_MAX - 1) + ": \"" + path +
               "\".";
    const std::size_t hidden = HiddenNameLength(base);
    if (static_cast<long>(hidden) > nameMax)
        return "The name of the temporary file written beside the output \"" + path +
               "\" is longer than the file system of its folder takes" + bytes(hidden, nameMax) + ".";
    const std::size_t hiddenPath = folder.size() + 1 + hidden;
    if (hiddenPath >= PATH_MAX)
        return "The path of the temporary file written beside the output is longer than the system takes" +
               bytes(hiddenPath, PATH_MAX - 1) + ": choose a shorter path than \"" + path + "\".";
    return {};
}

std::string OutputPathRefusal(const std::string& path)
{
    if (path.empty())
        return "No output file was named.";
    if (const std::string refusal = OutputNameRefusal(path); !refusal.empty())
        return refusal;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
        if (errno == ELOOP)
            return "The output \"" + path + "\" is a loop of symbolic links; it is not written.";
        if (errno == ENOENT) {
            char to[PATH_MAX] = {};
            const ssize_t n = ::readlink(path.c_str(), to, sizeof to - 1);
            return "The output \"" + path + "\" is a symbolic link to \"" + std::string(to, n > 0 ? n : 0) +
                   "\", which does not exist; it is not written.";
        }
    }
    // A new file: its folder is tried when the temporary file is created.
    if (::stat(path.c_str(), &st) != 0)
        return {};
    if (S_ISDIR(st.st_mode))
        return "The output \"" + path + "\" is a folder.";
    if (S_ISBLK(st.st_mode))
        return "The output \"" + path + "\" is a block device (a disc or partition), which is never written.";
    if (IsDirect(st.st_mode))
        return {};
    // As a program writing into the file would need: write access to it. A
    // file without any write permission is read-only for every user, the
    // superuser too, whom the system would let write it.
    if (S_ISREG(st.st_mode) &&
        ((st.st_mode & 0222) == 0 ||
         (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM))))
        return "The output \"" + path + "\" is read-only; it is not replaced.";
    // The file replaced: a link's target, with its temporary file beside it.
    const std::string target = OutputTarget(path);
    if (target.empty())
        return {};
    if (target != path)
        if (const std::string refusal = OutputNameRefusal(target); !refusal.empty())
            return refusal;
    const std::string folder = FolderOf(target);
    if (const std::string refusal = FolderRefusal(folder); !refusal.empty())
        return refusal;
    // In a sticky folder (/tmp) only the owner of a file or of the folder may
    // rename over it; the superuser may always.
    struct stat in {};
    if (::stat(folder.c_str(), &in) == 0 && (in.st_mode & S_ISVTX) && ::geteuid() != 0 && st.st_uid != ::geteuid() &&
        in.st_uid != ::geteuid())
        return "The output \"" + path +
               "\" is another user's file in a folder where only its owner may replace it (a sticky folder); it is "
               "not replaced.";
    return {};
}

std::string SourceFileRefusal(const std::string& output, const std::vector<std::string>& sources)
{
    for (const std::string& source : sources)
        if (SameFile(source, output))
            return output + " is a file of the source; it is never replaced.";
    return {};
}
