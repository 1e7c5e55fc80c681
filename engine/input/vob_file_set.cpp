/*
 * Reads a run of stream files, or in drive mode sector extents from an installed opener, through
 * one 32 KB block, and lays a 2048-byte sector stream over it. A name in list form is opened name
 * by name as fills reach each file's end. A block shorter than 32 KB marks a file's last block. A
 * failed read hands out its good bytes before the error is reported on the next fill. Parts given
 * a byte count in partBytes read as zeros where their file is missing or short. The sector stream
 * points into the block, so a sector's bytes stay valid only until the next fill.
 */
#include "engine/input/vob_file_set.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/input/dvd_input.h"

namespace {

// A function-local static is built on its first call, so installing an opener does not depend on
// the order of static initialisation; it is shared by every set.
DriveExtentOpener& DriveOpener()
{
    static DriveExtentOpener opener;
    return opener;
}

// One read function for all sets, swapped by VobFileSetInstallPread.
VobPreadFn g_pread = ::pread;

// Drive reads are split into requests of at most this many sectors.
constexpr int kDriveRequestSectors = 32;  // sectors per SCSI READ(10) request

}  // namespace

void VobFileSetInstallDrive(DriveExtentOpener opener) { DriveOpener() = std::move(opener); }
bool VobFileSetDriveAvailable() { return static_cast<bool>(DriveOpener()); }
void VobFileSetInstallPread(VobPreadFn fn) { g_pread = fn ? fn : ::pread; }

