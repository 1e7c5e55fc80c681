#include "engine/input/pack_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/input/dvd_input.h"
#include "engine/input/nav_pack.h"
#include "engine/input/time_stamp.h"

namespace {

constexpr uint32_t kPackStartCode = 0x000001BA;
constexpr uint32_t kSystemHeaderCode = 0x000001BB;
constexpr uint32_t kProgramEndCode = 0x000001B9;
constexpr uint32_t kSequenceHeaderCode = 0x000001B3;
constexpr int kZeroStuffingLimit = 65536;

bool HasNoHeaderExtension(int id)
{
    return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
}

void ReportLine(const char* text) { HostLogInfo(text); }

std::string DisplayName(const std::string& inputName)
{
    std::string shown;
    for (const std::string& n : VobSplitNameList(inputName)) {
        if (!shown.empty())
            shown += ", ";
        shown += n;
    }
    return shown;
}

}  // namespace

PackParser& PackParserContext()
{
    static PackParser parser;
    return parser;
}

std::string StreamIdName(int id)
{
    char text[64];
    switch (id) {
    case 0xBC:
        return "Program Map";
    case 0xBD:
        return "Private 1";
    case 0xBE:
        return "Padding";
    case 0xBF:
        return "Private 2";
    case 0xF0:
        return "ECM";
    case 0xF1:
        return "EMM";
    case 0xF2:
        return "DSMCC";
    case 0xF8:
        return "ITU-T Rec. H.222.1 type E";
    case 0xFF:
        return "Program Directory";
    default:
        break;
    }
    if (id >= 0xC0 && id <= 0xC7) {
        std::snprintf(text, sizeof text, "MPEG1 Audio %u", unsigned(id - 0xC0));
        return text;
    }
    if (id >= 0xE0 && id <= 0xE7) {
        std::snprintf(text, sizeof text, "Video %u", unsigned(id - 0xE0));
        return text;
    }
    return "other";
}

const char* FrameRateName(int code)
{
    static const char* const names[] = {"[?] unknown frame-rate",
                                        "[1] 23.976 (24000/1001) fps",
                                        "[2] 24 fps",
                                        "[3] 25 fps",
                                        "[4] 29.97 (30000/1001) fps",
                                        "[5] 30 fps",
                                        "[6] 50 fps",
                                        "[7] 59.94 (60000/1001) fps",
                                        "[8] 60 fps"};
    return code >= 1 && code <= 8 ? names[code] : names[0];
}

const char* AspectRatioName(int code)
{
    static const char* const names[] = {"[?] unknown aspect-ratio", "[1] square pixels", "[2] 4:3 display",
                                        "[3] 16:9 display", "[4] 2.21:1 display"};
    return code >= 1 && code <= 4 ? names[code] : names[0];
}

std::string FormatTime(double milliseconds)
{
    const double rounded = std::round(milliseconds);  // half away from zero
    const int64_t ms = static_cast<int64_t>(std::fabs(rounded));
    char text[64];
    std::snprintf(text, sizeof text, rounded > 0 ? "%i:%02i:%02i.%03i" : "-%i:%02i:%02i.%03i", int(ms / 3600000),
                  int((ms % 3600000) / 60000), int((ms % 60000) / 1000), int(ms % 1000));
    return text;
}

void PackParserResetTables()
{
    PackParser& p = PackParserContext();
    // An open reader is closed, not dropped: its file descriptors go with it.
    // Its kept sector is not handed on: the input's buffer is emptied below.
    if (p.reader) {
        p.reader->keep = 0;
        SectorStreamClose(p.reader);
    }
    p.open = 0;
    p.elementary = 0;
    p.resyncing = 0;
    p.alignedPacks = 0;
    p.afterPackHeader = 0;
    p.packOffSector = 0;
    p.packSector = p.zeroRunFrom = -1;
    for (int i = 0; i < 256; ++i) {
        p.mainTable[i] = StreamEntry{};
        p.mainTable[i].remapId = static_cast<uint8_t>(i);
        p.subTable[i] = StreamEntry{};
        p.subTable[i].remapId = static_cast<uint8_t>(i);
    }
    p.sectorSize = 2048;
    p.currentStreamId = p.currentSubStreamId = -1;
    p.currentVobId = p.currentCellId = -1;
    p.currentEntry = nullptr;
    p.packCount = p.systemHeaderCount = 0;
    p.sequenceReported = 0;
    p.cellAccepted = 1;
    p.failure = ParseFailure::None;
    DvdInputState& in = DvdInputContext();
    p.inputName = &in.fileNameList;
    p.inputPartBytes = &in.partBytes;
    p.driveMode = in.driveMode != 0;
    p.keepOutput = 1;
    in.fill = 0;
    in.readPosition = 0;
}

