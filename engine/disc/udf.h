// UDF file lookup on a DVD: finds a file by its path in the disc's UDF file
// system, read sector by sector from a SectorDevice (the drive, an image, or
// a test device), and yields its first and last sector.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sector_device.h"

constexpr uint32_t kUdfBlockSize = 2048;
// Allocation descriptor lengths: the top two bits are the extent type.
constexpr uint32_t kUdfExtentLengthMask = 0x3FFFFFFF;
// Largest directory read whole, in blocks: DVD directories are a few blocks;
// a larger one is taken as damage rather than allocated.
constexpr uint32_t kUdfMaxDirectoryBlocks = 4096;
// Sectors walked at most in one volume descriptor sequence.
constexpr uint32_t kUdfMaxSequenceSectors = 256;
constexpr std::size_t kUdfMaxPath = 2047;

// Descriptor tag identifiers.
enum : uint16_t {
    kUdfTagAnchor = 2,
    kUdfTagPartition = 5,
    kUdfTagLogicalVolume = 6,
    kUdfTagTerminating = 8,
    kUdfTagFileSet = 256,
    kUdfTagFileIdentifier = 257,
    kUdfTagFileEntry = 261,
};

// An open position in a UDF directory.
struct UdfHandle {
    std::string name;         // current entry's file identifier (root: the volume identifier)
    uint8_t isDirectory = 1;  // current entry's characteristics bit 1
    uint8_t isParent = 0;     // current entry's characteristics bit 3
    uint32_t extentMask = kUdfExtentLengthMask;
    std::vector<uint8_t> directoryData;  // the whole directory extent, read on first use
    int64_t current = -1;                // offset of the current file identifier descriptor; -1 before the first
    uint32_t partitionStart = 0;         // absolute sector of the partition
    uint32_t firstBlock = 0;             // the directory's extent, relative to the partition
    uint32_t lastBlock = 0;
    uint32_t blockSize = kUdfBlockSize;
    int64_t bytesLeft = 0;  // information length minus the entries passed
};

// The text of a d-string field of `size` bytes: compression ID 16 keeps the
// low byte of each 16-bit unit, any other ID the bytes as they stand. The
// result ends at the first zero byte.
std::string UdfNameToText(const uint8_t* field, std::size_t size);

// First and last block of a file entry's first allocation descriptor, from a
// whole block holding the entry. False for embedded data, no descriptors, a
// descriptor that does not fit the block, or an extent of length 0.
bool UdfEntryExtent(const uint8_t* entry, uint32_t blockSize, uint32_t mask, uint32_t* first, uint32_t* last);

// Opens the root directory of partition `partition`; null when the disc holds
// no usable UDF volume. `error` (optional) says why.
UdfHandle* UdfOpenRoot(SectorDevice& device, uint16_t partition, std::string* error = nullptr);
// Advances to the next directory entry; null (and no current entry) at the
// end of the directory or on damage.
UdfHandle* UdfNextEntry(SectorDevice& device, UdfHandle* handle);
// Opens the directory that the current entry names.
UdfHandle* UdfOpenDirectory(SectorDevice& device, UdfHandle* handle);
// Finds a file by path ("/" or "\" separators, case ignored); the handle's
// current entry is the file's entry.
UdfHandle* UdfFindFile(SectorDevice& device, uint16_t partition, const std::string& path, std::string* error = nullptr);
// Absolute first and last sector of the current entry's file (its first
// allocation descriptor); `length` (optional) receives the file's
// information length in bytes.
bool UdfFileExtent(SectorDevice& device, const UdfHandle* handle, uint32_t* firstSector, uint32_t* lastSector,
                   uint64_t* length = nullptr);
void UdfClose(UdfHandle* handle);
