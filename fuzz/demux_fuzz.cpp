// Fuzzes the input source, pack parser and demultiplexer: the data is read as
// a program-stream file through DvdInputRead (in small steps or in batches)
// and, straight from memory, by the demultiplexer and bit reader. The first
// byte picks the engine's audio and subpicture settings.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/input/dvd_input.h"
#include "engine/engine_api.h"
#include "engine/common/host.h"
#include "engine/disc/title.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_source.h"
#include "platform/keystore.h"

// Stand-ins for the decoders the demultiplexer feeds (weak: the real decoders win).
namespace {
int16_t g_pcm[4096];
}
__attribute__((weak)) void Ac3Reset() {}
__attribute__((weak)) int Ac3DecodeBuffer(const uint8_t*, int count, int* delayCheck)
{
    if (delayCheck && *delayCheck) {
        AudioDelayAdjust(48000, count & 255);
        *delayCheck = 0;
    }
    return (count & 7) == 0 ? 6144 : 0;
}
__attribute__((weak)) const int16_t* Ac3Output() { return g_pcm; }
__attribute__((weak)) int Ac3SampleRate() { return 48000; }
__attribute__((weak)) void MpaReset() {}
__attribute__((weak)) int MpaDecodeBuffer(const uint8_t*, int length, int* sampleRate, int* first)
{
    if (first && *first) {
        AudioDelayAdjust(44100, length & 127);
        *first = 0;
    }
    if (sampleRate) *sampleRate = 44100;
    return (length & 3) == 0 ? 4608 : 0;
}
__attribute__((weak)) const int16_t* MpaOutput() { return g_pcm; }
__attribute__((weak)) int MpaDescribe(char* text, std::size_t size, const uint8_t*, int length)
{
    std::snprintf(text, size, "%dHz", length);
    return length > 4;
}
__attribute__((weak)) void ResamplerPush(int, const int16_t*) {}
__attribute__((weak)) void AudioFifoPush(int, const int16_t*) {}
__attribute__((weak)) int SpuAddPacket(const uint8_t*, int count) { return count; }

namespace {

const uint8_t* g_data = nullptr;
std::size_t g_size = 0;
std::size_t g_pos = 0;

int MemorySource(uint8_t* buffer, int size)
{
    if (g_pos >= g_size) return (g_size & 1) ? -1 : 0;
    const std::size_t n = std::min<std::size_t>(std::size_t(size), g_size - g_pos);
    std::memcpy(buffer, g_data + g_pos, n);
    g_pos += n;
    return static_cast<int>(n);
}

void Configure(uint8_t mode)
{
    EngineShared& e = Engine();
    e = EngineShared{};
    e.AudioStream = mode & 7;
    static const int kinds[] = {0, 1, 3, 5};
    e.AudioDecodeKind = kinds[(mode >> 3) & 3];
    e.StreamMode = (mode & 0x20) ? 4 : 0;
    e.SubpictureStream = (mode & 0x40) ? int(mode & 0x1F) : -1;
    e.AudioOutputKind = (mode & 0x80) ? 1 : 5;
    e.AVSynch = 1;
    DemuxCloseExport();
    Demux() = DemuxState{};
    Demux().Mpeg2Flag = 1;
    EngineTitleTable().Titles.resize(1);
    g_streamBits = StreamBits{};
}

// Reads pictures' worth of bits until the input ends, arming the drift
// measurement now and then as the picture decoder does.
void Drain()
{
    VideoOpenDemuxReader();
    for (int i = 0; i < 1 << 20 && Engine().EngineStatus < kStatusSoftLimit; ++i) {
        BitsSkip(VideoBits(), 1 + (i % 24));
        if ((i & 1023) == 0) AudioSyncArm(i >> 10);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static bool once = [] {
        KeyStoreUseMemory();
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    // Straight from memory: program-stream and elementary layouts.
    Configure(mode);
    g_data = data;
    g_size = size;
    g_pos = 0;
    StreamSetSource(MemorySource);
    g_streamBits.ProgramStreamFlag = (mode & 1) ? 0 : 1;
    Drain();

    // As a file through the input source and the pack parser.
    const int fd = memfd_create("demux-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    Configure(mode);
    StreamSetSource(nullptr);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (DvdInputOpen(1, {name}, 0, 0, -1, 1, 0) == 1) {
        DvdInputSetBuffered(mode & 2);
        g_streamBits.ProgramStreamFlag = 1;
        Drain();
    }
    DvdInputClose();
    DvdInputReset();
    DemuxCloseExport();
    close(fd);
    HostClearLastError();
    return 0;
}
