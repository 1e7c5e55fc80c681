// Encodes raw PCM into an MPEG-1 audio layer II elementary stream with the
// built-in encoder.
//   mpa_encode --pcm FILE --rate 32000|44100|48000 --bitrate KBITS --out FILE
//              [--mono] [--psy 1|2] [--crc]
// Input is s16le stereo. The stream is written to a temporary file beside
// FILE and renamed over it only when the whole input has been coded, so a
// failed run never leaves a damaged FILE behind. Input shorter than a frame
// gives two frames, the second silent, so that decoders recognise the file.
// Ends with one line:
// frames=N bytes=B seconds=T (encoding time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/audio/audio_enc.h"

namespace {

class ConsoleHost : public HostServices {
public:
    int MessageBox(HostWindow, const char* text, const char* caption, unsigned flags) override
    {
        std::fprintf(stderr, "mpa_encode: %s\n", text ? text : "");
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
};

int Usage()
{
    std::fprintf(stderr,
                 "usage: mpa_encode --pcm FILE --rate 32000|44100|48000 --bitrate KBITS --out FILE "
                 "[--mono] [--psy 1|2] [--crc]\n");
    return 2;
}

// Where the queued units go: straight from the bit writer into the file.
struct StreamFile {
    std::FILE* file = nullptr;
    long long frames = 0;
    long long bytes = 0;
    bool failed = false;
    std::vector<uint8_t> unit;
};

int WriteUnit(void* user, const AudioUnit& unit)
{
    auto* out = static_cast<StreamFile*>(user);
    out->unit.resize(unit.length);
    const int got = BitWriterTake(AudioEncBitWriter(), out->unit.data(), static_cast<int>(unit.length));
    if (got != static_cast<int>(unit.length) || std::fwrite(out->unit.data(), 1, unit.length, out->file) != unit.length) {
        out->failed = true;
        return 0;
    }
    out->frames++;
    out->bytes += unit.length;
    return 1;
}

int BitrateIndex(int kbps)
{
    for (int i = 1; i <= 14; i++)
        if (AudioBitrateKbps(i) == kbps) return i;
    return -1;
}

// Codes the whole input; false after a message.
bool EncodeFile(std::FILE* in, StreamFile& out)
{
    std::vector<int16_t> frame(2 * kAudioFrameSamples);
    std::vector<uint8_t> raw(frame.size() * 2);
    for (;;) {
        const std::size_t got = std::fread(raw.data(), 1, raw.size(), in);
        const int values = static_cast<int>(got / 2);
        for (int i = 0; i < values; i++) frame[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        if (values > 0 && AudioEncFrame(frame.data(), values) == 0) return false;
        if (got < raw.size()) break;
    }
    if (std::ferror(in)) {
        std::fprintf(stderr, "mpa_encode: read error\n");
        return false;
    }
    if (!AudioEncFlush()) return false;
    // ffmpeg and mpg123 recognise an elementary stream only by a second
    // frame header: a stream is never left at a single frame.
    if (out.frames == 1) {
        std::fill(frame.begin(), frame.end(), int16_t{0});
        return AudioEncFrame(frame.data(), static_cast<int>(frame.size())) != 0;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* pcmPath = nullptr;
    const char* outPath = nullptr;
    AudioEncSettings settings;
    int kbps = 0;
    for (int i = 1; i < argc; i++) {
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* value = nullptr;
        if (!std::strcmp(argv[i], "--pcm") && (value = next())) pcmPath = value;
        else if (!std::strcmp(argv[i], "--out") && (value = next())) outPath = value;
        else if (!std::strcmp(argv[i], "--rate") && (value = next())) settings.samplingRate = std::atoi(value);
        else if (!std::strcmp(argv[i], "--bitrate") && (value = next())) kbps = std::atoi(value);
        else if (!std::strcmp(argv[i], "--psy") && (value = next())) settings.psychoModel = std::atoi(value);
        else if (!std::strcmp(argv[i], "--mono")) settings.mode = kAudioModeMono;
        else if (!std::strcmp(argv[i], "--crc")) settings.errorProtection = 1;
        else return Usage();
    }
    if (!pcmPath || !outPath || kbps == 0) return Usage();
    settings.bitrateIndex = BitrateIndex(kbps);
    if (settings.bitrateIndex < 0) {
        std::fprintf(stderr, "mpa_encode: layer II has no bit rate of %d kbit/s\n", kbps);
        return 1;
    }

    ConsoleHost host;
    HostInstall(&host);
    std::FILE* in = std::fopen(pcmPath, "rb");
    if (!in) {
        std::fprintf(stderr, "mpa_encode: cannot open %s\n", pcmPath);
        return 1;
    }
    std::string temp = std::string(outPath) + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    StreamFile out;
    const mode_t mask = umask(0);
    umask(mask);
    if (fd < 0 || fchmod(fd, 0666 & ~mask) != 0 || !(out.file = fdopen(fd, "wb"))) {
        std::fprintf(stderr, "mpa_encode: cannot create a file beside %s\n", outPath);
        if (fd >= 0) close(fd), unlink(temp.c_str());
        std::fclose(in);
        return 1;
    }
    AudioEncOutput output;
    output.queue = WriteUnit;
    output.user = &out;
    const auto start = std::chrono::steady_clock::now();
    bool ok = AudioEncInit(settings, output) && EncodeFile(in, out);
    AudioEncFinish();
    BitWriterFree(AudioEncBitWriter());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(in);
    if (out.failed) std::fprintf(stderr, "mpa_encode: write error\n");
    ok = ok && !out.failed;
    if (std::fclose(out.file) != 0) ok = false;
    if (!ok || std::rename(temp.c_str(), outPath) != 0) {
        unlink(temp.c_str());
        return 1;
    }
    std::printf("frames=%lld bytes=%lld seconds=%.6f\n", out.frames, out.bytes, seconds);
    return 0;
}
