// Sectors per second through the input source, pack parser and demultiplexer
// on a DVD title (the bit reader drains the video, the chosen AC-3 stream goes
// to a decoder that does nothing), beside dd reading the same files in the
// same run. Fails, with no rate, when the input ends before the title's last
// sector or hands over other than the video bytes ffprobe finds in it.
//
// usage: demux_bench [VTS_xx_1.VOB [copies]]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_source.h"
#include "platform/keystore.h"

extern char** environ;

namespace {

// Decoders that take their input and produce nothing, installed in place of
// the engine's: the benchmark times the demultiplexer alone.
void NoReset() {}
int NoAc3(const uint8_t*, int, AudioDelayCheck*) { return 0; }
const int16_t* NoOutput() { return nullptr; }
int Rate48000() { return 48000; }
int NoMpa(const uint8_t*, int, int*, AudioDelayCheck*) { return 0; }
int NoDescription(char*, std::size_t, const uint8_t*, int) { return 0; }
void NoPcm(int, const int16_t*) {}
int NoSubpicture(const uint8_t*, int count) { return count; }
constexpr DemuxSinks kSilentSinks = {NoReset,  NoAc3,         NoOutput, Rate48000, NoReset,     NoMpa,
                                     NoOutput, NoDescription, NoPcm,    NoPcm,     NoSubpicture};

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Video bytes the demultiplexer hands to the decoder's reader.
int64_t g_videoBytes = 0;

bool CountingRefill(VideoBitReader& reader)
{
    if (!VideoRefillFromDemux(reader))
        return false;
    g_videoBytes += reader.end - reader.ptr;
    return true;
}

// The video bytes ffprobe finds in a file (the sum of its video packets); -1
// when ffprobe cannot tell.
int64_t ProbeVideoBytes(const std::string& file)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* argv[] = {"ffprobe",     "-v",  "error",   "-select_streams", "v:0",  "-show_entries",
                          "packet=size", "-of", "csv=p=0", file.c_str(),      nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    int64_t sum = 0, value = 0;
    bool any = false;
    char buffer[65536];
    ssize_t got = 0;
    while (spawned == 0 && (got = ::read(fds[0], buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] >= '0' && buffer[i] <= '9') {
                value = value * 10 + (buffer[i] - '0');
                any = true;
            } else {
                sum += value;
                value = 0;
            }
        }
    }
    ::close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !any)
        return -1;
    return sum + value;
}

