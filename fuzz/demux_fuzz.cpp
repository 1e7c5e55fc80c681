// Fuzzes the input source, pack parser and demultiplexer: the data is read as
// a program-stream file through DvdInputRead (in small steps or in batches)
// and, straight from memory, by the demultiplexer and bit reader. The first
// byte picks the engine's audio and subpicture settings.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/disc/title.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video_bits.h"
#include "engine/video/video_source.h"
#include "platform/keystore.h"

namespace {

// Decoders installed in place of the engine's (DemuxSetSinks): they take
// what the demultiplexer hands them, ask for the drift measurement and give
// PCM now and then, from the sizes of what they are given.
int16_t g_pcm[4096];
void NoReset() {}
int Ac3Decode(const uint8_t*, int count, AudioDelayCheck* check)
{
    if (check)
        check->FrameStarts(48000, count & 255);
    return (count & 7) == 0 ? 6144 : 0;
}
const int16_t* Pcm() { return g_pcm; }
int Ac3Rate() { return 48000; }
int MpaDecode(const uint8_t*, int length, int* sampleRate, AudioDelayCheck* check)
{
    if (check)
        check->FrameStarts(44100, length & 127);
    if (sampleRate)
        *sampleRate = 44100;
    return (length & 3) == 0 ? 4608 : 0;
}
int MpaDescribe(char* text, std::size_t size, const uint8_t*, int length)
{
    std::snprintf(text, size, "%dHz", length);
    return length > 4;
}
void NoPcm(int, const int16_t*) {}
int SpuAdd(const uint8_t*, int count) { return count; }
constexpr DemuxSinks kFuzzSinks = {NoReset, Ac3Decode,   Pcm,   Ac3Rate, NoReset, MpaDecode,
                                   Pcm,     MpaDescribe, NoPcm, NoPcm,   SpuAdd};

const uint8_t* g_data = nullptr;
std::size_t g_size = 0;
std::size_t g_pos = 0;

int MemorySource(uint8_t* buffer, int size)
{
    if (g_pos >= g_size)
        return (g_size & 1) ? -1 : 0;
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
    e.StreamMode = (mode & 0x20) ? EngineStreamMode::kScan : EngineStreamMode::kNone;
    e.SubpictureStream = (mode & 0x40) ? int(mode & 0x1F) : -1;
    e.AudioOutputKind = (mode & 0x80) ? kAudioOutputFilterShort : kAudioOutput48000;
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
        if ((i & 1023) == 0)
            AudioSyncArm(i >> 10);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static bool once = [] {
        KeyStoreUseMemory();
        DemuxSetSinks(kFuzzSinks);
        return true;
    }();
    (void)once;
    if (size < 1)
        return 0;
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
    if (fd < 0)
        return 0;
    if (size > 0 && write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    Configure(mode);
    StreamSetSource(nullptr);
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    if (DvdInputOpen(1, {name}, {}) == 1) {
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
