// The stream scan: turns a list of MPEG program-stream files into a one-title
// table with one cell per file, its length from the pictures counted, and the
// audio and subpicture streams the demultiplexer names on the way.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/lang_ids.h"
#include "engine/control/engine_control.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/input/time_stamp.h"
#include "engine/video/video.h"
#include "engine/video/video_bits.h"

namespace {

int ScanFailed(bool closeInput)
{
    EngineTitleTable().Titles.clear();
    HostProgressEnd();
    if (closeInput)
        DvdInputClose();
    return 0;
}

// The name of a stream number that no packet of the scanned files used.
std::string FreeChannelName(int n)
{
    char text[32];
    std::snprintf(text, sizeof text, "[%02d] Free channel", n);
    return text;
}

// The scanned title's audio list: stream numbers 0 to 7 at their own places
// (free ones named so), then the streams whose number another coding family
// took first. The demultiplexer stored coding + 1 for every stream it named.
void ListScannedAudio(TitleInfo& title)
{
    int count = kAudioStreamCount;
    for (int n = 0; n < static_cast<int>(title.AudioNames.size()); ++n) {
        const auto k = static_cast<std::size_t>(n);
        if (!title.AudioNames[k].empty()) {
            title.AudioCodings[k] -= 1;
            count = std::max(count, n + 1);
        } else if (n < kAudioStreamCount) {
            title.AudioNames[k] = FreeChannelName(n);
            title.AudioCodings[k] = kAudioCodingAc3;
            title.AudioStreams[k] = n;
        }
    }
    title.AudioCount = count;
}

// Sectors of 2048 bytes that hold a file, a short last one counted; 0 when
// its size cannot be told.
int64_t SectorsHolding(const std::string& path)
{
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<int64_t>((bytes + 2047) / 2048);
}

// A jump of the video clock between one stamped picture and the next, in
// the order pictures are coded: back by more than a second (B pictures are
// stamped before the pictures coded ahead of them, by a few pictures), or on
// by more than ten (ffmpeg takes the same for a program stream's break).
bool ClockJumped(TimeStamp from, TimeStamp to)
{
    const int64_t d = TicksFrom(from, to);
    return d < -static_cast<int64_t>(kClockHz) || d > 10 * static_cast<int64_t>(kClockHz);
}

std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int EngineScanInput(int fileCount, const std::string* fileNames, bool useAspi, bool detect24Fps, bool force24)
{
    EngineShared& e = Engine();
    EngineControlState& c = EngineControl();
    EngineClose();
    TitleTable& table = EngineTitleTable();
    table.Titles.assign(1, TitleInfo{});
    if (fileCount < 0)
        fileCount = 0;
    TitleInfo& title = table.Titles[0];
    title.Cells.resize(static_cast<std::size_t>(fileCount));
    title.Scanned = 1;
    e.StreamMode = EngineStreamMode::kScan;
    EngineConnectComponents();
    VideoReset();
    int filmBudget = kFilmDetectPictures;
    double total = 0;
    int64_t firstSector = 0;

    for (int i = 0; i < fileCount; ++i) {
        e.AudioEnabled = 0;
        e.EngineStatus = kStatusRunning;
        e.DecoderStop = 0;
        Demux().Mpeg2Flag = 0;
        Demux().NavVobId = Demux().NavCellId = 0;
        Demux().PacketPts = TimeStamp{};
        e.AudioStream = 255;
        e.SubpictureStream = -1;
        const std::vector<std::string> one{fileNames[i]};
        if (!DvdInputOpen(1, one, {.driveMode = useAspi}))
            return ScanFailed(false);
        HostProgressBegin("Scanning input stream");
        EngineRestartStream();

        bool sequence = false;
        int pictures = 0;
        double rate = 0;
        TimeStamp lastStamp;  // the stamp of the last stamped picture
        struct Jump {
            int64_t byte;  // of the file, where the packet of the new clock's first stamp starts
            int pictures;  // pictures before it
            TimeStamp stamp;
        };
        std::vector<Jump> jumps;
        const int64_t fileSectors = DvdInputPartSectors(0);
        const std::string name = BaseName(fileNames[i]);
        while (e.EngineStatus < kStatusSoftLimit) {
            DecNextStartCode();
            if (e.EngineStatus >= kStatusSoftLimit)
                break;
            const uint32_t code = DecStartCodeValue();
            DecConsumeStartCode();
            if (code == 0x100) {
                if (pictures % kScanProgressPictures == 0) {
                    char text[512];
                    std::snprintf(text, sizeof text, "%s %d/%d %s [%d]", LangText(kLangErrorSection, kLangScanning),
                                  i + 1, fileCount, name.c_str(), pictures);
                    const int percent = fileSectors > 0 ? static_cast<int>(DvdInputSector() * 100 / fileSectors) : 0;
                    HostProgressStep(text, percent);
                    HostPumpMessages();
                    // The Stop button or a stop signal ends a long scan as it ends a seek.
                    if (EngineSeekStopRequested())
                        return ScanFailed(true);
                }
                // The clock starts again (files joined): the first picture
                // of the new run is placed after the pictures before it.
                const DemuxState& d = Demux();
                if (d.videoPtsSeen && d.VideoPts != lastStamp) {
                    if (lastStamp.Known() && ClockJumped(lastStamp, d.VideoPts) && d.VideoPtsByte >= 0)
                        jumps.push_back(Jump{d.VideoPtsByte, pictures, d.VideoPts});
                    lastStamp = d.VideoPts;
                }
                ++pictures;
            } else if (code == 0x1B3 && !sequence) {
                DecReadSequenceHeader();
                if (e.EngineStatus >= kStatusSoftLimit)
                    break;
                const VideoDecoderState& v = VideoState();
                sequence = v.sequenceValid != 0;
                rate = EngineSequenceFrameRate(v.frame_rate_code, v.frame_rate_extension_n, v.frame_rate_extension_d);
                e.StreamFrameRate = rate;
                if (std::fabs(rate - 30000.0 / 1001.0) < 0.01 && detect24Fps) {
                    // Film detection draws on one budget for the whole scan; the
                    // pictures it reads are counted like any other.
                    int film = force24 ? 1 : 0;
                    while (!film && filmBudget > 0 && DecFindPictureHeader()) {
                        --filmBudget;
                        ++pictures;
                        film = VideoState().repeat_first_field;
                    }
                    if (film)
                        rate = e.StreamFrameRate = 24000.0 / 1001.0;
                }
            }
        }
        if (!sequence || rate <= 0) {
            HostMessageBox(HostActiveWindow(), LangText(kLangErrorSection, kLangNoSequenceHeader),
                           LangSectionTitle(kLangErrorSection), MB_ICONERROR);
            return ScanFailed(true);
        }
        // The cell takes a short last sector too: an elementary stream or a
        // stream of other pack sizes ends there with its last bytes.
        const int64_t cellSectors = std::max(fileSectors, SectorsHolding(fileNames[i]));
        CellEntry& cell = title.Cells[static_cast<std::size_t>(i)];
        cell.FirstSector = static_cast<uint32_t>(firstSector);
        cell.LastSector = static_cast<uint32_t>(firstSector + cellSectors - 1);
        cell.VobId = static_cast<uint16_t>(i + 1);
        cell.CellId = static_cast<uint8_t>(i + 1);
        cell.Angle = 1;
        cell.ProgramIndex = i;
        // The exact playing time: a range up to the end takes every picture.
        cell.PlaybackSeconds = cell.IfoSeconds = pictures / rate;
        cell.LastVobuSector = cell.FirstSector;
        for (const Jump& jump : jumps) {
            // The sector before the packet's: its pack may start there.
            const int64_t sector = firstSector + std::max<int64_t>(jump.byte / 2048 - 1, 0);
            title.ClockJumps.push_back(
                ClockJump{static_cast<uint32_t>(sector), jump.stamp.ticks, total + jump.pictures / rate});
        }
        total += cell.PlaybackSeconds;
        firstSector += cellSectors;
        DvdInputClose();
    }

    const int seconds = static_cast<int>(total);
    char length[64];
    std::snprintf(length, sizeof length, "[00] Length  %02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60,
                  seconds % 60);
    title.LengthText = length;
    title.TotalSeconds = total;
    HostProgressEnd();

    ListScannedAudio(title);
    // A stream file lists every subpicture stream by its own number.
    for (int n = 0; n < 32; ++n) {
        if (title.SubpictureNames[static_cast<std::size_t>(n)].empty())
            title.SubpictureNames[static_cast<std::size_t>(n)] = FreeChannelName(n);
        title.SubpictureStreams[static_cast<std::size_t>(n)] = n;
    }
    title.SubpictureCount = 32;
    title.Palette[0] = {0, 128, 128};
    for (int p = 1; p < 16; ++p)
        title.Palette[static_cast<std::size_t>(p)] = {255, 128, 128};
    c.ScannedTitle = 1;
    return 1;
}
