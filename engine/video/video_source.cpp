#include "engine/video/video_source.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/status.h"
#include "engine/demux/bitstream.h"
#include "engine/demux/demux.h"
#include "engine/input/dvd_input.h"
#include "engine/video/video_bits.h"

namespace {

// How far into a file the first start code is looked for.
constexpr int kProbeBytes = 65536;

// An elementary stream is read straight from its file: the input and the
// demultiplexer take program streams only. The file is opened once: the bytes
// read to tell its kind are served first, then the rest, so that a pipe or
// FIFO, which cannot be read twice, decodes too.
struct ElementaryFile {
    std::FILE* file = nullptr;
    std::vector<uint8_t> first;  // read by the probe, not yet served
    uint8_t buffer[65536];
};

ElementaryFile g_elementary;

bool RefillFromFile(VideoBitReader& reader)
{
    auto* source = static_cast<ElementaryFile*>(reader.opaque);
    if (!source->first.empty()) {
        const size_t got = source->first.size();
        std::memcpy(source->buffer, source->first.data(), got);
        source->first.clear();
        reader.ptr = source->buffer;
        reader.end = source->buffer + got;
        return true;
    }
    const size_t got = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
    if (got == 0) {
        if (std::ferror(source->file))
            EngineSetStatus(kStatusReadError);
        return false;
    }
    reader.ptr = source->buffer;
    reader.end = source->buffer + got;
    return true;
}

// The kind of stream from the first start code (zero stuffing may come
// first); the bytes read are kept in `first`.
int ProbeFile(std::FILE* file, std::vector<uint8_t>& first)
{
    uint32_t code = 0xFFFFFFFF;
    for (int i = 0; i < kProbeBytes; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        first.push_back(uint8_t(c));
        code = (code << 8) | uint32_t(c);
        if ((code & 0xFFFFFF00) != 0x100)
            continue;
        if (code == 0x1BA)
            return kVideoFileProgramStream;
        if (code == 0x1B3)
            return kVideoFileElementary;
        break;
    }
    return kVideoFileUnknown;
}

bool IsRegularFile(std::FILE* file)
{
    struct stat st {};
    return ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool VideoRefillFromDemux(VideoBitReader& reader)
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    if (!StreamNextVideoRun(&begin, &end))
        return false;
    reader.ptr = begin;
    reader.end = end;
    return true;
}

void VideoOpenDemuxReader()
{
    StreamResetPositions();
    BitsOpenSource(VideoRefillFromDemux, nullptr);
}

int VideoOpenFile(const char* path)
{
    VideoCloseFile();
    EngineShared& e = Engine();
    e.EngineStatus = kStatusRunning;
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    const int kind = file ? ProbeFile(file, g_elementary.first) : kVideoFileUnknown;
    if (kind == kVideoFileElementary) {
        g_elementary.file = file;
        BitsOpenSource(RefillFromFile, &g_elementary);
        return kind;
    }
    // A program stream is read again by the input, which reads at any
    // position: only a regular file can be.
    const bool reopens = kind == kVideoFileProgramStream && IsRegularFile(file);
    g_elementary.first.clear();
    if (file)
        std::fclose(file);
    if (kind == kVideoFileUnknown || !reopens) {
        EngineSetStatus(kind == kVideoFileUnknown ? kStatusDecodeError : kStatusReadError);
        return kVideoFileUnknown;
    }
    // A plain file (no title): read in small steps, in memory.
    if (!DvdInputOpen(1, {std::string(path)}, {})) {
        EngineSetStatus(kStatusReadError);
        return kVideoFileUnknown;
    }
    e.AudioEnabled = 0;
    e.StreamMode = EngineStreamMode::kVideoOnly;
    StreamSetSource(DvdInputRead);
    g_streamBits.ProgramStreamFlag = 1;
    DemuxClearStreams(true);
    VideoOpenDemuxReader();
    return kind;
}

void VideoCloseFile()
{
    if (g_elementary.file) {
        std::fclose(g_elementary.file);
        g_elementary.file = nullptr;
        g_elementary.first.clear();
        return;
    }
    DvdInputClose();
}
