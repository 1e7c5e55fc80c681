// Helpers shared by the IFO reader's stages.
#pragma once

#include <cstdint>

#include "engine/disc/ifo_reader.h"

inline uint16_t IfoBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t IfoBe32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
// A BCD byte as ten times its high nibble plus its low nibble.
inline unsigned IfoBcd(uint8_t b) { return (b >> 4) * 10u + (b & 0x0F); }

// VTSI_MAT fields.
constexpr std::size_t kVtsiPttSrptSector = 0x0C8;
constexpr std::size_t kVtsiPgciSector = 0x0CC;
constexpr std::size_t kVtsiTimeMapSector = 0x0D4;
constexpr std::size_t kVtsiVideoAttributes = 0x200;
constexpr std::size_t kVtsiAudioCount = 0x202;
constexpr std::size_t kVtsiAudioAttributes = 0x204;
constexpr std::size_t kVtsiSubpictureCount = 0x254;
constexpr std::size_t kVtsiSubpictureAttributes = 0x256;

// Program chain fields.
constexpr std::size_t kPgcProgramCount = 0x002;
constexpr std::size_t kPgcCellCount = 0x003;
constexpr std::size_t kPgcPlaybackTime = 0x004;
constexpr std::size_t kPgcAudioControl = 0x00C;
constexpr std::size_t kPgcSubpictureControl = 0x01C;
constexpr std::size_t kPgcColourTable = 0x0A4;
constexpr std::size_t kPgcProgramMapOffset = 0x0E6;
constexpr std::size_t kPgcCellPlaybackOffset = 0x0E8;
constexpr std::size_t kPgcCellPositionOffset = 0x0EA;
constexpr std::size_t kCellPlaybackSize = 24;
constexpr std::size_t kCellPositionSize = 4;

// Positioned reads of an open file descriptor (retried after EINTR).
IfoByteSource IfoFileSource(int fd);
// Reads as much of [offset, offset + length) as the source holds: the bytes
// read, or -1 when the first read fails.
int64_t IfoReadFully(const IfoByteSource& source, uint64_t offset, uint8_t* buffer, std::size_t length);
// Reads a table that starts at `sector` and gives its end address (its size
// minus 1) at offset 4, at most `limit` bytes of it; empty when the sector is
// 0 or the table's head cannot be read.
std::vector<uint8_t> IfoReadTable(const IfoByteSource& source, uint32_t sector, uint64_t limit);

// Audio and subpicture stream counts of the title set, clipped to the format's limits.
int IfoVtsAudioCount(const IfoFile* file);
int IfoVtsSubpictureCount(const IfoFile* file);

// The chain's cell tables when both exist and hold `cellCount` entries inside
// the table; null otherwise.
struct IfoCellTables {
    const uint8_t* playback = nullptr;
    const uint8_t* position = nullptr;
    int cellCount = 0;
};
bool IfoCells(const IfoFile* file, int title, IfoCellTables* tables);