int PackParserInit()
{
    PackParser& p = PackParserContext();
    p.packCount = p.systemHeaderCount = 0;
    for (int i = 0; i < 256; ++i) {
        for (StreamEntry* e : {&p.mainTable[i], &p.subTable[i]}) {
            e->packetCount = 0;
            e->byteTotal = 0;
            e->reported = 0;
            e->firstTimeStamp = 0;
        }
    }
    p.cellAccepted = 1;
    p.sequenceReported = 0;
    p.currentVobId = p.currentCellId = -1;
    p.failure = ParseFailure::None;
    if (p.open)
        return kParseOk;
    p.resyncing = 0;
    p.afterPackHeader = 0;
    p.packOffSector = 0;
    p.packSector = p.zeroRunFrom = -1;
    const std::string name = p.inputName ? *p.inputName : std::string();
    p.reader = SectorStreamCreate(name, p.driveMode, p.inputPartBytes ? *p.inputPartBytes : std::vector<int64_t>{});
    if (!p.reader) {
        HostShowError(std::string(LangText(kLangErrorSection, kLangUnableToOpen)) + "\n \"" + DisplayName(name) + "\"");
        return kParseCannotOpen;
    }
    if (p.reader->state != kSectorReading) {
        HostShowError(std::string(LangText(kLangErrorSection, kLangUnableToRead)) + "\n \"" + DisplayName(name) + "\"");
        SectorStreamClose(p.reader);
        return kParseCannotOpen;
    }
    // A program stream starts with a pack header, a video elementary stream
    // with a sequence header; anything else (a foreign file) would only be
    // misread. A title set whose first part is missing starts with the zeros
    // standing for it.
    const uint32_t first = SectorStreamPeekValue(*p.reader, 0, 4);
    p.elementary = first == kSequenceHeaderCode ? 1 : 0;
    if (p.reader->fileSet->padTo == 0 && first != kPackStartCode && !p.elementary) {
        HostShowError("\"" + DisplayName(name) +
                      "\" is not an MPEG program stream or video stream (no pack or sequence header at its start)");
        p.reader->keep = 0;
        SectorStreamClose(p.reader);
        return kParseCannotOpen;
    }
    p.reader->autoKeep = static_cast<uint8_t>(p.keepOutput != 0);
    p.reader->keep = p.reader->autoKeep;
    p.open = 1;
    return kParseOk;
}

void PackParserClose()
{
    PackParser& p = PackParserContext();
    if (p.reader)
        SectorStreamClose(p.reader);
    p.open = 0;
}

void PackParserCloseIfOpen()
{
    if (PackParserContext().open)
        PackParserClose();
}

bool CellFilter(int vobId, int cellId, bool filterOn, int cellCount, const CellEntry* cells, PackParser& parser)
{
    bool accepted = true;
    if (filterOn && cellCount > 0 && cells) {
        accepted = false;
        for (int i = 0; i < cellCount && !accepted; ++i) {
            const CellEntry& c = cells[i];
            if (c.VobId == 0 && c.CellId == 0)
                continue;  // switched off by the angle selection
            accepted = (c.VobId == vobId && (c.CellId == cellId || c.CellId == 255)) ||
                       (c.VobId == 0xFFFF && c.CellId == cellId);
        }
    }
    char text[128];
    std::snprintf(text, sizeof text, "  %s VOB-ID: %02u/CELL-ID: %02u [@LBA %u]", accepted ? "Found" : "Skipping",
                  unsigned(vobId), unsigned(cellId), parser.reader ? unsigned(parser.reader->sectorsRead) : 0u);
    ReportLine(text);
    parser.currentVobId = vobId;
    parser.currentCellId = cellId;
    return accepted;
}

