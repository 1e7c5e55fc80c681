/*
 * Reads sectors from three sources behind the SectorDevice interface: an image file or block
 * device through pread, a byte vector held in memory, and a wrapper that records every request and
 * makes chosen ones fail before passing the rest to its inner device. Each ReadSectors clamps the
 * request to the device's sector count and returns the number of whole sectors read, or -1 with
 * LastError() set. Open must succeed before an ImageSectorDevice can read; after a failed Open fd_
 * is negative and every read is refused.
 */
#include "platform/image_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

ImageSectorDevice::~ImageSectorDevice()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool ImageSectorDevice::Open(const std::string& path)
{
    // Reopening closes the earlier descriptor first, and sectors_ is reset so that a failed open
    // reports zero sectors.
    if (fd_ >= 0)
        ::close(fd_);
    sectors_ = 0;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    off_t size = 0;
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        size = st.st_size;
    } else {
        // When fstat fails or the file is not regular, seeking to the end gives the size; a -1
        // from lseek is clamped to 0 below.
        size = ::lseek(fd_, 0, SEEK_END);  // block devices tell their size this way
    }
    if (size < 0)
        size = 0;
    // A trailing partial sector is dropped: a file one byte short of two sectors counts as one.
    const uint64_t sectors = static_cast<uint64_t>(size) / kSectorSize;
    sectors_ = sectors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sectors);
    return true;
}

int ImageSectorDevice::ReadSectors(uint32_t lba, int count, uint8_t* buffer)
{
    if (fd_ < 0 || count <= 0 || !buffer || lba >= sectors_) {
        error_ = "read outside the image";
        return -1;
    }
    uint32_t n = static_cast<uint32_t>(count);
    // A read that runs past the end is cut short: at lba sectors_-1 with count 4, n becomes 1.
    if (n > sectors_ - lba)
        n = sectors_ - lba;
    const std::size_t want = static_cast<std::size_t>(n) * kSectorSize;
    std::size_t got = 0;
    off_t offset = static_cast<off_t>(lba) * kSectorSize;
    // pread may return fewer bytes than asked, so the loop continues from the next offset; EINTR
    // is retried, and an error or end of file stops it with what was read so far.
    while (got < want) {
        ssize_t r = ::pread(fd_, buffer + got, want - got, offset + static_cast<off_t>(got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            error_ = r < 0 ? std::strerror(errno) : "unexpected end of the image";
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    // A partly read last sector is not counted, and whole sectors read before an error are still
    // reported; -1 comes only when none was read.
    const int whole = static_cast<int>(got / kSectorSize);
    return whole > 0 ? whole : -1;
}

MemorySectorDevice::MemorySectorDevice(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

MemorySectorDevice::MemorySectorDevice(const uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

uint32_t MemorySectorDevice::SectorCount() const
{
    // Rounds up, so one byte past a whole sector makes one more sector; ReadSectors pads its tail
    // with zeros.
    const uint64_t n = (bytes_.size() + kSectorSize - 1) / kSectorSize;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

int MemorySectorDevice::ReadSectors(uint32_t lba, int count, uint8_t* buffer)
{
    const uint32_t total = SectorCount();
    if (count <= 0 || !buffer || lba >= total) {
        error_ = "read outside the image";
        return -1;
    }
    uint32_t n = static_cast<uint32_t>(count);
    if (n > total - lba)
        n = total - lba;
    const std::size_t start = static_cast<std::size_t>(lba) * kSectorSize;
    const std::size_t want = static_cast<std::size_t>(n) * kSectorSize;
    // have is capped at the bytes left after start; the rest of the final sector is zero-filled
    // below.
    const std::size_t have = bytes_.size() - start < want ? bytes_.size() - start : want;
    std::memcpy(buffer, bytes_.data() + start, have);
    std::memset(buffer + have, 0, want - have);
    return static_cast<int>(n);
}

uint32_t FaultSectorDevice::SectorCount() const
{
    return sectorCountOverride ? sectorCountOverride : inner_.SectorCount();
}

int FaultSectorDevice::ReadSectors(uint32_t lba, int count, uint8_t* buffer)
{
    requests.push_back({lba, count});
    // The count includes this request: with failAfterRequests 2, the third and every later request
    // fail, and each is still recorded above.
    if (failAfterRequests >= 0 && static_cast<int>(requests.size()) > failAfterRequests) {
        error_ = "injected failure";
        return -1;
    }
    int good = count;
    // good is the number of sectors before the first bad one: lba 10, count 4, bad sector 12 gives
    // good 2, so only 10 and 11 are read.
    for (int i = 0; i < count; ++i) {
        if (badSectors.count(lba + static_cast<uint32_t>(i))) {
            good = i;
            break;
        }
    }
    if (good == 0) {
        error_ = "injected bad sector " + std::to_string(lba);
        return -1;
    }
    int r = inner_.ReadSectors(lba, good, buffer);
    // The inner device's message is copied so that this wrapper's LastError() explains its
    // failure.
    if (r < 0)
        error_ = inner_.LastError();
    return r;
}
