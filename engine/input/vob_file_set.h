// The input's lowest layers: a set of stream files (or a drive extent) read one
// after the other in 32 KB blocks, and the 2048-byte sector stream that the
// pack parser walks over it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "engine/disc/disc_extent.h"
#include "platform/sector_device.h"

constexpr uint32_t kVobBlockSize = 32768;
constexpr uint32_t kVobSectorSize = 2048;

// Installs the drive access used in drive mode (null: none, drive mode is off).
void VobFileSetInstallDrive(DriveExtentOpener opener);
bool VobFileSetDriveAvailable();

// Reads of the file system go through this function (pread by default), so
// that tests can inject read errors.
using VobPreadFn = ssize_t (*)(int fd, void* buffer, size_t count, off_t offset);
void VobFileSetInstallPread(VobPreadFn fn);  // null restores pread

struct DriveExtent {
    std::shared_ptr<SectorDevice> device;
    int64_t firstSector = 0;
    int64_t lastSector = -1;  // inclusive
    int32_t blockSize = 2048;
    int64_t currentSector = 0;
};

struct VobFileSet {
    VobFileSet() = default;
    VobFileSet(const VobFileSet&) = delete;
    VobFileSet& operator=(const VobFileSet&) = delete;
    ~VobFileSet();                        // closes the current file: a set dropped by any path leaks no descriptor
    std::string name;                     // as given at creation (list form included)
    std::vector<uint8_t> block;           // kVobBlockSize bytes of file data
    uint32_t blockPosition = 0;           // bytes of the block already handed out
    uint32_t blockLength = 0;             // bytes valid; below kVobBlockSize marks the file's last block
    int64_t fileSize = 0;                 // current file's size in bytes
    std::unique_ptr<DriveExtent> extent;  // drive mode: the current file's sectors
    int fileHandle = -1;
    int64_t filePosition = 0;  // byte position of the next raw read of the file
    int32_t nameCount = -1;    // -1 when created from a single name
    int32_t namesOpened = 0;   // names taken so far; the current file is this minus 1
    std::vector<std::string> nameList;
    int64_t currentSector = 0;  // sector position inside the current file
    bool atEnd = false;         // current file exhausted or failed
    bool driveMode = false;
    bool pendingError = false;  // a read failed after the good part now in the block
    // Parts of a DVD title set that are missing or cut short still stand for
    // their sectors, so that the parts after them keep their place: per name
    // the bytes it stands for (0: the file as it is). The current file reads
    // as zeros past its own end up to `padTo`; `missing`: it has no file.
    std::vector<int64_t> partBytes;
    int64_t padTo = 0;
    bool missing = false;
};

// Splits a name in list form (":" then zero-terminated names) into its names;
// any other name gives itself.
std::vector<std::string> VobSplitNameList(const std::string& name);
std::string VobJoinNameList(const std::vector<std::string>& names);

std::unique_ptr<VobFileSet> VobFileSetCreate(const std::string& name, bool driveMode,
                                             const std::vector<int64_t>& partBytes = {});
void VobFileSetClose(std::unique_ptr<VobFileSet>& set);
// Opens one name of the set (drive first in drive mode, else the file system).
// With padTo above 0 the part stands for that many bytes: a file that does
// not open reads as zeros, a shorter one as zeros past its end.
bool VobFileSetOpenName(VobFileSet& set, const std::string& name, int64_t padTo = 0);
// The bytes name `index` of the set stands for (0: its file as it is).
int64_t VobFileSetPartBytes(const VobFileSet& set, int index);
// A file, a drive extent or a missing part is open.
bool VobFileSetIsOpen(const VobFileSet& set);
void VobFileSetCloseCurrent(VobFileSet& set);
// Hands out the next n bytes of the block (*length may be less at a file's end).
// Returns 0, -1 at the end of all files, -2 after a read error.
int VobFileSetRead(VobFileSet& set, uint32_t n, const uint8_t** data, uint32_t* length);
// origin: SEEK_SET, SEEK_CUR or SEEK_END. Returns false for a position outside
// the file.
bool VobFileSetSeek(VobFileSet& set, int64_t offset, int origin);
// Reads up to length bytes of the current file or extent. Returns the bytes
// read; *failed tells a read error after those bytes.
int64_t VobFileSetReadRaw(VobFileSet& set, uint8_t* buffer, int64_t length, bool* failed);
int VobFileSetFill(VobFileSet& set);

// Sector stream states.
enum : uint8_t { kSectorReading = 0, kSectorEnd = 1, kSectorRefused = 2, kSectorReadError = 3 };

struct SectorStream {
    std::unique_ptr<VobFileSet> fileSet;
    const uint8_t* sectorData = nullptr;  // inside the file set's block, never copied
    uint32_t position = 0;                // bytes of the sector consumed
    uint32_t sectorLength = 0;            // 2048, or fewer at the very end
    uint32_t sectorSize = kVobSectorSize;
    int64_t sectorsRead = 0;
    int64_t sectorsLeft = 0;   // sectors flushed: handed on or dropped after being read
    int64_t sectorsLost = 0;   // of those, the ones dropped or holding only zero bytes
    uint8_t systemHeader = 0;  // the sector held a system header
    uint8_t keep = 0;          // hand the sector on when leaving it
    uint8_t autoKeep = 1;      // keep flag given to each new sector
    uint8_t state = kSectorReading;
    uint8_t overrun = 0;     // a read or skip wanted bytes past the end of the input
    uint8_t endedShort = 0;  // the input's last sector held fewer than 2048 bytes
};

std::unique_ptr<SectorStream> SectorStreamCreate(const std::string& name, bool driveMode,
                                                 const std::vector<int64_t>& partBytes = {});
void SectorStreamNext(SectorStream& stream);
// Drops the current sector unsaved and fetches the next one from the file set
// (after the file set has been moved).
void SectorStreamReload(SectorStream& stream);
// Reads and skips that run past the end of the input stop there and set `overrun`.
uint32_t SectorStreamRead(SectorStream& stream, int n);
void SectorStreamSkip(SectorStream& stream, int64_t n);
uint8_t SectorStreamPeek(const SectorStream& stream, uint32_t offset);
uint32_t SectorStreamPeekValue(const SectorStream& stream, uint32_t offset, int n);
bool SectorStreamPoke(SectorStream& stream, uint32_t offset, uint8_t value);
void SectorStreamClose(std::unique_ptr<SectorStream>& stream);
