// Sectors per second through the input source, pack parser and demultiplexer
// on a DVD title (the bit reader drains the video, the chosen AC-3 stream goes
// to a decoder that does nothing), beside dd reading the same files in the
// same run.
//
// usage: demux_bench [VTS_xx_1.VOB [copies]]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/bitstream.h"
#include "engine/demux.h"
#include "engine/dvd_input.h"
#include "engine/engine_api.h"
#include "engine/title.h"
#include "engine/video_bits.h"
#include "engine/video_source.h"
#include "platform/keystore.h"

// Decoders that take their input and produce nothing (weak: real decoders win).
__attribute__((weak)) void Ac3Reset() {}
__attribute__((weak)) int Ac3DecodeBuffer(const uint8_t*, int, int*) { return 0; }
__attribute__((weak)) const int16_t* Ac3Output() { return nullptr; }
__attribute__((weak)) int Ac3SampleRate() { return 48000; }
__attribute__((weak)) void MpaReset() {}
__attribute__((weak)) int MpaDecodeBuffer(const uint8_t*, int, int*, int*) { return 0; }
__attribute__((weak)) const int16_t* MpaOutput() { return nullptr; }
__attribute__((weak)) int MpaDescribe(char*, std::size_t, const uint8_t*, int) { return 0; }
__attribute__((weak)) void ResamplerPush(int, const int16_t*) {}
__attribute__((weak)) void AudioFifoPush(int, const int16_t*) {}
__attribute__((weak)) int SpuAddPacket(const uint8_t*, int count) { return count; }

namespace {

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv)
{
    std::string vob = KESTOMAR_BENCH_FIXTURES;
    vob += "/dvd_pal/VIDEO_TS/VTS_01_1.VOB";
    if (argc > 1) vob = argv[1];
    const int copies = argc > 2 ? std::atoi(argv[2]) : 40;
    struct stat st {};
    if (::stat(vob.c_str(), &st) != 0 || copies < 1 || copies > 4096) {
        std::fprintf(stderr, "usage: demux_bench [VTS_xx_1.VOB [copies]]\n");
        return 2;
    }
    KeyStoreUseMemory();

    // One large title file: the VOB repeated, so that both readers stream the same bytes.
    const char* tmp = std::getenv("TMPDIR");
    std::string big = tmp && *tmp ? tmp : "/tmp";
    big += "/demux-bench-XXXXXX";
    std::vector<char> name(big.begin(), big.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return 1;
    big = name.data();
    {
        std::vector<char> data(static_cast<std::size_t>(st.st_size));
        FILE* in = std::fopen(vob.c_str(), "rb");
        if (!in || std::fread(data.data(), 1, data.size(), in) != data.size()) return 1;
        std::fclose(in);
        for (int i = 0; i < copies; ++i)
            if (::write(fd, data.data(), data.size()) != ssize_t(data.size())) return 1;
        ::close(fd);
    }
    const int64_t totalSectors = int64_t(st.st_size / 2048) * copies;

    TitleInfo title;
    title.Scanned = 1;
    CellEntry cell;
    cell.FirstSector = 0;
    cell.LastSector = uint32_t(totalSectors - 1);
    cell.VobId = 1;
    cell.CellId = 1;
    title.Cells.push_back(cell);
    EngineTitleTable().Titles = {title};

    std::string ddCommand = "dd if='";
    ddCommand += big;
    ddCommand += "' of=/dev/null bs=32k status=none";
    std::system(ddCommand.c_str());  // warm the cache
    double ddBest = 0;
    for (int round = 0; round < 3; ++round) {
        const auto start = std::chrono::steady_clock::now();
        std::system(ddCommand.c_str());
        const double s = Seconds(start);
        if (ddBest == 0 || s < ddBest) ddBest = s;
    }

    double best = 0;
    for (int round = 0; round < 3; ++round) {
        Engine() = EngineShared{};
        Engine().AudioStream = 0;
        Engine().AudioDecodeKind = 1;
        Engine().AudioOutputKind = 5;
        DemuxClearStreams(true);
        if (DvdInputOpen(1, {big}, 0, 0, 0, 10, 0) != 1) return 1;
        DvdInputSetBuffered(1);
        g_streamBits.ProgramStreamFlag = 1;
        const auto start = std::chrono::steady_clock::now();
        VideoOpenDemuxReader();
        uint32_t sum = 0;
        while (Engine().EngineStatus < kStatusSoftLimit) sum += BitsRead32(VideoBits());
        const double s = Seconds(start);
        DvdInputClose();
        if (best == 0 || s < best) best = s;
        if (sum == 1) std::puts("");
    }
    ::unlink(big.c_str());
    std::printf("title of %lld sectors (%d copies of %s), best of 3\n", static_cast<long long>(totalSectors), copies,
                vob.c_str());
    std::printf("input+parser+demux: %.0f sectors/s (%.1f MB/s)\n", totalSectors / best, totalSectors * 2048 / best / 1e6);
    std::printf("dd bs=32k:          %.0f sectors/s (%.1f MB/s)\n", totalSectors / ddBest,
                totalSectors * 2048 / ddBest / 1e6);
    std::printf("ratio (ours / dd):  %.2f\n", ddBest / best);
    return 0;
}
