#include "engine/input/dvd_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <unistd.h>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/disc/disc_extent.h"
#include "engine/disc/title.h"
#include "engine/input/cell_times.h"
#include "engine/input/pack_parser.h"
#include "engine/input/vob_file_set.h"
#include "platform/keystore.h"

namespace {

constexpr const char* kTempPathKey = "Software\\Tolvex\\Input_Setting\\SaveDVDHD";
constexpr int64_t kMegabyte = 1048576;

DvdInputState g_input;

TitleInfo* OpenTitle()
{
    DvdInputState& in = g_input;
    TitleTable& table = EngineTitleTable();
    if (in.titleIndex < 0 || in.titleIndex >= static_cast<int>(table.Titles.size()))
        return nullptr;
    return &table.Titles[static_cast<std::size_t>(in.titleIndex)];
}

std::string QuotedName(const std::string& name)
{
    return std::string(LangText(kLangErrorSection, kLangUnableToRead)) + " \"" + name + "\"";
}

bool AllocateBuffer(DvdInputState& in)
{
    const int64_t size = (in.bufferLocation != 0 ? kDvdInputTempChunk : in.bufferSize) + kDvdInputStepSlack;
    try {
        in.buffer.reset(new uint8_t[static_cast<std::size_t>(size)]);
        in.bufferCapacity = size;
    } catch (const std::bad_alloc&) {
        in.buffer.reset();
        in.bufferCapacity = 0;
        HostShowError(LangText(kLangErrorSection, kLangTempBufferMemory));
        return false;
    }
    in.fill = 0;
    in.readPosition = 0;
    return true;
}

void CloseTempFile(DvdInputState& in)
{
    if (in.tempHandle < 0)
        return;
    ::close(in.tempHandle);
    in.tempHandle = -1;
    // Only a file that this input created exclusively is ever deleted.
    if (!in.tempPath.empty())
        ::unlink(in.tempPath.c_str());
    in.tempPath.clear();
}

// The temporary title copy: always a new file of a unique name, made in
// $TMPDIR, in the folder the user chose, or beside the file name the user
// chose (that name with a unique ending), so that a file left by an earlier
// run, or any other file, is never reused, truncated or deleted.
bool OpenTempFile(DvdInputState& in)
{
    CloseTempFile(in);
    std::string configured;
    KeyValue value;
    if (RegQueryValue(Hive::User, kTempPathKey, "", &value) && !value.binary) {
        configured = value.data.substr(0, value.data.find('\0'));
    }
    std::string pattern;
    struct stat st {};
    if (configured.empty()) {
        const char* dir = std::getenv("TMPDIR");
        pattern = std::string(dir && *dir ? dir : "/tmp") + "/kestomar-title-XXXXXX";
    } else if (::stat(configured.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        pattern = configured + (configured.back() == '/' ? "" : "/") + "kestomar-title-XXXXXX";
    } else {
        pattern = configured + "-XXXXXX";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        HostShowError(std::string(LangText(kLangErrorSection, kLangTempFileOpen)) + " \"" + pattern +
                      "\": " + std::strerror(error));
        return false;
    }
    const std::string path = name.data();
    in.tempHandle = fd;
    in.tempPath = path;
    in.tempPosition = in.savedSize;  // the first refill fills the file
    return true;
}

bool WriteAll(int fd, const uint8_t* data, int64_t length, int64_t offset)
{
    while (length > 0) {
        const ssize_t n = ::pwrite(fd, data, static_cast<size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
        offset += n;
    }
    return true;
}

int64_t ReadAll(int fd, uint8_t* data, int64_t length, int64_t offset)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n =
            ::pread(fd, data + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

// Buffered batches of a title go through the temporary file when one is set;
// plain stream files are always read through memory.
bool UsesTempFile(const DvdInputState& in)
{
    return in.buffered && in.bufferLocation != 0 && in.tempHandle >= 0 && OpenTitle() != nullptr;
}

int64_t StoredBytes(const DvdInputState& in) { return UsesTempFile(in) ? in.tempPosition : in.fill; }

// Bytes the memory buffer takes before a batch (or a small step) is full; the
// step that crosses it goes on into the slack behind.
int64_t MemoryLimit(const DvdInputState& in)
{
    return in.buffered && in.bufferLocation == 0 ? in.bufferSize : kDvdInputSmallLimit;
}

// Marks the input failed at the parser's sector after a read error; engine
// control resynchronises from there.
void NoteReadError(DvdInputState& in)
{
    in.errorSector = std::max<int64_t>(DvdInputParseSector(), 1);  // 0 means "no error"
    in.failed = 1;
}

void AddToDamage(InputDamage& d, int64_t firstSector, int64_t sectors)
{
    if (sectors <= 0) {
        if (d.EarlyEndSector < 0)
            d.EarlyEndSector = firstSector;
        return;
    }
    d.SkippedSectors += sectors;
    d.DamagedRuns++;
    if (d.FirstSkippedSector < 0)
        d.FirstSkippedSector = firstSector;
}

void CountDamage(InputDamage& d, const PendingDamage& damage)
{
    if (damage.badCell < 0) {
        AddToDamage(d, damage.firstSector, damage.sectors);
        return;
    }
    d.BadCells++;
    if (d.FirstBadCell < 0) {
        d.FirstBadCell = damage.badCell;
        d.FirstBadCellFault = damage.fault;
    }
}

// Damage waits until the bytes stored before it have been read. A full list
// merges the newest into the last run waiting.
void AddPending(DvdInputState& in, const PendingDamage& damage)
{
    if (in.pendingCount == kPendingDamageRuns) {
        PendingDamage& last = in.pending[kPendingDamageRuns - 1];
        if (damage.badCell < 0 && last.badCell < 0 && damage.sectors > 0 && last.sectors > 0) {
            last.sectors += damage.sectors;
            return;
        }
        CountDamage(in.damage, last);
        --in.pendingCount;
    }
    in.pending[in.pendingCount++] = damage;
}

// Counts the damage whose place the reader has reached (all of it at the end).
void CountReachedDamage(DvdInputState& in, bool atEnd)
{
    int done = 0;
    while (done < in.pendingCount && (atEnd || in.pending[done].storedAt <= in.deliveredBytes)) {
        CountDamage(in.damage, in.pending[done]);
        ++done;
    }
    std::copy(in.pending + done, in.pending + in.pendingCount, in.pending);
    in.pendingCount -= done;
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// nv_pck_lbn of a navigation pack (the sector number the title set gives
// it, in its data search information); -1 for any other sector.
int64_t NavPackSector(const uint8_t* sector)
{
    if (!(sector[0] == 0 && sector[1] == 0 && sector[2] == 1 && sector[3] == 0xBA))
        return -1;
    std::size_t at = 14 + (sector[13] & 0x07);  // after pack_stuffing_length
    while (at + 6 + 9 <= kVobSectorSize && sector[at] == 0 && sector[at + 1] == 0 && sector[at + 2] == 1) {
        const std::size_t length = std::size_t(sector[at + 4]) << 8 | sector[at + 5];
        const uint8_t* payload = sector + at + 6;
        if (sector[at + 3] == 0xBF && length >= 9 && payload[0] == 1)  // private stream 2, DSI
            return int64_t(payload[5]) << 24 | int64_t(payload[6]) << 16 | int64_t(payload[7]) << 8 | payload[8];
        at += 6 + length;
    }
    return -1;
}

// The title-set sector of a part's first sector, from the first navigation
// pack within its first sectors (its number less its place in the file); -1
// when none is found.
int64_t PartBaseSector(const std::string& name, bool driveMode)
{
    constexpr int64_t kSearchSectors = 4096;
    auto set = VobFileSetCreate(name, driveMode);
    if (!set)
        return -1;
    std::vector<uint8_t> block(kVobBlockSize);
    for (int64_t sector = 0; sector < kSearchSectors;) {
        bool failed = false;
        const int64_t got = VobFileSetReadRaw(*set, block.data(), kVobBlockSize, &failed);
        for (int64_t at = 0; at + kVobSectorSize <= got; at += kVobSectorSize, ++sector) {
            const int64_t number = NavPackSector(block.data() + at);
            if (number >= 0)
                return number - sector;
        }
        if (failed || got < kVobBlockSize)
            break;
    }
    return -1;
}

// The parts of a DVD title set (VTS_xx_1.VOB, VTS_xx_2.VOB ...) follow one
// another in the title set's sectors. A part missing, or cut short, before
// the last part present would move every part after it; the navigation packs
// say where a part belongs, so the sectors up to it are given to the part
// before (read as zeros and counted as damaged). A gap no navigation pack
// measures ends the set there. `sizes`: sectors of each file, -1 for one that
// does not open; on return each part's sectors in the set. Returns how many
// names stay.
std::size_t PlaceTitleSetParts(DvdInputState& in, const std::vector<std::string>& names, std::vector<int64_t>& sizes)
{
    constexpr int64_t kMaxPartSectors = 524288;  // a VOB file holds at most 1 GiB
    std::size_t present = 0;                     // one past the last part present
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i] >= 0)
            present = i + 1;
    // Parts all there, each but the last of one size, are in place as they
    // are: the navigation packs are read only when a part is missing or short.
    int64_t largest = 0;
    for (std::size_t i = 0; i + 1 < present; ++i)
        largest = std::max(largest, sizes[i]);
    if (std::all_of(sizes.begin(), sizes.begin() + std::ptrdiff_t(present > 0 ? present - 1 : 0),
                    [&](int64_t n) { return n == largest; }))
        return present;
    int64_t end = 0;  // the set's sector after the parts placed so far
    for (std::size_t i = 0; i < present; ++i) {
        if (sizes[i] < 0)
            continue;
        if (i > 0) {
            // The parts from `from` to i - 1 hold the gap: a short part
            // present, or the missing ones.
            std::size_t from = i;
            while (from > 0 && sizes[from - 1] < 0)
                --from;
            if (from > 0 && from == i)
                --from;
            const int64_t base = PartBaseSector(names[i], in.driveMode != 0);
            const int64_t gap = base - end;
            const int64_t room = int64_t(i - from) * kMaxPartSectors - std::max<int64_t>(sizes[from], 0);
            if (base < 0 || gap < 0 || gap > room) {
                if (sizes[i - 1] < 0)
                    return from;  // a missing part of unknown size: the set ends before it
            } else {
                for (std::size_t k = from; k < i; ++k)
                    if (sizes[k] < 0)
                        sizes[k] = 0;
                if (gap > 0) {
                    // The part just before holds the gap: its own sectors cut
                    // short, or a missing part standing for them all.
                    sizes[i - 1] += gap;
                    in.partBytes[i - 1] = sizes[i - 1] * 2048;
                    char text[512];
                    std::snprintf(text, sizeof text, "%s: %lld sectors of the title set are missing before %s",
                                  BaseName(names[i - 1]).c_str(), static_cast<long long>(gap),
                                  BaseName(names[i]).c_str());
                    HostLogWarning(text);
                }
                end += gap;
            }
        }
        end += sizes[i];
    }
    return present;
}

// The sector where the input ended: the one the parser reads, or the last
// one when that was cut short (it was counted when the parser left it).
int64_t EndOfInputSector(const PackParser& p)
{
    const int64_t sector = DvdInputParseSector();
    return p.reader && p.reader->endedShort ? std::max<int64_t>(sector - 1, 0) : sector;
}

// A pack parser step that met the end of the input: the input ended early
// when the title's cells go on past it or when it ended inside a pack.
void NoteEndOfInput(DvdInputState& in, const PackParser& p, bool cellsRemain)
{
    if (cellsRemain || PackParserEndedInside(p))
        AddPending(in, PendingDamage{in.storedBytes, EndOfInputSector(p)});
}

// The cells being read end before the title does.
bool CellsRemain(const DvdInputState& in, const TitleInfo& title)
{
    const int count = static_cast<int>(title.Cells.size());
    if (in.currentCell < 0 || in.currentCell >= count)
        return false;
    const CellEntry& cell = title.Cells[static_cast<std::size_t>(in.currentCell)];
    return in.cellSectorsTaken < int64_t(cell.LastSector) - cell.FirstSector + 1 || in.currentCell + 1 < count;
}

}  // namespace

DvdInputState& DvdInputContext() { return g_input; }

void DvdInputReset()
{
    PackParserCloseIfOpen();
    CloseTempFile(g_input);
    g_input = DvdInputState{};
}

void DvdInputCountSector() { g_input.cellSectorsTaken++; }

int64_t DvdInputParseSector()
{
    const DvdInputState& in = g_input;
    const TitleInfo* title = OpenTitle();
    if (title && in.currentCell >= 0 && in.currentCell < static_cast<int>(title->Cells.size()))
        return int64_t(title->Cells[static_cast<std::size_t>(in.currentCell)].FirstSector) + in.cellSectorsTaken;
    return in.cellSectorsTaken;
}

void DvdInputNoteLostSync(int64_t sectorsBefore)
{
    g_input.lostSyncSector = std::max<int64_t>(DvdInputParseSector() - sectorsBefore, 0);
    g_input.lostSyncStoredAt = g_input.storedBytes;
}

void DvdInputNoteResync(int64_t sectors)
{
    DvdInputState& in = g_input;
    const int64_t first = in.lostSyncSector >= 0 ? in.lostSyncSector : DvdInputParseSector();
    // A search that handed on every sector it passed lost nothing.
    if (sectors > 0)
        AddPending(in, PendingDamage{in.lostSyncStoredAt, first, sectors});
    in.lostSyncSector = -1;
}

void DvdInputNoteSkipped(int64_t firstSector, int64_t sectors)
{
    AddToDamage(g_input.damage, firstSector, std::max<int64_t>(sectors, 1));
}

void DvdInputNoteEarlyEnd(int64_t sector) { AddToDamage(g_input.damage, sector, 0); }

void DvdInputNoteDroppedAudio(int64_t frames) { g_input.damage.DroppedAudioFrames += frames; }
void DvdInputNoteVideoDamage() { g_input.damage.VideoDamage++; }
void DvdInputNoteCutPicture() { g_input.damage.CutPictures++; }
void DvdInputNoteMissingPictures(int pictures) { g_input.damage.MissingPictures += pictures; }

void DvdInputNoteConcealedRows(int rows)
{
    g_input.damage.ConcealedRows += rows;
    g_input.damage.ConcealedPictures++;
}

void DvdInputNoteLostAudio(int64_t frames) { g_input.damage.LostAudioFrames += frames; }
void DvdInputNoteDamagedAudioPacket() { g_input.damage.DamagedAudioPackets++; }

void DvdInputClearDamage()
{
    DvdInputState& in = g_input;
    in.damage = InputDamage{};
    in.pendingCount = 0;
    in.lostSyncSector = -1;
}

InputDamage EngineInputDamage() { return g_input.damage; }

int SaveCopyWrite(const uint8_t* data, uint32_t length)
{
    DvdInputState& in = g_input;
    if (UsesTempFile(in)) {
        if (!WriteAll(in.tempHandle, data, length, in.tempPosition)) {
            HostShowError(LangText(kLangErrorSection, kLangTempFileWrite));
            return 0;
        }
        in.tempPosition += length;
        in.storedBytes += length;
        return static_cast<int>(length);
    }
    if (in.fill + length > MemoryLimit(in) + kDvdInputStepSlack || in.fill + length > in.bufferCapacity)
        return 0;
    std::memcpy(in.buffer.get() + in.fill, data, length);
    in.fill += length;
    in.storedBytes += length;
    return static_cast<int>(length);
}

static int DvdInputOpenFiles(int fileCount, const std::vector<std::string>& fileNames, const DvdInputOptions& options);

int DvdInputOpen(int fileCount, const std::vector<std::string>& fileNames, const DvdInputOptions& options)
{
    const int result = DvdInputOpenFiles(fileCount, fileNames, options);
    if (!result) {
        // Nothing of a failed open is kept: no temporary file is left behind.
        CloseTempFile(g_input);
        g_input.buffer.reset();
        g_input.bufferCapacity = 0;
    }
    return result;
}

static int DvdInputOpenFiles(int fileCount, const std::vector<std::string>& fileNames, const DvdInputOptions& options)
{
    const int angle = options.angle;
    const int titleIndex = options.titleIndex;
    DvdInputState& in = g_input;
    PackParserCloseIfOpen();
    CloseTempFile(in);
    in.fileNameList.clear();
    in.fileSizes.clear();
    in.titleIndex = titleIndex;
    // Drive mode reads files of a mounted optical disc from its drive (the
    // disc's own drive access unless another was installed); other files,
    // and all of them without drive access, are read through the file system.
    if (options.driveMode && !VobFileSetDriveAvailable())
        VobFileSetInstallDrive(DiscDriveOpener());
    in.driveMode = options.driveMode && VobFileSetDriveAvailable() ? 1 : 0;
    in.bufferSize = int64_t(options.bufferMegabytes > 0 ? options.bufferMegabytes : 1) * kMegabyte;
    in.savedSize = in.bufferSize;
    in.bufferLocation = options.bufferInFile ? 1 : 0;
    in.buffered = 0;
    in.failed = 0;
    in.errorSector = 0;
    DvdInputClearDamage();
    if (!AllocateBuffer(in))
        return 0;
    if (in.bufferLocation != 0 && !OpenTempFile(in))
        return 0;
    Engine().InputStop = 0;

    const int count = std::min<int>(fileCount, static_cast<int>(fileNames.size()));
    if (count < 1 || count > kDvdInputMaxFiles) {
        HostShowError(std::string(LangText(kLangErrorSection, kLangUnableToOpen)) + " (" + std::to_string(fileCount) +
                      " files)");
        return 0;
    }
    std::vector<std::string> names(fileNames.begin(), fileNames.begin() + count);
    // The parts of a DVD title set may be missing; any other file must open.
    const TitleInfo* listed = OpenTitle();
    const bool titleSet = listed && !listed->Scanned;
    std::vector<int64_t> sizes;
    for (const std::string& name : names) {
        auto set = VobFileSetCreate(name, in.driveMode != 0);
        if (!set && !titleSet) {
            HostShowError(QuotedName(name));
            return 0;
        }
        // A last sector shorter than 2048 bytes still holds data (stream
        // files are not whole sectors): it counts.
        sizes.push_back(set ? (set->fileSize + 2047) / 2048 : -1);
    }
    in.partBytes.assign(names.size(), 0);
    if (titleSet) {
        const std::size_t kept = PlaceTitleSetParts(in, names, sizes);
        if (kept == 0) {
            HostShowError(QuotedName(names[0]));
            return 0;
        }
        names.resize(kept);
        sizes.resize(kept);
        in.partBytes.resize(kept);
    }
    in.fileSizes = sizes;
    in.fileNameList = VobJoinNameList(names);

    TitleInfo* title = nullptr;
    if (titleIndex >= 0) {
        title = OpenTitle();
        if (!title) {
            HostShowError("Title " + std::to_string(titleIndex + 1) + " is not in the title table");
            return 0;
        }
        if (angle > 0) {
            for (CellEntry& cell : title->Cells) {
                const int blockAngles = cell.Angle >> 4;
                const int position = cell.Angle & 0x0F;
                if (blockAngles >= angle && position != angle) {
                    cell.CellId = 0;
                    cell.VobId = 0;
                    cell.PlaybackSeconds = 0;
                    cell.Fault = kCellFine;  // not played: what it names is not missed
                }
            }
        }
        double total = 0;
        for (const CellEntry& cell : title->Cells)
            total += cell.PlaybackSeconds;
        title->TotalSeconds = total;
    }
    DvdInputSeek(title && !title->Cells.empty() ? title->Cells[0].FirstSector : 0);
    in.opened = 1;
    // A title's time is its pictures' own: the cells' running times.
    if (title)
        MeasureCellTimes(*title);
    return 1;
}

int DvdInputPrepare()
{
    DvdInputState& in = g_input;
    if (!in.opened)
        return 0;
    if (in.driveMode && !VobFileSetDriveAvailable()) {
        if (HostMessageBox(HostActiveWindow(), LangText(kLangErrorSection, kLangNoAspi),
                           LangSectionTitle(kLangErrorSection), MB_YESNO | MB_ICONWARNING) != IDYES)
            return 0;
        in.driveMode = 0;
    }
    in.bufferSize = in.savedSize;
    in.buffered = 0;
    DvdInputClearDamage();
    if (!AllocateBuffer(in))
        return 0;
    if (in.bufferLocation != 0 && !OpenTempFile(in))
        return 0;
    Engine().InputStop = 0;
    const TitleInfo* title = OpenTitle();
    DvdInputSeek(title && !title->Cells.empty() ? title->Cells[0].FirstSector : 0);
    return 1;
}

int DvdInputRestart()
{
    PackParserCloseIfOpen();
    PackParserResetTables();
    return PackParserInit() == kParseOk ? 0 : -1;
}

int DvdInputSelectSector(int64_t sector)
{
    DvdInputState& in = g_input;
    in.errorSector = 0;
    in.failed = 0;
    PackParser& p = PackParserContext();
    if (!p.reader || sector < 0)
        return -1;
    VobFileSet& set = *p.reader->fileSet;
    int index = -1;
    int64_t before = 0;
    if (set.nameCount < 0) {
        if (!in.fileSizes.empty() && sector < in.fileSizes[0])
            index = 0;
    } else {
        for (std::size_t i = 0; i < in.fileSizes.size(); ++i) {
            if (before + in.fileSizes[i] > sector) {
                index = static_cast<int>(i);
                break;
            }
            before += in.fileSizes[i];
        }
    }
    if (index < 0)
        return -1;
    if (set.nameCount >= 0 && (set.namesOpened - 1 != index || !VobFileSetIsOpen(set))) {
        const std::string& name = set.nameList[static_cast<std::size_t>(index)];
        if (!VobFileSetOpenName(set, name, VobFileSetPartBytes(set, index))) {
            HostShowError(QuotedName(name));
            return -1;
        }
        set.namesOpened = index + 1;
    }
    if (!VobFileSetSeek(set, (sector - before) * 2048, SEEK_SET))
        return -1;
    set.blockLength = kVobBlockSize;
    const int r = VobFileSetFill(set);
    // The stream's sector is the one just sought, parsed once from its start.
    if (r == 0) {
        set.blockPosition = 0;
        SectorStreamReload(*p.reader);
    } else {
        p.reader->state = r == -2 ? kSectorReadError : kSectorEnd;
    }
    return r == -2 ? -1 : r;
}

int DvdInputSeek(int64_t sector)
{
    DvdInputState& in = g_input;
    int result = -1;
    if (DvdInputRestart() == 0)
        result = DvdInputSelectSector(sector);
    if (result != 0) {
        // Nothing to read at a sector the files held when they were opened:
        // they were cut short or went away since, and the input ends before
        // it. A read error is not an end: the engine resynchronises past it.
        const PackParser& p = PackParserContext();
        const bool readError = p.reader && p.reader->state == kSectorReadError;
        int64_t opened = 0;
        for (const int64_t sectors : in.fileSizes)
            opened += std::max<int64_t>(sectors, 0);
        if (!readError && sector >= 0 && sector < opened)
            DvdInputNoteEarlyEnd(sector);
        PackParserCloseIfOpen();  // nothing to read at that sector
    }
    in.fill = 0;
    in.readPosition = 0;
    in.currentSector = sector;
    // Damage in what was stored and not read is no longer on the way.
    in.pendingCount = 0;
    in.lostSyncSector = -1;
    in.storedBytes = 0;
    in.deliveredBytes = 0;
    if (const TitleInfo* title = OpenTitle()) {
        in.currentCell = DvdInputCellOfSector(sector);
        in.cellSectorsTaken =
            title->Cells.empty() ? 0 : sector - title->Cells[static_cast<std::size_t>(in.currentCell)].FirstSector;
    } else {
        in.cellSectorsTaken = sector;  // the files are one run of sectors
    }
    // Every pack of a DVD-Video title is one whole sector.
    PackParserContext().alignedPacks = OpenTitle() && !OpenTitle()->Scanned ? 1 : 0;
    if (in.tempHandle >= 0)
        in.tempPosition = in.savedSize;
    in.bufferSize = in.buffered && in.bufferLocation != 0 ? in.savedSize : in.bufferSize;
    return result;
}

int DvdInputCellOfSector(int64_t sector)
{
    const TitleInfo* title = OpenTitle();
    if (!title)
        return 0;
    for (std::size_t i = 0; i < title->Cells.size(); ++i) {
        const CellEntry& c = title->Cells[i];
        if (sector >= c.FirstSector && sector <= c.LastSector)
            return static_cast<int>(i);
    }
    return 0;
}

int64_t DvdInputCellStart(int64_t sector)
{
    const TitleInfo* title = OpenTitle();
    if (!title || title->Cells.empty())
        return 0;
    return title->Cells[static_cast<std::size_t>(DvdInputCellOfSector(sector))].FirstSector;
}

int64_t DvdInputReadCells(int64_t sectors)
{
    DvdInputState& in = g_input;
    TitleInfo* title = OpenTitle();
    if (!title)
        return 0;
    const int cellCount = static_cast<int>(title->Cells.size());
    if (in.currentCell >= cellCount)
        return 0;
    PackParser& p = PackParserContext();
    const bool progress = sectors >= kDvdInputProgressSectors;
    const char* progressText =
        LangText(kLangErrorSection, in.bufferLocation == 1 ? kLangBufferingOnDisk : kLangBufferingInMemory);
    if (progress)
        HostProgressBegin(progressText);
    const bool filter = title->Scanned == 0;
    // A batch in memory ends when the buffer is full; the step that fills it
    // may store a few sectors more, into the slack behind it.
    if (!UsesTempFile(in))
        sectors = std::min(sectors, MemoryLimit(in) / 2048);
    int64_t stored = 0;
    bool stopped = false;
    while (stored < sectors && !stopped && in.currentCell < cellCount) {
        const CellEntry& cell = title->Cells[static_cast<std::size_t>(in.currentCell)];
        const int64_t cellLength = int64_t(cell.LastSector) - cell.FirstSector + 1;
        // A cell whose entry cannot be right is passed over, and missed.
        const bool passedOver = cell.Fault != kCellFine;
        if (passedOver) {
            AddPending(in, PendingDamage{in.storedBytes, cell.FirstSector, 0, in.currentCell, cell.Fault});
            in.cellSectorsTaken = std::max<int64_t>(cellLength, 0);
        }
        while (in.cellSectorsTaken < cellLength && stored < sectors && !stopped) {
            const int64_t before = StoredBytes(in);
            const int r = PackParserStep(p, p.mainTable, p.subTable, cellCount, title->Cells.data(), filter);
            stored += (StoredBytes(in) - before) / 2048;
            if (r == kParseLostSync)
                NoteReadError(in);
            // The files end inside the title's cells (a VOB missing or cut short).
            if (r == kParseEnd)
                NoteEndOfInput(in, p, CellsRemain(in, *title));
            if (r != kParseOk) {
                stopped = true;
                break;
            }
            if (progress && stored % 1024 == 0) {
                char text[512];
                std::snprintf(text, sizeof text, "%s [%d MB]", progressText,
                              static_cast<int>(in.tempPosition / kMegabyte));
                HostProgressStep(text, static_cast<int>(stored * 100 / sectors));
                HostPumpMessages();
                if (Engine().InputStop) {
                    HostProgressEnd();
                    return 0;
                }
            }
        }
        if (stopped)
            break;
        if (in.cellSectorsTaken >= cellLength) {
            const int64_t previousLast = cell.LastSector;
            in.currentCell++;
            in.cellSectorsTaken = 0;
            if (in.currentCell < cellCount) {
                const CellEntry& next = title->Cells[static_cast<std::size_t>(in.currentCell)];
                // After a cell passed over the parser still stands at its start.
                if ((passedOver || int64_t(next.FirstSector) != previousLast + 1) &&
                    DvdInputSelectSector(next.FirstSector) != 0) {
                    // The cell cannot be reached: the input ends here, early.
                    if (p.reader && p.reader->state == kSectorReadError) {
                        p.failure = ParseFailure::ReadError;
                        NoteReadError(in);
                    } else {
                        AddPending(in, PendingDamage{in.storedBytes, next.FirstSector});
                    }
                    stopped = true;
                }
            }
        }
    }
    // The title's cells end during a search for the next pack: the run counts as it stands.
    if (p.resyncing && (stopped || in.currentCell >= cellCount))
        PackParserEndSearch(p);
    if (progress)
        HostProgressEnd();
    return stored;
}

void DvdInputRefill()
{
    DvdInputState& in = g_input;
    in.fill = 0;
    in.readPosition = 0;
    PackParser& p = PackParserContext();
    if (!p.open)
        return;
    if (!OpenTitle()) {
        while (in.fill < kDvdInputTitlelessFill) {
            const int r = PackParserStep(p, p.mainTable, p.subTable, 0, nullptr, false);
            if (r == kParseLostSync)
                NoteReadError(in);
            if (r == kParseEnd)
                NoteEndOfInput(in, p, false);
            if (r != kParseOk)
                break;
        }
        return;
    }
    const int64_t partSector = p.reader ? p.reader->fileSet->currentSector : 0;
    if (!in.buffered) {
        in.currentSector = DvdInputPartStart() + partSector;
        DvdInputReadCells(16);
        return;
    }
    if (in.bufferLocation == 0) {
        in.currentSector = DvdInputPartStart() + partSector;
        DvdInputReadCells(in.bufferSize / 2048);
        return;
    }
    if (in.tempPosition >= in.bufferSize) {
        in.tempPosition = 0;
        in.currentSector = DvdInputPartStart() + partSector;
        const int64_t stored = DvdInputReadCells(in.savedSize / 2048);
        if (Engine().InputStop || stored == 0) {
            in.tempPosition = in.bufferSize;
            return;
        }
        // A batch that failed part way keeps the sectors it stored.
        in.bufferSize = in.tempPosition;
        in.tempPosition = 0;
    }
    const int64_t want = std::min<int64_t>(in.bufferSize - in.tempPosition, kDvdInputTempChunk);
    const int64_t got = want > 0 ? ReadAll(in.tempHandle, in.buffer.get(), want, in.tempPosition) : 0;
    if (got < want) {
        in.failed = 1;
        in.errorSector = std::max<int64_t>(in.currentSector, 1);
    }
    in.fill = got;
    in.tempPosition += got;
}

int DvdInputRead(uint8_t* buffer, int size)
{
    DvdInputState& in = g_input;
    if (size <= 0 || !in.buffer)
        return in.failed ? -1 : 0;
    int copied = 0;
    while (copied < size) {
        const int64_t avail = in.fill - in.readPosition;
        if (avail > 0) {
            const int take = static_cast<int>(std::min<int64_t>(avail, size - copied));
            std::memcpy(buffer + copied, in.buffer.get() + in.readPosition, static_cast<std::size_t>(take));
            in.readPosition += take;
            copied += take;
            continue;
        }
        if (in.failed)
            break;
        DvdInputRefill();
        if (in.fill == 0)
            break;
    }
    in.currentSector += copied / 2048;
    in.deliveredBytes += copied;
    CountReachedDamage(in, copied == 0);
    if (copied > 0)
        return copied;
    return in.failed ? -1 : 0;
}

void DvdInputSetBuffered(bool on)
{
    DvdInputState& in = g_input;
    in.buffered = on ? 1 : 0;
    if (in.buffered && in.bufferLocation != 0) {
        in.bufferSize = in.savedSize;
        in.tempPosition = in.savedSize;
    }
}

int64_t DvdInputSector() { return g_input.currentSector; }

int DvdInputCurrentPart()
{
    const PackParser& p = PackParserContext();
    if (!p.reader || p.reader->fileSet->nameCount < 0)
        return 0;
    return std::max(0, p.reader->fileSet->namesOpened - 1);
}

int64_t DvdInputPartSectors(int index)
{
    if (index < 0 || index >= static_cast<int>(g_input.fileSizes.size()))
        return 0;
    return g_input.fileSizes[static_cast<std::size_t>(index)];
}

int64_t DvdInputPartStart()
{
    const PackParser& p = PackParserContext();
    if (!g_input.opened && !p.reader)
        return -1;
    if (!p.reader || p.reader->fileSet->nameCount < 0)
        return 0;
    int64_t start = 0;
    const int part = DvdInputCurrentPart();
    for (int i = 0; i < part; ++i)
        start += DvdInputPartSectors(i);
    return start;
}

int64_t DvdInputErrorSector() { return g_input.errorSector; }

int DvdInputClose()
{
    DvdInputState& in = g_input;
    PackParserCloseIfOpen();
    in.buffer.reset();
    in.bufferCapacity = 0;
    in.fill = 0;
    in.readPosition = 0;
    CloseTempFile(in);
    in.driveMode = 0;
    return 1;
}