static void ReportStream(PackParser& p, StreamEntry& entry, int id, int subId)
{
    if (entry.reported)
        return;
    entry.reported = 1;
    char text[256];
    int n = std::snprintf(text, sizeof text, subId < 0 ? "%s 0x%02X = %s" : "%s 0x%02X = %s, sub 0x%02X",
                          entry.enabled ? "Saving" : "Found", unsigned(id), StreamIdName(id).c_str(), unsigned(subId));
    const int own = subId < 0 ? id : subId;
    if (entry.enabled && entry.remapId != own && n < int(sizeof text))
        n += std::snprintf(text + n, sizeof text - n, " -> 0x%02X", unsigned(entry.remapId));
    if (n < int(sizeof text))
        n += std::snprintf(text + n, sizeof text - n, " [");
    if (entry.firstTimeStamp > 0 && n < int(sizeof text))
        n += std::snprintf(text + n, sizeof text - n, "PTS %s ", FormatTime(entry.firstTimeStamp).c_str());
    if (n < int(sizeof text))
        std::snprintf(text + n, sizeof text - n, "@LBA %u]", p.reader ? unsigned(p.reader->sectorsRead) : 0u);
    ReportLine(text);
}

// A search for the next pack start has ended: the input counts the sectors
// lost since it began (those handed on with data in them are not lost).
static void EndResync(PackParser& p)
{
    p.resyncing = 0;
    const int64_t lost = p.reader ? p.reader->sectorsLost - p.resyncLostFrom : 0;
    DvdInputNoteResync(lost);
}

void PackParserEndSearch(PackParser& p)
{
    if (p.resyncing)
        EndResync(p);
}

bool PackParserEndedInside(const PackParser& p)
{
    return p.reader && p.reader->state == kSectorEnd && p.reader->overrun;
}

// The step's result from the reader's state.
static int StepResult(PackParser& p)
{
    if (!p.reader)
        return kParseNotOpen;
    if (p.resyncing && p.reader->state != kSectorReading)
        EndResync(p);
    switch (p.reader->state) {
    case kSectorEnd:
        return kParseEnd;
    case kSectorRefused:
        HostShowError("Cannot store the parsed input: the input buffer refused a sector");
        PackParserClose();
        return kParseRefused;
    case kSectorReadError:
        p.failure = ParseFailure::ReadError;
        PackParserClose();
        return kParseLostSync;
    default:
        return kParseOk;
    }
}

