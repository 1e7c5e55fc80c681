// What the programs that read titles take as their SOURCE: a DVD folder, an
// IFO file, an MPEG/VOB stream file, and for dvd_titles a disc image too. A
// disc image is told by its content (an ISO 9660 or UDF volume descriptor at
// sector 16), whatever its name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Whether `path` is a regular file or block device that starts like a disc
// image: "CD001" (ISO 9660) or "BEA01"/"NSR02"/"NSR03" (UDF) in the volume
// descriptors from sector 16 on.
inline bool LooksLikeDiscImage(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool image = false;
    for (int sector = 16; sector < 19 && !image; ++sector) {
        char id[6] = {};
        if (::pread(fd, id, 6, static_cast<off_t>(sector) * 2048) != 6)
            break;
        image = !std::memcmp(id + 1, "CD001", 5) || !std::memcmp(id + 1, "BEA01", 5) ||
                !std::memcmp(id + 1, "NSR02", 5) || !std::memcmp(id + 1, "NSR03", 5);
    }
    ::close(fd);
    return image;
}

// Why a program that converts a title cannot read `source` ("" when it
// tries): standard input, which cannot be scanned and sought in, or a disc
// image, which only dvd_titles reads; such a title is read from the mounted
// image.
inline std::string TitleSourceRefusal(const std::string& source)
{
    if (source == "-")
        return "a title cannot be read from standard input (\"-\"): give a DVD folder, an IFO file or an MPEG "
               "file";
    if (LooksLikeDiscImage(source))
        return source + " is a disc image, which this program does not read: mount it (udisksctl loop-setup -r -f " +
               source + ") and give its VIDEO_TS folder";
    return {};
}
