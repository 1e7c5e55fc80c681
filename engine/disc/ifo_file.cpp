// Reading the IFO file: VTSI_MAT and the program chain table, every offset
// checked against what the file holds.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/disc/ifo_internal.h"

IfoByteSource IfoMemorySource(const uint8_t* data, std::size_t size)
{
    return {[data, size](uint64_t offset, uint8_t* buffer, std::size_t length) -> int64_t {
        if (offset >= size)
            return 0;
        const std::size_t n = size - offset < length ? static_cast<std::size_t>(size - offset) : length;
        std::memcpy(buffer, data + offset, n);
        return static_cast<int64_t>(n);
    }};
}

int64_t IfoReadFully(const IfoByteSource& source, uint64_t offset, uint8_t* buffer, std::size_t length)
{
    std::size_t got = 0;
    while (got < length) {
        int64_t r = source.read(offset + got, buffer + got, length - got);
        if (r < 0)
            return got ? static_cast<int64_t>(got) : -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<int64_t>(got);
}

IfoFile* IfoReaderOpenSource(const IfoByteSource& source)
{
    if (!source.read)
        return nullptr;
    auto file = std::make_unique<IfoFile>();
    if (IfoReadFully(source, 0, file->vtsiMat.data(), kIfoSectorSize) < 0)
        return nullptr;  // a short file stays zero
    if (std::memcmp(file->vtsiMat.data(), "DVDVIDEO-VTS", 12) != 0)
        return nullptr;
    const uint32_t sector = IfoBe32(&file->vtsiMat[kVtsiPgciSector]);  // start sector of VTS_PGCI
    if (sector == 0)
        return nullptr;
    const uint64_t offset = uint64_t{sector} * kIfoSectorSize;
    file->pgci.assign(kIfoSectorSize, 0);
    int64_t got = IfoReadFully(source, offset, file->pgci.data(), kIfoSectorSize);
    if (got <= 0)
        return nullptr;
    uint64_t size = static_cast<uint64_t>(got);
    if (got >= 8) {
        // The table's size is its end address + 1. Read the rest in pieces, so
        // that a damaged end address costs no more memory than the file holds.
        const uint64_t declared = std::min<uint64_t>(uint64_t{IfoBe32(&file->pgci[4])} + 1, kIfoMaxPgciSize);
        constexpr std::size_t kPiece = 65536;
        while (size == file->pgci.size() && size < declared) {
            const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(kPiece, declared - size));
            file->pgci.resize(static_cast<std::size_t>(size) + piece, 0);
            const int64_t more = IfoReadFully(source, offset + size, file->pgci.data() + size, piece);
            if (more <= 0)
                break;
            size += static_cast<uint64_t>(more);
        }
    }
    // Only what the file really holds is part of the table: offsets beyond it
    // are outside.
    file->pgci.resize(static_cast<std::size_t>(size));
    IfoReadTimeMapTable(source, file.get());
    // A set holds at most 99 titles of at most 999 chapters each.
    file->pttSrpt = IfoReadTable(source, IfoBe32(&file->vtsiMat[kVtsiPttSrptSector]), 8 + 99 * 4 + 99 * 999 * 4);
    return file.release();
}

std::vector<uint8_t> IfoReadTable(const IfoByteSource& source, uint32_t sector, uint64_t limit)
{
    std::vector<uint8_t> table;
    if (sector == 0)
        return table;
    uint8_t head[8];
    const uint64_t offset = uint64_t{sector} * kIfoSectorSize;
    if (IfoReadFully(source, offset, head, sizeof head) != static_cast<int64_t>(sizeof head))
        return table;
    const uint64_t size = std::min<uint64_t>(uint64_t{IfoBe32(head + 4)} + 1, limit);
    if (size < 8)
        return table;
    table.assign(static_cast<std::size_t>(size), 0);
    const int64_t got = IfoReadFully(source, offset, table.data(), table.size());
    table.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return table;
}

void IfoReadTimeMapTable(const IfoByteSource& source, IfoFile* file)
{
    // A title set holds at most 99 chains of at most 2048 entries each; a
    // table that says more is read no further than that.
    constexpr uint64_t kMaxTimeMapTable = 8 + 99 * 4 + 99 * (4 + 2048 * 4);
    file->tmapt = IfoReadTable(source, IfoBe32(&file->vtsiMat[kVtsiTimeMapSector]), kMaxTimeMapTable);
}

IfoByteSource IfoFileSource(int fd)
{
    return {[fd](uint64_t offset, uint8_t* buffer, std::size_t length) -> int64_t {
        ssize_t r;
        do
            r = ::pread(fd, buffer, length, static_cast<off_t>(offset));
        while (r < 0 && errno == EINTR);
        return r;
    }};
}

IfoFile* IfoReaderOpen(const char* path)
{
    if (!path)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    IfoFile* file = IfoReaderOpenSource(IfoFileSource(fd));
    ::close(fd);
    return file;
}

void IfoReaderClose(IfoFile* file) { delete file; }

int IfoPgcCount(const IfoFile* file)
{
    if (!file || file->pgci.size() < 8)
        return 0;
    const std::size_t declared = IfoBe16(file->pgci.data());
    const std::size_t fits = (file->pgci.size() - 8) / 8;
    return static_cast<int>(declared < fits ? declared : fits);
}

const uint8_t* IfoPgc(const IfoFile* file, int title, std::size_t* room)
{
    if (!file || title < 0 || file->pgci.size() < 8)
        return nullptr;
    const std::size_t size = file->pgci.size();
    const std::size_t count = IfoBe16(file->pgci.data());  // number of program chains
    const std::size_t entry = 8 + 8 * static_cast<std::size_t>(title);
    if (static_cast<std::size_t>(title) >= count || entry + 8 > size)
        return nullptr;
    const uint32_t offset = IfoBe32(&file->pgci[entry + 4]);  // chain offset from the table's start
    if (offset < 8 || offset > size || size - offset < kIfoPgcHeaderSize)
        return nullptr;
    if (room)
        *room = size - offset;
    return file->pgci.data() + offset;
}

int IfoVtsAudioCount(const IfoFile* file)
{
    const int n = IfoBe16(&file->vtsiMat[kVtsiAudioCount]);
    return n < kIfoMaxAudio ? n : kIfoMaxAudio;
}

int IfoVtsSubpictureCount(const IfoFile* file)
{
    const int n = IfoBe16(&file->vtsiMat[kVtsiSubpictureCount]);
    return n < kIfoMaxSubpictures ? n : kIfoMaxSubpictures;
}
