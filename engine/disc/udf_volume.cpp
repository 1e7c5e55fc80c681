// UDF volume recognition: anchor, volume descriptor sequences, file set
// descriptor and root directory.
#include <cstring>

#include "engine/disc/udf_internal.h"

std::string UdfNameToText(const uint8_t* field, std::size_t size)
{
    std::string text;
    if (!field || size == 0)
        return text;
    // A leading 16 selects two-byte units whose low byte sits second, so for {16, 0, 'A', 0, 'B'}
    // the loop reads indices 2 and 4 and yields "AB"; any other ID reads every byte from index 1.
    const bool wide = field[0] == 16;  // compression ID: 16-bit units, big-endian
    // The text stops at 255 characters even when the field holds more.
    for (std::size_t i = wide ? 2 : 1; i < size && text.size() < 255; i += wide ? 2 : 1) {
        if (field[i] == 0)
            break;
        text += static_cast<char>(field[i]);
    }
    return text;
}

bool UdfEntryExtent(const uint8_t* entry, uint32_t blockSize, uint32_t mask, uint32_t* first, uint32_t* last)
{
    // Types 0, 1 and 2 give descriptor sizes of 8, 16 and 20 bytes below, and the block number
    // sits at offset 4 in the first two and at 12 in the third.
    const unsigned adType = UdfLe16(entry + 34) & 7;  // ICB tag flags: allocation descriptor type
    if (adType >= 3)
        return false;                                // embedded data or reserved
    const uint32_t lengthEA = UdfLe32(entry + 168);  // L_EA
    const uint32_t lengthAD = UdfLe32(entry + 172);  // L_AD
    const uint32_t adSize = adType == 0 ? 8 : adType == 1 ? 16 : 20;
    // Checking lengthEA against the block first keeps the sum from wrapping; with no extended
    // attributes and 8-byte descriptors the first one ends at byte 184.
    if (lengthAD < adSize || lengthEA > blockSize || 176u + lengthEA + adSize > blockSize)
        return false;
    const uint8_t* ad = entry + 176 + lengthEA;
    const uint32_t raw = UdfLe32(ad);
    // Extent types 0 to 2 are taken as data, so recorded and unrecorded extents alike give
    // sectors.
    if (raw >> 30 == 3)
        return false;  // a pointer to further descriptors, not data
    const uint32_t length = raw & mask;
    if (length == 0)
        return false;  // no sectors at all
    const uint32_t location = UdfLe32(ad + (adType == 2 ? 12 : 4));
    // Length 2048 gives span 0 (one block), while 2049 gives span 1 (two blocks).
    const uint32_t span = (length - 1) / blockSize;
    if (location > UINT32_MAX - span)
        return false;
    *first = location;
    *last = location + span;
    return true;
}

UdfHandle* UdfMakeDirectory(const uint8_t* entry, uint32_t partitionStart, const std::string& name)
{
    uint32_t first = 0, last = 0, lba = 0;
    if (!UdfEntryExtent(entry, kUdfBlockSize, kUdfExtentLengthMask, &first, &last))
        return nullptr;
    // The bound keeps UdfNextEntry's single read of the whole directory to at most 4096 blocks,
    // and only the last block needs the sector-space check because first is never above it.
    if (uint64_t{last} - first + 1 > kUdfMaxDirectoryBlocks || !UdfAbsolute(partitionStart, last, &lba))
        return nullptr;
    auto* h = new UdfHandle;
    h->name = name;
    h->partitionStart = partitionStart;
    h->firstBlock = first;
    h->lastBlock = last;
    const uint64_t info = UdfLe64(entry + 56);  // information length
    // The information length is unsigned on disc but bytesLeft is signed, so huge values are
    // clamped rather than turned negative.
    h->bytesLeft = info > INT64_MAX ? INT64_MAX : static_cast<int64_t>(info);
    return h;
}

