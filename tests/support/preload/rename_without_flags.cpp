// Loaded with LD_PRELOAD into a program under test, this makes every file
// system look as FUSE file systems (bindfs, ntfs-3g), NFS and CIFS look to a
// program: rename takes no flags (renameat2 with RENAME_NOREPLACE or
// RENAME_EXCHANGE fails with EINVAL). With KESTOMAR_FS_NO_LINKS=1 in the
// environment it also has no hard links, as FAT (link fails with EPERM).
// Built without sanitizers: it must not bring a runtime of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool LinksRefused()
{
    const char* value = getenv("KESTOMAR_FS_NO_LINKS");
    return value && value[0] == '1';
}

}  // namespace

extern "C" {

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    if (flags != 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat2, fromFolder, from, toFolder, to, 0));
}

int link(const char* from, const char* to)
{
    if (LinksRefused()) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_link, from, to));
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
{
    if (LinksRefused()) {
        errno = EPERM;
        return -1;
    }
    return static_cast<int>(syscall(SYS_linkat, fromFolder, from, toFolder, to, flags));
}

}  // extern "C"