// Reads a PES packet after its start code: header, time stamp, sub-stream and
// video sequence report; skips the rest of the packet by its length.
static void ParsePacket(PackParser& p, int id, StreamEntry* mainTable, StreamEntry* subTable, int cellCount,
                        const CellEntry* cells, bool cellFilter)
{
    SectorStream& r = *p.reader;
    p.currentStreamId = id;
    StreamEntry* mainEntry = &mainTable[id];
    const int32_t length = static_cast<int32_t>(SectorStreamRead(r, 2));
    p.packetSector = r.sectorsRead;
    p.packetPosition = r.position;
    p.packetLength = length;
    int32_t consumed = 0;  // bytes of the packet read so far

    if (HasNoHeaderExtension(id)) {
        p.currentEntry = mainEntry;
        mainEntry->packetCount++;
        if (id == 0xBF && length >= 1) {
            // A navigation packet: the data search information names the cell.
            uint8_t body[kNavPacketFieldBytes];
            consumed = std::min<int32_t>(length, static_cast<int32_t>(kNavPacketFieldBytes));
            for (int32_t i = 0; i < consumed; ++i)
                body[i] = static_cast<uint8_t>(SectorStreamRead(r, 1));
            NavPack nav;
            if (ReadNavPacket(body, static_cast<std::size_t>(consumed), &nav) == NavPacket::kDsi) {
                const int vobId = nav.vobId;
                const int cellId = nav.cellId;
                if (vobId != p.currentVobId || cellId != p.currentCellId) {
                    p.cellAccepted = CellFilter(vobId, cellId, cellFilter, cellCount, cells, p) ? 1 : 0;
                    if (!p.cellAccepted)
                        r.keep = 0;
                    else
                        r.keep = static_cast<uint8_t>(r.keep | r.systemHeader);
                }
            }
        }
        mainEntry->byteTotal += length;
        ReportStream(p, *mainEntry, id, -1);
        SectorStreamSkip(r, length - consumed);
        return;
    }

    // Packets with a header: MPEG-2 (first byte 10xxxxxx) or MPEG-1.
    uint8_t stamp[5] = {0, 0, 0, 0, 0};
    bool hasStamp = false;
    int32_t headerLength = 0;  // bytes from the length field to the payload
    bool usable = true;
    uint32_t b = SectorStreamRead(r, 1);
    consumed = 1;
    if ((b & 0xC0) == 0x80) {
        const uint32_t flags = SectorStreamRead(r, 1);
        const int32_t h = static_cast<int32_t>(SectorStreamRead(r, 1));
        consumed = 3;
        if (3 + h > length) {
            usable = false;
        } else {
            if ((flags & 0x80) && h >= 5) {
                for (uint8_t& s : stamp)
                    s = static_cast<uint8_t>(SectorStreamRead(r, 1));
                hasStamp = true;
                SectorStreamSkip(r, h - 5);
            } else {
                SectorStreamSkip(r, h);
            }
            consumed += h;
        }
    } else {
        int stuffing = 0;
        while (b == 0xFF && consumed < length && stuffing++ < 16) {
            b = SectorStreamRead(r, 1);
            consumed++;
        }
        if ((b & 0xC0) == 0x40 && consumed + 2 <= length) {  // STD buffer field
            SectorStreamSkip(r, 1);
            b = SectorStreamRead(r, 1);
            consumed += 2;
        }
        if ((b & 0xE0) == 0x20 && consumed + 4 <= length) {  // 0x2x stamp, 0x3x stamp and decoding stamp
            stamp[0] = static_cast<uint8_t>(b);
            for (int i = 1; i < 5; ++i)
                stamp[i] = static_cast<uint8_t>(SectorStreamRead(r, 1));
            consumed += 4;
            hasStamp = true;
            if ((b & 0xF0) == 0x30) {
                if (consumed + 5 <= length) {
                    SectorStreamSkip(r, 5);
                    consumed += 5;
                } else {
                    usable = false;
                }
            }
        } else if (b != 0x0F) {
            usable = false;
        }
    }
    headerLength = consumed;
    if (!usable || consumed > length) {
        SectorStreamSkip(r, length - consumed);
        return;
    }

    StreamEntry* entry = mainEntry;
    int subId = -1;
    int32_t payload = length - headerLength;
    if (id == 0xBD) {
        if (payload < 1) {
            SectorStreamSkip(r, length - consumed);
            return;
        }
        subId = static_cast<int>(SectorStreamRead(r, 1));
        consumed++;
        mainEntry->packetCount++;
        entry = &subTable[subId];
        p.currentSubStreamId = subId;
    }
    p.currentEntry = entry;
    entry->packetCount++;
    if (hasStamp && entry->firstTimeStamp == 0)
        entry->firstTimeStamp = static_cast<double>(TimeStampOfPes(stamp).ticks) / 90.0;
    ReportStream(p, *entry, id, subId);
    mainEntry->byteTotal += payload;
    if (id == 0xBD)
        entry->byteTotal += payload;
    const bool enabled = entry->enabled != 0;

    if (id >= 0xE0 && id <= 0xE7 && !p.sequenceReported && payload >= 8) {
        const uint32_t code = SectorStreamRead(r, 4);
        consumed += 4;
        if (code == kSequenceHeaderCode) {
            const uint32_t size = SectorStreamRead(r, 3);
            const uint32_t rates = SectorStreamRead(r, 1);
            consumed += 4;
            char text[96];
            std::snprintf(text, sizeof text, "  Width = %u", unsigned(size >> 12));
            ReportLine(text);
            std::snprintf(text, sizeof text, "  Height = %u", unsigned(size & 0xFFF));
            ReportLine(text);
            std::snprintf(text, sizeof text, "  Aspect-ratio = %s", AspectRatioName(int(rates >> 4)));
            ReportLine(text);
            std::snprintf(text, sizeof text, "  Frame-rate = %s", FrameRateName(int(rates & 0x0F)));
            ReportLine(text);
            p.sequenceReported = 1;
        }
    }
    if (enabled && p.cellAccepted) {
        p.packetLength = payload;
        r.keep = static_cast<uint8_t>(p.keepOutput != 0);
    }
    SectorStreamSkip(r, length - consumed);
}

// A video elementary stream has no packs to parse: each step takes the next
// whole sector as it is (the last one may be short).
static int KeepWholeSector(PackParser& p)
{
    SectorStream& r = *p.reader;
    if (r.position >= r.sectorLength)
        SectorStreamNext(r);
    if (r.state == kSectorReading)
        r.position = r.sectorLength;
    return StepResult(p);
}

