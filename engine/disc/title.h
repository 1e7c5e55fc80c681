// The title list of a source: what the IFO reader builds for a title set and
// what the stream scan builds for plain program-stream files.
#pragma once
#if !defined(KESTOMAR_ENGINE_H_INSIDE) && !defined(KESTOMAR_ENGINE_STAGES)
#error "The application includes the engine through engine/engine.h only."
#endif

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Why a cell entry of an IFO cannot be right. Such a cell is not read (the
// sectors it names are not the title's), and the input counts it as damage.
enum CellFault : uint8_t {
    kCellFine = 0,
    kCellSectorsReversed = 1,  // its first sector lies after its last
    kCellIdZero = 2,           // its cell id is 0 (ids count from 1)
};

// Why a cell entry cannot be right (a CellFault), as the messages say it.
const char* CellFaultText(int fault);

// One cell of a title.
struct CellEntry {
    uint32_t FirstSector = 0;  // first sector of the cell's first VOBU, from the start of VTS_xx_1.VOB
    uint32_t LastSector = 0;   // last sector of the cell's last VOBU, inclusive
    uint16_t VobId = 0;        // 0 for a cell that the angle selection switches off
    uint8_t CellId = 0;        // likewise 0 for a switched-off cell
    uint8_t Angle = 0x11;      // high nibble: cells in the block; low nibble: position from 1
    int32_t ProgramIndex = 0;  // chapter of the cell (index of the stream file for scanned titles)
    // Seconds the cell plays: the IFO's playback time (a scanned file's
    // pictures over its rate) until the title is opened, then the running
    // time of its pictures by their own time stamps where the navigation
    // packs give it (an NTSC IFO counts 30 frames a second for pictures that
    // run at 30000/1001).
    double PlaybackSeconds = 0;
    uint8_t Fault = kCellFine;    // a CellFault: the entry cannot be right
    double IfoSeconds = 0;        // the playback time as the IFO (or the scan) gives it
    uint32_t LastVobuSector = 0;  // first sector of the cell's last VOBU (its navigation pack)
};

// Where the clock of a scanned stream file starts again (files joined byte
// for byte, a clock that was reset): the title seconds of the first picture
// after the jump (the pictures before it counted at the stream's rate), the
// 90 kHz stamp that picture carries, and a sector of the title at or before
// the pack that holds it.
struct ClockJump {
    uint32_t Sector = 0;
    int64_t Stamp = 0;
    double Seconds = 0;
};

constexpr int32_t kAudioFormatUnknown = -1;
constexpr std::array<int32_t, 32> UnknownAudioFormats()
{
    std::array<int32_t, 32> formats{};
    for (int32_t& f : formats)
        f = kAudioFormatUnknown;
    return formats;
}

// One title (program chain, or one scanned source).
struct TitleInfo {
    std::string LengthText;                            // "[%02u] Length:%02u:%02u:%02u" for IFO titles
    std::vector<CellEntry> Cells;                      // in the chain's cell order
    int32_t Scanned = 0;                               // 1 when built from stream files
    double TotalSeconds = 0;                           // set when the title is opened
    std::array<std::array<uint8_t, 3>, 16> Palette{};  // subpicture colours, Y Cr Cb
    int32_t AudioCount = 0;                            // 0..8
    std::array<std::string, 32> AudioNames;
    std::array<int32_t, 32> AudioCodings{};  // kAudioCoding... (engine/common/settings.h)
    std::array<int32_t, 32> AudioStreams{};  // stream number 0..7
    // Sample format of each audio track, as the format byte of DVD audio
    // attributes and LPCM packet headers gives it: quantisation in bits 7-6
    // (16, 20, 24 bits), sample frequency in bits 5-4 (48, 96 kHz), channels
    // minus 1 in bits 2-0. kAudioFormatUnknown where nothing told it.
    std::array<int32_t, 32> AudioFormats = UnknownAudioFormats();
    int32_t SubpictureCount = 0;  // 0..32
    std::array<std::string, 32> SubpictureNames;
    std::array<int32_t, 32> SubpictureStreams{};  // stream number 0..31 (sub-stream id - 0x20)
    // The chain's time map (VTS_TMAPT): entry i is the first sector (as the
    // cells count them) of the VOBU that plays at (i + 1) x TimeMapUnit
    // seconds of the chain. Empty when the title set has none (and for
    // scanned titles).
    int32_t TimeMapUnit = 0;
    std::vector<uint32_t> TimeMap;
    // The title of its title set (VTS_TTN, from 1) whose first chapter lies
    // in this chain, by the set's title table (VTS_PTT_SRPT); 0 for a chain no
    // title starts in, and for scanned titles.
    int32_t SetTitle = 0;
    // The title's number on its disc, by the disc's title table (TT_SRPT of
    // VIDEO_TS.IFO), as players and lsdvd number titles; 0 when the disc's
    // table was not read or does not list the chain.
    int32_t DiscTitle = 0;
    // A scanned title's clock jumps, in the order of their sectors.
    std::vector<ClockJump> ClockJumps;
};

struct TitleTable {
    std::vector<TitleInfo> Titles;
};

// The family of an audio coding: the base of the ids its streams carry in a
// program stream (AC-3 0x80, DTS 0x88, LPCM 0xA0, MPEG audio 0xC0 for both
// MPEG codings), 0 for codings of no known family. A stream number names one
// stream within a family; the same number in two families names two streams.
int AudioCodingFamily(int coding);
// The title's audio track with stream number `stream` in the family of
// `coding`, else the first track with that number; -1 when there is none.
// A track is chosen by its stream number and coding together.
int FindAudioTrack(const TitleInfo& title, int stream, int coding);

// The number a title of `table` goes by, from 1: its number on the disc
// (DiscTitle) when the table's titles have disc numbers, else its index + 1
// (a title set read alone, a scanned stream file). 0 for a chain of a
// numbered set that is no title of the disc.
int TitleNumberOf(const TitleTable& table, int index);
// The index of the title numbered `number` (TitleNumberOf); -1 when the
// table has none.
int TitleIndexOf(const TitleTable& table, int number);

// The engine's one title table, filled by IfoOpen and EngineScanInput; the
// application takes it over into a job with std::move, leaving it empty.
TitleTable& EngineTitleTable();