// Runs a program with its arguments (no shell); true when it exits with 0.
bool RunQuietly(std::vector<const char*> argv)
{
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string vob = KESTOMAR_BENCH_FIXTURES;
    vob += "/dvd_pal/VIDEO_TS/VTS_01_1.VOB";
    if (argc > 1)
        vob = argv[1];
    const int copies = argc > 2 ? std::atoi(argv[2]) : 40;
    struct stat st {};
    if (::stat(vob.c_str(), &st) != 0 || copies < 1 || copies > 4096) {
        std::fprintf(stderr, "usage: demux_bench [VTS_xx_1.VOB [copies]]\n");
        return 2;
    }
    KeyStoreUseMemory();
    DemuxSetSinks(kSilentSinks);

    // One large title file: the VOB repeated, so that both readers stream the same bytes.
    const char* tmp = std::getenv("TMPDIR");
    std::string big = tmp && *tmp ? tmp : "/tmp";
    big += "/demux-bench-XXXXXX";
    std::vector<char> name(big.begin(), big.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return 1;
    big = name.data();
    {
        std::vector<char> data(static_cast<std::size_t>(st.st_size));
        FILE* in = std::fopen(vob.c_str(), "rb");
        const bool read = in && std::fread(data.data(), 1, data.size(), in) == data.size();
        if (in)
            std::fclose(in);
        bool written = read;
        for (int i = 0; written && i < copies; ++i)
            written = ::write(fd, data.data(), data.size()) == ssize_t(data.size());
        ::close(fd);
        if (!written) {
            std::fprintf(stderr, "demux_bench: cannot %s\n", read ? ("write " + big).c_str() : ("read " + vob).c_str());
            ::unlink(big.c_str());
            return 1;
        }
    }
    const int64_t totalSectors = int64_t(st.st_size / 2048) * copies;
    const int64_t oneCopyVideo = ProbeVideoBytes(vob);
    if (oneCopyVideo < 0) {
        std::fprintf(stderr, "demux_bench: ffprobe could not count the video bytes of %s\n", vob.c_str());
        ::unlink(big.c_str());
        return 1;
    }
    const int64_t expectedVideo = oneCopyVideo * copies;

    TitleInfo title;
    title.Scanned = 1;
    CellEntry cell;
    cell.FirstSector = 0;
    cell.LastSector = uint32_t(totalSectors - 1);
    cell.VobId = 1;
    cell.CellId = 1;
    title.Cells.push_back(cell);
    EngineTitleTable().Titles = {title};

    const std::string ddInput = "if=" + big;
    if (!RunQuietly({"dd", ddInput.c_str(), "of=/dev/null", "bs=32k", "status=none"})) {  // warms the cache too
        std::fprintf(stderr, "demux_bench: dd could not read %s\n", big.c_str());
        ::unlink(big.c_str());
        return 1;
    }
    double ddBest = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        RunQuietly({"dd", ddInput.c_str(), "of=/dev/null", "bs=32k", "status=none"});
        const double s = Seconds(start);
        if (ddBest == 0 || s < ddBest)
            ddBest = s;
    }

    double best = 0;
    for (int round = 0; round < 3; ++round) {
        Engine() = EngineShared{};
        Engine().AudioStream = 0;
        Engine().AudioDecodeKind = 1;
        Engine().AudioOutputKind = kAudioOutput48000;
        DemuxClearStreams(true);
        if (DvdInputOpen(1, {big}, {.titleIndex = 0, .bufferMegabytes = 10}) != 1)
            return 1;
        DvdInputSetBuffered(true);
        g_streamBits.ProgramStreamFlag = 1;
        const auto start = std::chrono::steady_clock::now();
        StreamResetPositions();
        g_videoBytes = 0;
        BitsOpenSource(CountingRefill, nullptr);
        uint32_t sum = 0;
        while (Engine().EngineStatus < kStatusSoftLimit)
            sum += BitsRead32(VideoBits());
        const double s = Seconds(start);
        // A rate is only worth printing for the whole title: an input that
        // ended early (a read error, lost sync) would show an impossible one.
        const int64_t reached = DvdInputSector();
        const bool whole =
            Engine().EngineStatus == kStatusEndOfInput && !DvdInputContext().failed && reached >= totalSectors;
        DvdInputClose();
        if (!whole || g_videoBytes != expectedVideo) {
            std::fprintf(stderr,
                         "demux_bench: the input ended at sector %lld of %lld (engine status %d) with %lld of the "
                         "%lld video bytes ffprobe finds; no rate is given\n",
                         static_cast<long long>(reached), static_cast<long long>(totalSectors),
                         static_cast<int>(Engine().EngineStatus), static_cast<long long>(g_videoBytes),
                         static_cast<long long>(expectedVideo));
            ::unlink(big.c_str());
            return 1;
        }
        if (best == 0 || s < best)
            best = s;
        if (sum == 1)
            std::puts("");
    }
    ::unlink(big.c_str());
    std::printf("title of %lld sectors (%d copies of %s), best of 3\n", static_cast<long long>(totalSectors), copies,
                vob.c_str());
    std::printf("video bytes: %lld, as ffprobe finds\n", static_cast<long long>(g_videoBytes));
    std::printf("input+parser+demux: %.0f sectors/s (%.1f MB/s)\n", totalSectors / best,
                totalSectors * 2048 / best / 1e6);
    std::printf("dd bs=32k:          %.0f sectors/s (%.1f MB/s)\n", totalSectors / ddBest,
                totalSectors * 2048 / ddBest / 1e6);
    std::printf("ratio (ours / dd):  %.2f\n", ddBest / best);
    return 0;
}