// Reads the next start code. Zero bytes before it are passed over (VideoCD
// writes whole padding sectors of zeros between packs), except where every
// pack is one sector: there a zero is no start code.
static uint32_t ReadStartCode(PackParser& p)
{
    SectorStream& r = *p.reader;
    uint32_t code = SectorStreamRead(r, 4);
    p.zeroRunFrom = -1;
    if (p.alignedPacks)
        return code;
    for (int zeros = 0; (code & 0xFFFFFF00) == 0 && zeros < kZeroStuffingLimit; ++zeros) {
        if (r.state != kSectorReading && r.position >= r.sectorLength)
            break;
        if (p.zeroRunFrom < 0) {
            p.zeroRunFrom = r.sectorsLeft;
            p.zeroRunLostFrom = r.sectorsLost;
        }
        code = (code << 8) | SectorStreamRead(r, 1);
    }
    // Where every pack is one 2048-byte sector (a VOB, or what ffmpeg writes
    // for DVD and MPEG files), whole sectors of zeros before the next pack
    // are no padding: they hold packs that were lost (zeroed by a recovery
    // tool or by damage), counted as for a DVD title.
    if (p.zeroRunFrom >= 0 && code == kPackStartCode && r.position == 4 && !p.packOffSector) {
        const int64_t lost = r.sectorsLost - p.zeroRunLostFrom;
        if (lost > 0) {
            DvdInputNoteLostSync(r.sectorsLeft - p.zeroRunFrom);
            DvdInputNoteResync(lost);
        }
    }
    return code;
}

// The rest of a pack header after its start code, read byte by byte so that a
// header crossing a sector boundary (2324-byte VideoCD packs) is read whole.
// False when the marker bits fit neither layout.
static bool ReadPackHeader(PackParser& p)
{
    SectorStream& r = *p.reader;
    const uint32_t first = SectorStreamRead(r, 1);
    if ((first & 0xF0) == 0x20) {
        SectorStreamSkip(r, 7);  // MPEG-1: '0010', system_clock_reference, program_mux_rate
        return true;
    }
    if ((first & 0xC0) == 0x40) {
        SectorStreamSkip(r, 8);  // MPEG-2: '01', system_clock_reference and its extension, program_mux_rate
        const uint32_t stuffing = SectorStreamRead(r, 1) & 0x07;  // pack_stuffing_length
        SectorStreamSkip(r, stuffing);
        return true;
    }
    p.resyncWindow = (kPackStartCode << 8) | first;
    return false;
}

// A system header: fixed part, then 3-byte stream entries (first bit set)
// while they fit the header_length; read without looking ahead, so that it
// may cross a sector boundary.
static void ReadSystemHeader(PackParser& p)
{
    SectorStream& r = *p.reader;
    p.systemHeaderCount++;
    r.keep = p.cellAccepted ? static_cast<uint8_t>(p.keepOutput != 0) : 0;
    r.systemHeader = 1;
    const uint32_t length = SectorStreamRead(r, 2);  // header_length
    uint32_t consumed = 6;
    SectorStreamSkip(r, 6);  // rate_bound, audio_bound, flags, video_bound, reserved byte
    while (consumed + 3 <= length) {
        const uint32_t streamId = SectorStreamRead(r, 1);
        consumed++;
        if (!(streamId & 0x80))
            break;
        SectorStreamSkip(r, 2);  // P-STD_buffer_bound_scale and size
        consumed += 2;
    }
    if (consumed < length)
        SectorStreamSkip(r, length - consumed);
}

static bool StartsWithPackCode(const SectorStream& r)
{
    if (r.sectorLength < 4)
        return false;
    const uint8_t* d = r.sectorData;
    return (uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3]) == kPackStartCode;
}

// A sector of a DVD title that holds no pack is handed on all the same (a
// damaged pack header is often followed by intact packets), unless it holds
// nothing at all: zeroed sectors (what recovery tools leave, or the sectors
// of a missing part) are dropped.
static void DropIfEmpty(SectorStream& r)
{
    for (uint32_t i = 0; i < r.sectorLength; ++i)
        if (r.sectorData[i])
            return;
    r.keep = 0;
}