namespace {

// One search state runs through both sequences, so whatever the main sequence found is kept while
// the reserve is walked.
struct VolumeSearch {
    uint16_t partition = 0;
    bool havePartition = false;
    bool haveVolume = false;
    uint32_t partitionStart = 0;
    uint32_t fileSetBlock = 0;
    std::string volumeId;
};

// Walks one volume descriptor sequence for the partition and logical volume
// descriptors of the wanted partition.
void WalkSequence(SectorDevice& device, uint32_t location, uint32_t length, VolumeSearch& s)
{
    if (length == 0)
        return;
    // The byte length is rounded up to whole sectors: 4096 bytes give 2, 4097 give 3.
    uint32_t sectors = (length - 1) / kUdfBlockSize + 1;
    if (sectors > kUdfMaxSequenceSectors)
        sectors = kUdfMaxSequenceSectors;
    uint8_t block[kUdfBlockSize];
    for (uint32_t i = 0; i < sectors && !(s.havePartition && s.haveVolume); ++i) {
        // Stops before location + i would wrap past the last 32-bit sector.
        if (location > UINT32_MAX - i)
            break;
        uint16_t tag = 0;  // an unreadable sector counts as an unknown descriptor
        if (UdfReadBlock(device, location + i, block))
            tag = UdfLe16(block);
        if (tag == kUdfTagTerminating)
            break;
        // The have flags keep the first matching descriptor of each kind; later copies are
        // ignored.
        if (tag == kUdfTagPartition && !s.havePartition && UdfLe16(block + 22) == s.partition) {
            s.partitionStart = UdfLe32(block + 188);  // partition starting location
            s.havePartition = true;
        } else if (tag == kUdfTagLogicalVolume && !s.haveVolume && UdfLe32(block + 212) == kUdfBlockSize &&
                   UdfLe16(block + 256) == s.partition) {
            s.fileSetBlock = UdfLe32(block + 252);  // file set descriptor: logical block
            s.volumeId = UdfNameToText(block + 84, 128);
            s.haveVolume = true;
        }
    }
}

UdfHandle* Fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return nullptr;
}

}  // namespace

UdfHandle* UdfOpenRoot(SectorDevice& device, uint16_t partition, std::string* error)
{
    const uint32_t sectors = device.SectorCount();
    // Testing sectors == 0 first keeps sectors - 1 from wrapping, and the medium must reach past
    // sector 256 for the first anchor.
    if (sectors == 0 || sectors - 1 < 256)
        return Fail(error, "the medium is too small for a UDF volume");
    uint8_t block[kUdfBlockSize];
    // The last sector is tried only when sector 256 fails, and block then holds whichever anchor
    // was read.
    if (!(UdfReadBlock(device, 256, block) && UdfLe16(block) == kUdfTagAnchor) &&
        !(UdfReadBlock(device, sectors - 1, block) && UdfLe16(block) == kUdfTagAnchor))
        return Fail(error, "no UDF anchor at sector 256 or at the last sector");
    const uint32_t mainLength = UdfLe32(block + 16), mainLocation = UdfLe32(block + 20);
    const uint32_t reserveLength = UdfLe32(block + 24), reserveLocation = UdfLe32(block + 28);

    VolumeSearch s;
    s.partition = partition;
    WalkSequence(device, mainLocation, mainLength, s);
    // The reserve sequence is a second chance, walked only when the main one lacked a descriptor.
    if (!(s.havePartition && s.haveVolume))
        WalkSequence(device, reserveLocation, reserveLength, s);
    if (!(s.havePartition && s.haveVolume))
        return Fail(error, "no partition or logical volume descriptor for the partition");

    uint32_t lba = 0;
    // The file set must name the same partition that was asked for.
    if (!UdfAbsolute(s.partitionStart, s.fileSetBlock, &lba) || !UdfReadBlock(device, lba, block) ||
        UdfLe16(block) != kUdfTagFileSet || UdfLe16(block + 408) != partition)
        return Fail(error, "no file set descriptor");
    const uint32_t rootBlock = UdfLe32(block + 404);
    // The root's ICB file type must be 4, a directory, before a handle is built from its extent.
    if (!UdfAbsolute(s.partitionStart, rootBlock, &lba) || !UdfReadBlock(device, lba, block) ||
        UdfLe16(block) != kUdfTagFileEntry || block[27] != 4)
        return Fail(error, "the root directory's file entry is missing");
    // The root handle's name is the logical volume's identifier, as no file identifier names the
    // root.
    UdfHandle* root = UdfMakeDirectory(block, s.partitionStart, s.volumeId);
    if (!root)
        return Fail(error, "the root directory's extent is damaged");
    return root;
}
