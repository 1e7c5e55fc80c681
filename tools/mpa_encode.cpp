// Encodes raw PCM into an MPEG-1 audio layer II elementary stream with the
// built-in encoder.
//   mpa_encode --pcm FILE --rate 32000|44100|48000 --bitrate KBITS --out FILE
//              [--mono] [--psy 1|2] [--crc] [--overwrite]
// Input is s16le stereo; a last sample with one channel only is completed
// with silence. The stream is written to a temporary file beside FILE and
// renamed over it only when the whole input has been coded, so a failed run
// never leaves a damaged FILE behind; an existing FILE is replaced only with
// --overwrite. Input shorter than a frame gives two frames, the second
// silent, so that decoders recognise the file. Ends with one line:
// frames=N bytes=B seconds=T (encoding time).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mpegenc/audio/audio_enc.h"
#include "tools/tool_host.h"

namespace {

class EncoderHost : public HostServices {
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
                 "[--mono] [--psy 1|2] [--crc] [--overwrite]\n");
    return 2;
}

// Where the queued units go: straight from the bit writer into the file.
struct StreamFile {
    ToolOutput* file = nullptr;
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
    if (got != static_cast<int>(unit.length) || !out->file->Write(out->unit.data(), unit.length)) {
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
        if (StopSignalled()) return false;
        const std::size_t got = std::fread(raw.data(), 1, raw.size(), in);
        int values = static_cast<int>(got / 2);
        for (int i = 0; i < values; i++) frame[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        if (got % 2)
            std::fprintf(stderr, "mpa_encode: the last byte of the input is half a value and was left over\n");
        // A left channel without its right one: the sample ends in silence.
        if (values % 2) frame[values++] = 0;
        if (values > 0 && AudioEncFrame(frame.data(), values) == 0) {
            if (!out.failed) std::fprintf(stderr, "mpa_encode: the encoder refused the input\n");
            return false;
        }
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

int Main(int argc, char** argv)
{
    const char* pcmPath = nullptr;
    const char* outPath = nullptr;
    AudioEncSettings settings;
    int kbps = 0;
    bool overwrite = false;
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
        else if (!std::strcmp(argv[i], "--overwrite")) overwrite = true;
        else return Usage();
    }
    if (!pcmPath || !outPath || kbps == 0) return Usage();
    settings.bitrateIndex = BitrateIndex(kbps);
    if (settings.bitrateIndex < 0) {
        std::fprintf(stderr, "mpa_encode: layer II has no bit rate of %d kbit/s\n", kbps);
        return 1;
    }

    EncoderHost host;
    HostInstall(&host);
    InstallStopSignals();
    ToolOutput file("mpa_encode", outPath, {pcmPath}, overwrite);
    if (!file.Allowed()) return 1;
    std::FILE* in = std::fopen(pcmPath, "rb");
    if (!in) {
        std::fprintf(stderr, "mpa_encode: cannot open %s: %s\n", pcmPath, std::strerror(errno));
        return 1;
    }
    // Created before the coding starts: an output that cannot be written is refused at once.
    if (!file.Open()) {
        std::fclose(in);
        return 1;
    }
    StreamFile out;
    out.file = &file;
    AudioEncOutput output;
    output.queue = WriteUnit;
    output.user = &out;
    const auto start = std::chrono::steady_clock::now();
    bool ok = AudioEncInit(settings, output) && EncodeFile(in, out);
    AudioEncFinish();
    BitWriterFree(AudioEncBitWriter());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(in);
    if (StopSignalled()) return StoppedBySignal("mpa_encode");
    ok = ok && !out.failed && file.Close();
    if (!ok) return 1;
    std::printf("frames=%lld bytes=%lld seconds=%.6f\n", out.frames, out.bytes, seconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpa_encode", [&] { return Main(argc, argv); });
}