// The bytes just read are no start code where one belongs (lastBytes: the
// last four of them). Starts a search for the next pack start, or goes on
// with the one running.
static void LoseSync(PackParser& p, uint32_t lastBytes)
{
    SectorStream& r = *p.reader;
    if (!p.resyncing) {
        p.resyncing = 1;
        // The sector read last holds bytes that could not be read; so do the
        // sectors of zeros that led up to them.
        p.resyncFrom = p.zeroRunFrom >= 0 ? p.zeroRunFrom : r.sectorsLeft;
        p.resyncLostFrom = p.zeroRunFrom >= 0 ? p.zeroRunLostFrom : r.sectorsLost;
        DvdInputNoteLostSync(r.sectorsLeft - p.resyncFrom);
    }
    p.resyncWindow = lastBytes;
    if (p.alignedPacks)
        DropIfEmpty(r);
    // A pack of one sector that went wrong (a damaged packet length ran into
    // the next sector): the current sector may be a pack of its own, not yet
    // read from its start.
    if (p.alignedPacks && r.position > 0 && p.packSector != r.sectorsRead && StartsWithPackCode(r))
        r.position = 0;
}

// Sector-aligned packs: the next sector that starts with a pack start code.
// True with the code read; false after moving on by one sector.
static bool FindAlignedPackStart(PackParser& p)
{
    SectorStream& r = *p.reader;
    if (r.position == 0 && p.packSector != r.sectorsRead && StartsWithPackCode(r)) {
        SectorStreamSkip(r, 4);
        return true;
    }
    r.position = r.sectorLength;
    SectorStreamNext(r);
    if (r.state != kSectorReading)
        return false;
    if (StartsWithPackCode(r)) {
        SectorStreamSkip(r, 4);
        return true;
    }
    DropIfEmpty(r);
    return false;
}

// Packs of any size: the next pack start code within the rest of the current
// sector. True with the code read; false after moving on to the next sector.
static bool FindPackStart(PackParser& p)
{
    if (p.alignedPacks)
        return FindAlignedPackStart(p);
    SectorStream& r = *p.reader;
    while (r.position < r.sectorLength) {
        p.resyncWindow = (p.resyncWindow << 8) | r.sectorData[r.position++];
        if (p.resyncWindow == kPackStartCode)
            return true;
    }
    SectorStreamNext(r);
    return false;
}

int PackParserStep(PackParser& p, StreamEntry* mainTable, StreamEntry* subTable, int cellCount, const CellEntry* cells,
                   bool cellFilter)
{
    if (!p.open || !p.reader)
        return kParseNotOpen;
    SectorStream& r = *p.reader;
    if (p.elementary)
        return KeepWholeSector(p);
    uint32_t code = kPackStartCode;
    if (p.resyncing) {
        if (!FindPackStart(p))
            return StepResult(p);
    } else {
        code = ReadStartCode(p);
        if (r.state != kSectorReading && r.position >= r.sectorLength) {
            // The input ends between packs unless a start code was begun
            // (zero bytes may pad a stream), a pack header waits for its
            // packets, or a title's sector of one pack was cut short.
            if (code == 0 && !p.afterPackHeader && !(p.alignedPacks && r.endedShort))
                r.overrun = 0;
            return StepResult(p);
        }
    }

    p.afterPackHeader = 0;
    if (code == kProgramEndCode) {
        // nothing follows within the pack
    } else if (code == kPackStartCode) {
        p.packCount++;
        p.packSector = r.sectorsRead;
        if (r.position != 4)
            p.packOffSector = 1;
        if (!ReadPackHeader(p)) {
            LoseSync(p, p.resyncWindow);
        } else {
            p.afterPackHeader = 1;
            if (p.resyncing)
                EndResync(p);
        }
    } else if (code == kSystemHeaderCode) {
        ReadSystemHeader(p);
    } else if ((code & 0xFFFFFF00) != 0x00000100 || code < 0x1BC) {
        LoseSync(p, code);
    } else {
        ParsePacket(p, static_cast<int>(code & 0xFF), mainTable, subTable, cellCount, cells, cellFilter);
    }
    // The stream keeps the cell's acceptance for the sectors that follow.
    if (p.reader)
        p.reader->autoKeep = static_cast<uint8_t>(p.cellAccepted && p.keepOutput);
    return StepResult(p);
}
