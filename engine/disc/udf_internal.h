// Little helpers shared by the UDF reader's stages.
#pragma once

#include <cstdint>

#include "engine/disc/udf.h"

inline uint16_t UdfLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t UdfLe32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t UdfLe64(const uint8_t* p) { return UdfLe32(p) | uint64_t{UdfLe32(p + 4)} << 32; }

// Reads one 2048-byte block; true only when the whole block arrived.
inline bool UdfReadBlock(SectorDevice& device, uint32_t lba, uint8_t* block)
{
    return device.ReadSectors(lba, 1, block) == 1;
}

// partitionStart + block, false when the sum leaves the 32-bit sector space.
inline bool UdfAbsolute(uint32_t partitionStart, uint32_t block, uint32_t* lba)
{
    if (block > UINT32_MAX - partitionStart)
        return false;
    *lba = partitionStart + block;
    return true;
}

// A new directory handle from a block holding a directory's file entry;
// null when its extent is missing or too large to read whole.
UdfHandle* UdfMakeDirectory(const uint8_t* entry, uint32_t partitionStart, const std::string& name);
