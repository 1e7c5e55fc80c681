/*
 * Opens a video file for the decoder after probing its first start code: an elementary stream is
 * read straight through stdio into a fixed buffer, and a program stream goes through the input
 * source and the demultiplexer. Both paths hand the bit reader a refill function through
 * BitsOpenSource. VideoOpenFile calls VideoCloseFile first, so a new file may be opened while
 * another is still open.
 */
#include "engine/video_source.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/bitstream.h"
#include "engine/demux.h"
#include "engine/dvd_input.h"
#include "engine/engine_api.h"
#include "engine/video_bits.h"

namespace {

// How far into a file the first start code is looked for.
constexpr int kProbeBytes = 65536;

// An elementary stream is read straight from its file: the input and the
// demultiplexer take program streams only.
struct ElementaryFile {
    std::FILE* file = nullptr;
    uint8_t buffer[65536];
};

ElementaryFile g_elementary;

// Refill callback for elementary files: reader.opaque is the ElementaryFile given to
// BitsOpenSource. It returns false at end of file and sets the read-error status only when fread
// failed rather than ran out.
bool RefillFromFile(VideoBitReader& reader)
{
    auto* source = static_cast<ElementaryFile*>(reader.opaque);
    const size_t got = std::fread(source->buffer, 1, sizeof source->buffer, source->file);
    if (got == 0) {
        if (std::ferror(source->file)) EngineSetStatus(kStatusReadError);
        return false;
    }
    reader.ptr = source->buffer;
    reader.end = source->buffer + got;
    return true;
}

// The kind of stream from the first start code: zero stuffing may come first.
int ProbeFile(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return kVideoFileUnknown;
    // Starting with all ones keeps the first bytes from forming a false 00 00 01 prefix before
    // three bytes have been read.
    uint32_t code = 0xFFFFFFFF;
    int kind = kVideoFileUnknown;
    for (int i = 0; i < kProbeBytes; ++i) {
        const int c = std::fgetc(file);
        if (c == EOF) break;
        code = (code << 8) | uint32_t(c);
        // Only a 00 00 01 xx prefix stops the scan. Any start code other than 0x1BA or 0x1B3
        // leaves the kind unknown. For example, bytes 00 00 00 01 B3 give code 0x000001B3 at the
        // fifth byte.
        if ((code & 0xFFFFFF00) != 0x100) continue;
        if (code == 0x1BA) kind = kVideoFileProgramStream;
        else if (code == 0x1B3) kind = kVideoFileElementary;
        break;
    }
    std::fclose(file);
    return kind;
}

}  // namespace

bool VideoRefillFromDemux(VideoBitReader& reader)
{
    const uint8_t* begin = nullptr;
    const uint8_t* end = nullptr;
    // The reader ends when the demultiplexer has no further video run to give.
    if (!StreamNextVideoRun(&begin, &end)) return false;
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
    const int kind = path ? ProbeFile(path) : kVideoFileUnknown;
    if (kind == kVideoFileUnknown) {
        EngineSetStatus(kStatusDecodeError);
        return kind;
    }
    if (kind == kVideoFileElementary) {
        g_elementary.file = std::fopen(path, "rb");
        if (!g_elementary.file) {
            EngineSetStatus(kStatusReadError);
            return kVideoFileUnknown;
        }
        BitsOpenSource(RefillFromFile, &g_elementary);
        return kind;
    }
    // A plain file (no title): read in small steps, in memory.
    if (!DvdInputOpen(1, {std::string(path)}, 0, 0, -1, 1, 0)) {
        EngineSetStatus(kStatusReadError);
        return kVideoFileUnknown;
    }
    e.AudioEnabled = 0;
    e.StreamMode = 2;
    StreamSetSource(DvdInputRead);
    g_streamBits.ProgramStreamFlag = 1;
    DemuxClearStreams(true);
    VideoOpenDemuxReader();
    return kind;
}

void VideoCloseFile()
{
    // An open elementary file means the input source was not opened, so only the file is closed.
    if (g_elementary.file) {
        std::fclose(g_elementary.file);
        g_elementary.file = nullptr;
        return;
    }
    DvdInputClose();
}