std::vector<std::string> VobSplitNameList(const std::string& name)
{
    std::vector<std::string> names;
    // An empty name, or one without the leading ':', is a single file name as it stands.
    if (name.empty() || name[0] != ':') {
        names.push_back(name);
        return names;
    }
    std::size_t at = 1;
    // ":a\0b\0\0" gives "a" and "b": the empty name at the double zero stops the loop, and a last
    // name with no terminator runs to the end of the string.
    while (at < name.size()) {
        std::size_t end = name.find('\0', at);
        if (end == std::string::npos)
            end = name.size();
        if (end == at)
            break;  // the empty name ends the list
        names.push_back(name.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

std::string VobJoinNameList(const std::vector<std::string>& names)
{
    // A single name stays plain; any other count is joined as ':' and zero-terminated names, plus
    // one more zero so VobSplitNameList stops at the empty name.
    if (names.size() == 1)
        return names[0];
    std::string list(":");
    for (const std::string& n : names) {
        list += n;
        list.push_back('\0');
    }
    list.push_back('\0');
    return list;
}

// The opener returns a device and an inclusive sector range. The range must not be reversed, and
// fileSize covers it whole: first 100, last 109 give 10 sectors, 20480 bytes. Drive opens ignore
// padTo.
static bool OpenDrive(VobFileSet& set, const std::string& name)
{
    if (!DriveOpener())
        return false;
    std::shared_ptr<SectorDevice> device;
    uint32_t first = 0, last = 0;
    if (!DriveOpener()(name, &device, &first, &last) || !device || last < first)
        return false;
    auto extent = std::make_unique<DriveExtent>();
    extent->device = std::move(device);
    extent->firstSector = first;
    extent->lastSector = last;
    extent->currentSector = first;
    set.fileSize = (extent->lastSector - extent->firstSector + 1) * kVobSectorSize;
    set.extent = std::move(extent);
    return true;
}

// Clears padTo and missing as well, so the next open starts with no padding from the previous
// part.
void VobFileSetCloseCurrent(VobFileSet& set)
{
    if (set.fileHandle >= 0)
        ::close(set.fileHandle);
    set.fileHandle = -1;
    set.extent.reset();
    set.fileSize = 0;
    set.padTo = 0;
    set.missing = false;
}

// A missing part counts as open so that reads of it produce its zeros.
bool VobFileSetIsOpen(const VobFileSet& set) { return set.fileHandle >= 0 || set.extent || set.missing; }

int64_t VobFileSetPartBytes(const VobFileSet& set, int index)
{
    return index >= 0 && index < static_cast<int>(set.partBytes.size()) ? set.partBytes[static_cast<std::size_t>(index)]
                                                                        : 0;
}

// Position and any pending error are reset for the new file. In drive mode the file system is
// tried only when the drive open fails.
bool VobFileSetOpenName(VobFileSet& set, const std::string& name, int64_t padTo)
{
    VobFileSetCloseCurrent(set);
    set.currentSector = 0;
    set.filePosition = 0;
    set.pendingError = false;
    if (set.driveMode && OpenDrive(set, name))
        return true;
    set.padTo = std::max<int64_t>(padTo, 0);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // Anything but a regular file, a directory for instance, is handled like a file that does not
    // open.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    // A file that does not open still succeeds as a missing part when it stands for bytes; with
    // padTo 0 the open fails and fileSize is 0.
    if (fd < 0) {
        set.missing = set.padTo > 0;
        set.fileSize = set.padTo;
        return set.missing;
    }
    set.fileHandle = fd;
    // A file shorter than padTo gets padTo as its size, so seeks up to the padded end are allowed.
    set.fileSize = std::max<int64_t>(st.st_size, set.padTo);
    return true;
}

std::unique_ptr<VobFileSet> VobFileSetCreate(const std::string& name, bool driveMode,
                                             const std::vector<int64_t>& partBytes)
{
    auto set = std::make_unique<VobFileSet>();
    set->name = name;
    set->block.assign(kVobBlockSize, 0);
    set->driveMode = driveMode;
    set->partBytes = partBytes;
    // In list form no file is opened here: atEnd and a full blockLength make the first fill open
    // the first name. ":" alone gives no names and no set.
    if (!name.empty() && name[0] == ':') {
        set->nameList = VobSplitNameList(name);
        set->nameCount = static_cast<int32_t>(set->nameList.size());
        if (set->nameCount == 0)
            return nullptr;
        // Opened one after the other by the fills; the first fill opens the first.
        set->atEnd = true;
        set->blockLength = kVobBlockSize;
    } else {
        // A single name is opened at once with partBytes[0]; if it neither opens nor stands for
        // bytes there is no set.
        if (!VobFileSetOpenName(*set, name, VobFileSetPartBytes(*set, 0)))
            return nullptr;
        set->blockLength = kVobBlockSize;
    }
    // blockPosition equal to blockLength means the block is empty, so the first VobFileSetRead
    // calls VobFileSetFill.
    set->blockPosition = set->blockLength;  // empty: the first read fills
    return set;
}

VobFileSet::~VobFileSet() { VobFileSetCloseCurrent(*this); }

void VobFileSetClose(std::unique_ptr<VobFileSet>& set)
{
    if (!set)
        return;
    VobFileSetCloseCurrent(*set);
    set.reset();
}

// SEEK_CUR counts from currentSector, so a position inside a sector is dropped. A target equal to
// fileSize is allowed and reads nothing. Success clears atEnd and any pending error.
bool VobFileSetSeek(VobFileSet& set, int64_t offset, int origin)
{
    int64_t base = 0;
    if (origin == SEEK_CUR)
        base = set.currentSector * kVobSectorSize;
    else if (origin == SEEK_END)
        base = set.fileSize;
    const int64_t target = base + offset;
    if (target < 0 || target > set.fileSize)
        return false;
    if (set.extent)
        set.extent->currentSector = set.extent->firstSector + target / kVobSectorSize;
    set.filePosition = target;
    set.currentSector = target / kVobSectorSize;
    set.pendingError = false;
    set.atEnd = false;
    return true;
}

int64_t VobFileSetReadRaw(VobFileSet& set, uint8_t* buffer, int64_t length, bool* failed)
{
    *failed = false;
    int64_t done = 0;
    // Drive reads cover whole sectors only: length 5000 asks for 2 sectors, capped by the sectors
    // left in the extent. A short or negative count from the device keeps the good sectors and
    // sets *failed.
    if (set.extent) {
        DriveExtent& e = *set.extent;
        if (e.currentSector > e.lastSector)
            return 0;
        int64_t sectors = std::min<int64_t>(length / kVobSectorSize, e.lastSector - e.currentSector + 1);
        while (sectors > 0) {
            const int want = static_cast<int>(std::min<int64_t>(sectors, kDriveRequestSectors));
            const int got = e.device->ReadSectors(static_cast<uint32_t>(e.currentSector), want, buffer + done);
            const int good = got > 0 ? std::min(got, want) : 0;
            e.currentSector += good;
            done += int64_t(good) * kVobSectorSize;
            sectors -= good;
            if (good < want) {
                *failed = true;
                break;
            }
        }
    } else if (set.fileHandle >= 0) {
        // pread is retried on EINTR; 0 is the end of the file, and other errors keep the bytes
        // read so far.
        while (done < length) {
            const ssize_t got = g_pread(set.fileHandle, buffer + done, static_cast<size_t>(length - done),
                                        static_cast<off_t>(set.filePosition));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                *failed = true;
                break;
            }
            if (got == 0)
                break;
            done += got;
            set.filePosition += got;
        }
    }
    // A part missing or cut short reads as zeros up to the size it stands for.
    if (!*failed && !set.extent && done < length && set.filePosition < set.padTo) {
        // padTo 10000 with a 6000-byte file at position 6000 and length 32768 gives 4000 zeros,
        // done 10000. A missing part has no handle, so all its bytes come from here.
        const int64_t zeros = std::min(length - done, set.padTo - set.filePosition);
        std::memset(buffer + done, 0, static_cast<std::size_t>(zeros));
        done += zeros;
        set.filePosition += zeros;
    }
    // Only whole sectors advance currentSector; a partial sector's bytes are not counted here.
    set.currentSector += done / kVobSectorSize;
    return done;
}

// Returns 0 with new data in the block, -1 at the end of all names, -2 for a read error. A short
// block was handed out on the previous fill; the fill after it sees blockLength below 32 KB and
// ends the file without reading.
int VobFileSetFill(VobFileSet& set)
{
    set.blockPosition = 0;
    for (;;) {
        if (set.pendingError) {
            // The good part of the failed read has been handed out; now report it.
            set.pendingError = false;
            set.blockLength = 0;
            set.atEnd = true;
            return -2;
        }
        // Names that fail to open are skipped. If none of the rest opens, nothing is open, so the
        // checks below reach -1.
        if (set.atEnd && set.nameCount > 0 && set.namesOpened < set.nameCount) {
            while (set.namesOpened < set.nameCount) {
                const int index = set.namesOpened++;
                if (VobFileSetOpenName(set, set.nameList[static_cast<std::size_t>(index)],
                                       VobFileSetPartBytes(set, index))) {
                    set.atEnd = false;
                    break;
                }
            }
            // Reset so that the previous file's short last block is not taken as the end of the
            // file just opened.
            set.blockLength = kVobBlockSize;
        }
        if (!VobFileSetIsOpen(set) || set.blockLength < kVobBlockSize) {
            set.atEnd = true;
        } else {
            bool failed = false;
            const int64_t got = VobFileSetReadRaw(set, set.block.data(), kVobBlockSize, &failed);
            set.blockLength = static_cast<uint32_t>(got);
            // An error after some bytes hands those bytes out now and defers the -2 to the next
            // fill through pendingError.
            if (failed) {
                set.atEnd = true;
                if (got == 0) {
                    set.blockLength = 0;
                    return -2;
                }
                set.pendingError = true;
                return 0;
            }
            // A read of 0 bytes ends the file; a single-name set (nameCount -1) then returns -1.
            set.atEnd = got == 0;
            if (!set.atEnd)
                return 0;
        }
        // With names left, the exhausted file is closed and the loop opens the next one.
        if (set.atEnd && set.nameCount > 0 && set.namesOpened < set.nameCount) {
            VobFileSetCloseCurrent(set);
            continue;
        }
        return -1;
    }
}

// Hands out a pointer into the block, with no copy, valid until the next fill. With 3000 bytes in
// the block, a 2048-byte read leaves 952; the next read gets those 952 and marks the file ended.
int VobFileSetRead(VobFileSet& set, uint32_t n, const uint8_t** data, uint32_t* length)
{
    *length = 0;
    *data = nullptr;
    if (set.blockPosition >= set.blockLength) {
        const int r = VobFileSetFill(set);
        if (r != 0)
            return r;
    }
    const uint32_t avail = set.blockLength - set.blockPosition;
    *data = set.block.data() + set.blockPosition;
    if (avail < n) {
        *length = avail;
        set.blockPosition = set.blockLength;
        set.atEnd = true;  // the next fill moves on to the next name
    } else {
        *length = n;
        set.blockPosition += n;
    }
    return 0;
}

// ---- sector stream ----

// A sector that carries no data: a run of zeros (what recovery tools leave,
// or what stands for a missing part). The loop ends at the first non-zero
// byte, the third of a sector that starts with a pack.
static bool HoldsOnlyZeros(const SectorStream& stream)
{
    for (uint32_t i = 0; i < stream.sectorLength; ++i)
        if (stream.sectorData[i])
            return false;
    return true;
}

// Runs each time a sector is left. It always counts the sector; it counts it as lost when it was
// not kept or holds only zeros. A kept sector goes to SaveCopyWrite, and a 0 from it sets
// kSectorRefused, which stops further fetches.
static void SectorStreamFlush(SectorStream& stream)
{
    DvdInputCountSector();
    stream.sectorsLeft++;
    if (stream.sectorData && stream.sectorLength > 0 && (!stream.keep || HoldsOnlyZeros(stream)))
        stream.sectorsLost++;
    if (stream.keep && stream.sectorData && stream.sectorLength > 0) {
        if (SaveCopyWrite(stream.sectorData, stream.sectorLength) == 0)
            stream.state = kSectorRefused;
    }
    stream.keep = 0;
}

// Each fetch takes one sector's worth of the block and resets the read position and the
// system-header flag. At -1, endedShort records whether the sector just left was short. A new
// sector's keep flag comes from autoKeep.
static void SectorStreamFetch(SectorStream& stream)
{
    stream.sectorsRead++;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    const int r = VobFileSetRead(*stream.fileSet, stream.sectorSize, &data, &length);
    stream.position = 0;
    stream.systemHeader = 0;
    if (r == -2) {
        stream.state = kSectorReadError;
        stream.sectorData = nullptr;
        stream.sectorLength = 0;
        return;
    }
    if (r == -1) {
        stream.state = kSectorEnd;
        stream.endedShort = stream.sectorData && stream.sectorLength < stream.sectorSize ? 1 : 0;
        stream.sectorData = nullptr;
        stream.sectorLength = 0;
        return;
    }
    stream.sectorData = data;
    stream.sectorLength = length;
    stream.keep = stream.autoKeep;
}

void SectorStreamNext(SectorStream& stream)
{
    // Flushing first saves or counts the current sector before its pointer is replaced; a refused
    // save leaves the state changed, so no fetch follows.
    SectorStreamFlush(stream);
    if (stream.state != kSectorReading)
        return;
    // A sector shorter than 2048 bytes ends its file, not the input: the
    // fetch moves on to the next file of a list, or reports the end.
    SectorStreamFetch(stream);
}

// keep is cleared so the current sector is dropped without being saved. The state is reset, so a
// stream that had ended or failed reads again.
void SectorStreamReload(SectorStream& stream)
{
    stream.keep = 0;
    stream.state = kSectorReading;
    stream.overrun = stream.endedShort = 0;
    SectorStreamFetch(stream);
}

std::unique_ptr<SectorStream> SectorStreamCreate(const std::string& name, bool driveMode,
                                                 const std::vector<int64_t>& partBytes)
{
    auto set = VobFileSetCreate(name, driveMode, partBytes);
    if (!set)
        return nullptr;
    auto stream = std::make_unique<SectorStream>();
    stream->fileSet = std::move(set);
    // The first sector is fetched here, so sectorData is ready as soon as the stream is created.
    SectorStreamFetch(*stream);
    return stream;
}

// Reads n bytes big-endian across sector ends, so n up to 4 fits. At the end of the input it
// returns the bytes gathered so far: asking for 4 with 1 left gives that one byte's value, with
// overrun set.
uint32_t SectorStreamRead(SectorStream& stream, int n)
{
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        while (stream.position >= stream.sectorLength) {
            if (stream.state != kSectorReading) {
                stream.overrun = 1;
                return value;
            }
            SectorStreamNext(stream);
        }
        value = (value << 8) | stream.sectorData[stream.position++];
    }
    return value;
}

// Skips whole runs within a sector at once and moves to the next sector only when the current one
// is used up.
void SectorStreamSkip(SectorStream& stream, int64_t n)
{
    while (n > 0) {
        if (stream.position >= stream.sectorLength) {
            if (stream.state != kSectorReading) {
                stream.overrun = 1;
                return;
            }
            SectorStreamNext(stream);
            continue;
        }
        const int64_t take = std::min<int64_t>(n, stream.sectorLength - stream.position);
        stream.position += static_cast<uint32_t>(take);
        n -= take;
    }
}

// Only looks inside the current sector; past its end it gives 0, the same as a zero byte.
uint8_t SectorStreamPeek(const SectorStream& stream, uint32_t offset)
{
    const uint64_t at = uint64_t(stream.position) + offset;
    return at < stream.sectorLength ? stream.sectorData[at] : 0;
}

// Gives 0 unless n is 1 to 4 and all n bytes lie in the current sector.
uint32_t SectorStreamPeekValue(const SectorStream& stream, uint32_t offset, int n)
{
    const uint64_t at = uint64_t(stream.position) + offset;
    if (n < 1 || n > 4 || at + uint64_t(n) > stream.sectorLength)
        return 0;
    uint32_t value = 0;
    for (int i = 0; i < n; ++i)
        value = (value << 8) | stream.sectorData[at + i];
    return value;
}

bool SectorStreamPoke(SectorStream& stream, uint32_t offset, uint8_t value)
{
    const uint64_t at = uint64_t(stream.position) + offset;
    if (at >= stream.sectorLength)
        return false;
    // The block belongs to the file set; the stream only points into it.
    const_cast<uint8_t*>(stream.sectorData)[at] = value;
    return true;
}

void SectorStreamClose(std::unique_ptr<SectorStream>& stream)
{
    if (!stream)
        return;
    // A kept current sector is written before closing; unlike a flush, the result of SaveCopyWrite
    // is not looked at.
    if (stream->keep && stream->sectorData && stream->sectorLength > 0)
        SaveCopyWrite(stream->sectorData, stream->sectorLength);
    stream->keep = 0;
    VobFileSetClose(stream->fileSet);
    stream.reset();
}
