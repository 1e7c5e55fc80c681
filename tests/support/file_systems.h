// The file systems the file-safety suites write on: the local one as it
// is; one whose rename takes no flags, as FUSE file systems, NFS and CIFS
// have it; one that has no hard links either, as FAT; and a real FUSE file
// system (bindfs over a folder) where one can be mounted. The two made-up
// ones come from tests/support/preload's library, preloaded into the program that
// writes (its path is KESTOMAR_RENAME_WITHOUT_FLAGS).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

enum class FileSystemKind { kLocal, kRenameWithoutFlags, kNoLinks, kFuse };

inline const char* FileSystemName(FileSystemKind kind)
{
    switch (kind) {
    case FileSystemKind::kLocal:
        return "the local file system";
    case FileSystemKind::kRenameWithoutFlags:
        return "a file system whose rename takes no flags";
    case FileSystemKind::kNoLinks:
        return "a file system without flags for rename nor hard links";
    case FileSystemKind::kFuse:
        return "a FUSE file system (bindfs)";
    }
    return "";
}

// What a program's environment gets so that it sees its files on `kind`
// (NAME=VALUE entries; none for a real file system), with the libraries
// `preloads` loaded before the one that makes the file system. A program
// built with AddressSanitizer wants its runtime first among the loaded
// libraries; it is told that the libraries before it are meant.
inline std::vector<std::string> FileSystemEnvironment(FileSystemKind kind,
                                                      const std::vector<std::string>& preloads = {})
{
    std::vector<std::string> libraries = preloads;
    if (kind == FileSystemKind::kRenameWithoutFlags || kind == FileSystemKind::kNoLinks)
        libraries.push_back(KESTOMAR_RENAME_WITHOUT_FLAGS);
    std::string loaded;
    for (const std::string& library : libraries) {
        if (!loaded.empty())
            loaded += ' ';
        loaded += library;
    }
    if (loaded.empty())
        return {};
    const char* asan = ::getenv("ASAN_OPTIONS");
    std::vector<std::string> environment = {
        "LD_PRELOAD=" + loaded,
        std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0",
    };
    if (kind == FileSystemKind::kNoLinks)
        environment.push_back("KESTOMAR_FS_NO_LINKS=1");
    return environment;
}

// `environ` with `changes` (NAME=VALUE) put in, replacing a variable of the
// same name.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text = *entry;
        bool changed = false;
        for (const std::string& change : changes)
            changed = changed || text.compare(0, change.find('=') + 1, change, 0, change.find('=') + 1) == 0;
        if (!changed)
            environment.push_back(text);
    }
    environment.insert(environment.end(), changes.begin(), changes.end());
    return environment;
}

// Folders nested in `root` until the path is `length` bytes long (or one
// more), made: a path close to the longest one the system takes.
inline std::string NestedFolder(const std::string& root, std::size_t length)
{
    std::string path = root;
    while (path.size() < length) {
        // Two appends: `"/" + std::string` draws GCC 12's false -Wrestrict
        // at -O3 (its bug 105329).
        path += '/';
        path.append(std::clamp<std::size_t>(length - path.size(), 1, 200), 'd');
    }
    std::filesystem::create_directories(path);
    return path;
}

// A bindfs file system over the folder `source`, mounted at `mountPoint` for
// the object's life (made when it is missing). Where none can be mounted
// (no bindfs, no /dev/fuse, not allowed), Refusal() says why.
class FuseMount {
public:
    FuseMount(const std::string& source, const std::string& mountPoint) : mountPoint_(mountPoint)
    {
        ::mkdir(source.c_str(), 0755);
        ::mkdir(mountPoint.c_str(), 0755);
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            refusal_ = "/dev/fuse cannot be opened here (no FUSE in this system or container)";
            return;
        }
        std::string output, errors;
        const int status = RunToolStatus({"bindfs", source, mountPoint}, &output, &errors);
        if (status != 0)
            refusal_ = status == -1 || status == 127 ? "bindfs cannot be run (scripts/deps.sh installs it)"
                                                     : "bindfs could not mount a folder: " + errors;
        else
            mounted_ = true;
    }
    ~FuseMount()
    {
        if (!mounted_)
            return;
        std::string output, errors;
        if (RunToolStatus({"fusermount", "-u", mountPoint_}, &output, &errors) != 0)
            RunToolStatus({"fusermount", "-u", "-z", mountPoint_}, &output, &errors);
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string mountPoint_;
    bool mounted_ = false;
    std::string refusal_;
};
