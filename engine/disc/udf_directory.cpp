// UDF directories: entries, sub-directories, path lookup and file extents.
#include <strings.h>

#include <cstring>

#include "engine/disc/udf_internal.h"
#include "platform/file_lookup.h"

namespace {

constexpr std::size_t kFidFixed = 38;  // file identifier descriptor without its variable parts

// Length of the file identifier descriptor at `fid` (38 + L_IU + L_FI, padded
// to a multiple of 4).
std::size_t FidLength(const uint8_t* fid) { return (kFidFixed + UdfLe16(fid + 36) + fid[19] + 3) & ~std::size_t{3}; }

void Exhaust(UdfHandle* h)
{
    h->current = -1;
    h->bytesLeft = 0;
}

}  // namespace

UdfHandle* UdfNextEntry(SectorDevice& device, UdfHandle* h)
{
    if (!h)
        return nullptr;
    if (h->bytesLeft <= 0) {
        h->current = -1;
        return nullptr;
    }
    if (h->current >= 0) {
        // Step over the current entry (it was checked when it was reached).
        const std::size_t room = h->directoryData.size() - static_cast<std::size_t>(h->current);
        const std::size_t step = FidLength(h->directoryData.data() + h->current);
        h->current += static_cast<int64_t>(step < room ? step : room);
    } else {
        // First use: read the whole directory extent.
        const uint32_t blocks = h->lastBlock - h->firstBlock + 1;  // bounded when the handle was made
        const std::size_t size = static_cast<std::size_t>(blocks) * h->blockSize;
        if (h->directoryData.size() != size)
            h->directoryData.assign(size, 0);
        if (device.ReadSectors(h->partitionStart + h->firstBlock, static_cast<int>(blocks), h->directoryData.data()) !=
            static_cast<int>(blocks)) {
            Exhaust(h);
            return nullptr;
        }
        h->current = 0;
    }
    // The entry must lie within both the buffer and the directory's length.
    const std::size_t inBuffer = h->directoryData.size() - static_cast<std::size_t>(h->current);
    const std::size_t avail =
        h->bytesLeft < static_cast<int64_t>(inBuffer) ? static_cast<std::size_t>(h->bytesLeft) : inBuffer;
    const uint8_t* fid = h->directoryData.data() + h->current;
    if (avail < kFidFixed || UdfLe16(fid) != kUdfTagFileIdentifier) {
        Exhaust(h);  // damaged or ended: nothing after it can be trusted
        return nullptr;
    }
    const std::size_t lengthFI = fid[19];            // L_FI
    const std::size_t lengthIU = UdfLe16(fid + 36);  // L_IU
    if (kFidFixed + lengthIU + lengthFI > avail) {
        Exhaust(h);
        return nullptr;
    }
    const std::size_t length = FidLength(fid);
    h->isDirectory = (fid[18] & 0x02) != 0;  // file characteristics: directory
    h->isParent = (fid[18] & 0x08) != 0;     // file characteristics: parent
    h->name = UdfNameToText(fid + kFidFixed + lengthIU, lengthFI);
    h->bytesLeft -= static_cast<int64_t>(length < avail ? length : avail);
    return h;
}

// Reads the file entry that the current entry's ICB points to.
static bool ReadCurrentEntry(SectorDevice& device, const UdfHandle* h, uint8_t* block)
{
    if (!h || h->current < 0 || static_cast<std::size_t>(h->current) + kFidFixed > h->directoryData.size())
        return false;
    const uint32_t icbBlock = UdfLe32(h->directoryData.data() + h->current + 24);  // ICB: logical block
    uint32_t lba = 0;
    return UdfAbsolute(h->partitionStart, icbBlock, &lba) && UdfReadBlock(device, lba, block) &&
           UdfLe16(block) == kUdfTagFileEntry;
}

UdfHandle* UdfOpenDirectory(SectorDevice& device, UdfHandle* h)
{
    if (!h || h->current < 0 || !h->isDirectory || h->isParent)
        return nullptr;
    uint8_t block[kUdfBlockSize];
    if (!ReadCurrentEntry(device, h, block) || block[27] != 4)
        return nullptr;  // ICB file type 4: directory
    return UdfMakeDirectory(block, h->partitionStart, h->name);
}

bool UdfFileExtent(SectorDevice& device, const UdfHandle* h, uint32_t* firstSector, uint32_t* lastSector,
                   uint64_t* length)
{
    uint8_t block[kUdfBlockSize];
    uint32_t first = 0, last = 0;
    if (!ReadCurrentEntry(device, h, block) || !UdfEntryExtent(block, h->blockSize, h->extentMask, &first, &last) ||
        !UdfAbsolute(h->partitionStart, last, &last) || !UdfAbsolute(h->partitionStart, first, &first))
        return false;
    *firstSector = first;
    *lastSector = last;
    if (length)
        *length = UdfLe64(block + 56);
    return true;
}

void UdfClose(UdfHandle* h) { delete h; }

namespace {

// Searches `dir` for parts[index]; returns the handle whose current entry is
// the file (which may be `dir` itself or a sub-directory handle), or null.
UdfHandle* UdfWalk(SectorDevice& device, UdfHandle* dir, const std::vector<std::string>& parts, std::size_t index)
{
    while (UdfNextEntry(device, dir)) {
        if (::strcasecmp(dir->name.c_str(), parts[index].c_str()) != 0)
            continue;
        if (index + 1 == parts.size())
            return dir;
        UdfHandle* sub = UdfOpenDirectory(device, dir);
        if (!sub)
            continue;  // not a directory that opens: keep looking at this level
        UdfHandle* found = UdfWalk(device, sub, parts, index + 1);
        if (found != sub)
            UdfClose(sub);
        return found;
    }
    return nullptr;
}

}  // namespace

UdfHandle* UdfFindFile(SectorDevice& device, uint16_t partition, const std::string& path, std::string* error)
{
    if (path.size() > kUdfMaxPath) {
        if (error)
            *error = "path too long";
        return nullptr;
    }
    const std::vector<std::string> parts = SplitPathComponents(path);
    if (parts.empty()) {
        if (error)
            *error = "empty path";
        return nullptr;
    }
    UdfHandle* root = UdfOpenRoot(device, partition, error);
    if (!root)
        return nullptr;
    UdfHandle* found = UdfWalk(device, root, parts, 0);
    if (found != root)
        UdfClose(root);
    if (!found && error)
        *error = path + ": not found on the disc";
    return found;
}
