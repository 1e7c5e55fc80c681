// Encodes raw PCM into an MPEG-1 audio layer II elementary stream with the
// built-in encoder.
//   mpa_encode --pcm FILE --rate 32000|44100|48000 --bitrate KBITS --out FILE
//              [--mono] [--psy 1|2] [--crc] [--overwrite]
// Input is s16le stereo; a last sample with one channel only is completed
// with silence, and said in a warning (as is a last odd byte); an input
// without one whole sample (4 bytes) is refused: there is nothing to encode. The stream is written to a temporary file beside FILE and
// renamed over it only when the whole input has been coded, so a failed run
// never leaves a damaged FILE behind; an existing FILE is replaced only with
// --overwrite. Input shorter than a frame gives two frames, the second
// silent, so that decoders recognise the file. Ends with one line:
// frames=N bytes=B seconds=T (encoding time; on standard error when the
// stream goes to standard output). "-" as --pcm is standard input, as --out
// standard output.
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
#include "mpegenc/audio/audio_tables.h"
#include "tools/raw_input.h"
#include "tools/tool_args.h"
#include "tools/tool_host.h"

namespace {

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
        if (AudioBitrateKbps(i) == kbps)
            return i;
    return -1;
}

// The bit rates of layer II, as --bitrate takes them.
std::vector<int> LayerTwoBitrates()
{
    std::vector<int> rates;
    for (int i = 1; i <= 14; i++)
        rates.push_back(AudioBitrateKbps(i));
    return rates;
}

// One s16le stereo sample: two channels of two bytes.
constexpr long long kStereoSampleBytes = 4;

// Codes the whole input `name`; false after a message. *read: the bytes read.
bool EncodeFile(std::FILE* in, const std::string& name, StreamFile& out, long long* read)
{
    std::vector<int16_t> frame(2 * kAudioFrameSamples);
    std::vector<uint8_t> raw(frame.size() * 2);
    for (;;) {
        if (StopSignalled())
            return false;
        const std::size_t got = std::fread(raw.data(), 1, raw.size(), in);
        const int readError = std::ferror(in) ? (errno ? errno : EIO) : 0;
        *read += static_cast<long long>(got);
        // Less than one whole sample in all: nothing to code, the caller says so.
        if (*read < kStereoSampleBytes && got < raw.size() && !std::ferror(in))
            return true;
        int values = static_cast<int>(got / 2);
        for (int i = 0; i < values; i++)
            frame[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
        if (got % 2)
            ToolSay("warning: the last byte of the input is half a value and was left over");
        // A left channel without its right one: the sample ends in silence.
        if (values % 2) {
            ToolSay("warning: the last sample of the input has its left channel only: its right one is silence");
            frame[values++] = 0;
        }
        if (values > 0 && AudioEncFrame(frame.data(), values) == 0) {
            if (!out.failed)
                ToolFailUnlessSaid("the encoder refused the input");
            return false;
        }
        if (readError) {
            ToolFail(CannotReadText(name, readError));
            return false;
        }
        if (got < raw.size())
            break;
    }
    if (!AudioEncFlush())
        return false;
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
    int kbps = 0, psy = settings.psychoModel;
    bool overwrite = false, mono = false, crc = false;
    const ToolCommand command{
        "mpa_encode",
        "",
        0,
        0,
        "Encodes s16le stereo PCM into an MPEG-1 audio layer II stream.",
        {
            {"--pcm", "FILE", "the s16le stereo samples (\"-\": standard input)", PathValue(&pcmPath)},
            {"--rate", "32000|44100|48000", "the sampling rate",
             IntChoiceValue(&settings.samplingRate, {32000, 44100, 48000})},
            {"--bitrate", "KBITS",
             "the bit rate, one of layer II's: 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384",
             IntChoiceValue(&kbps, LayerTwoBitrates())},
            {"--out", "FILE", "the stream (\"-\": standard output)", PathValue(&outPath)},
            {"--mono", "", "code one channel, the mix of both", SwitchValue(&mono)},
            {"--psy", "1|2", "the psychoacoustic model", IntValue(&psy, 1, 2)},
            {"--crc", "", "protect the frames with a CRC", SwitchValue(&crc)},
            {"--overwrite", "", "replace an existing output file", SwitchValue(&overwrite)},
        }};
    std::vector<std::string> operands;
    if (const int status = ParseToolCommand(command, argc, argv, &operands); status >= 0)
        return status;
    if (!pcmPath)
        return ToolUsageError(command, "missing --pcm FILE");
    if (!*pcmPath)
        return ToolUsageError(command, "an empty --pcm names no file");
    if (!outPath)
        return ToolUsageError(command, "missing --out FILE");
    if (!kbps)
        return ToolUsageError(command, "missing --bitrate KBITS");
    settings.psychoModel = psy;
    if (mono)
        settings.mode = kAudioModeMono;
    if (crc)
        settings.errorProtection = 1;
    settings.bitrateIndex = BitrateIndex(kbps);
    // Layer II takes some rates for one channel only, some for two only.
    if (!AudioBitrateAllowed(settings.bitrateIndex, settings.mode)) {
        std::string rates;
        for (int i = 1; i <= 14; i++)
            if (AudioBitrateAllowed(i, settings.mode))
                rates += (rates.empty() ? "" : ", ") + std::to_string(AudioBitrateKbps(i));
        return ToolUsageError(command, "--bitrate " + std::to_string(kbps) + " is not one of layer II's for " +
                                           (mono ? "one channel (--mono)" : "two channels") + ": " + rates);
    }

    ToolHost host(IDNO);
    const std::string input = SourcePath(pcmPath);
    ToolOutput file(outPath, {input}, overwrite);
    if (!file.Allowed())
        return 1;
    std::FILE* in = std::fopen(input.c_str(), "rb");
    if (!in) {
        ToolFail(std::string("cannot open ") + pcmPath + ": " + std::strerror(errno));
        return 1;
    }
    const long long sizeAtOpen = RawInputSize(in);
    // Created before the coding starts: an output that cannot be written is refused at once.
    if (!file.Open()) {
        std::fclose(in);
        return 1;
    }
    long long read = 0;
    StreamFile out;
    out.file = &file;
    AudioEncOutput output;
    output.queue = WriteUnit;
    output.user = &out;
    const auto start = std::chrono::steady_clock::now();
    bool ok = AudioEncInit(settings, output) && EncodeFile(in, pcmPath, out, &read);
    AudioEncFinish();
    BitWriterFree(AudioEncBitWriter());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(in);
    if (StopSignalled())
        return StoppedBySignal("mpa_encode");
    // An input without a whole sample is nothing to code: no stream is made of it.
    if (ok && read < kStereoSampleBytes) {
        std::string why = " holds no sample: there is nothing to encode";
        if (read == 0 && sizeAtOpen > 0)
            why = " was cut to nothing before it was read";
        else if (read > 0)
            why = " holds " + std::to_string(read) + (read == 1 ? " byte" : " bytes") +
                  ", less than one whole sample (4 bytes of s16le stereo): there is nothing to encode";
        ToolFail(std::string(pcmPath) + why);
        return 1;
    }
    ok = ok && !out.failed && file.Close();
    if (!ok)
        return 1;
    std::fprintf(file.Stdout() ? stderr : stdout, "frames=%lld bytes=%lld seconds=%.6f\n", out.frames, out.bytes,
                 seconds);
    if (const std::string shrunk = RawInputShrunkText(pcmPath, sizeAtOpen, read); !shrunk.empty()) {
        ToolFail(shrunk);
        return 3;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    return RunToolMain("mpa_encode", [&] { return Main(argc, argv); });
}
