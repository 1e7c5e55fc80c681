// The WAV file beside the AVI: a 44-byte RIFF header and the 16-bit stereo
// PCM as it was handed in (see avi_writer.h).
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     data bytes + 36 (0 until the file is complete)
//   8       4     "WAVE"
//   12      4     "fmt "
//   16      4     16, the size of the format chunk
//   20      2     1, PCM
//   22      2     2 channels
//   24      4     sampling rate
//   28      4     bytes per second (rate x 4)
//   32      2     4, the bytes of one stereo sample
//   34      2     16 bits per sample
//   36      4     "data"
//   40      4     data bytes (0 until the file is complete)
//
// The sizes are 32-bit: the writer ends a part before the data would pass
// kAviWavDataLimit.
#include <bit>
#include <cerrno>
#include <cstring>

#include "engine/common/lang_ids.h"
#include "mpegenc/avi/avi_writer_state.h"

namespace {

constexpr int kHeaderBytes = 44;
constexpr uint32_t kFormatChunkBytes = 16;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kChannels = 2;
constexpr uint16_t kBlockAlign = 4;
constexpr uint16_t kBitsPerSample = 16;

void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, static_cast<uint16_t>(v));
    Put16(p + 2, static_cast<uint16_t>(v >> 16));
}

void MakeHeader(uint8_t header[kHeaderBytes], uint32_t rate, uint32_t dataBytes, bool complete)
{
    std::memcpy(header, "RIFF", 4);
    Put32(header + 4, complete ? dataBytes + 36 : 0);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, kFormatChunkBytes);
    Put16(header + 20, kFormatPcm);
    Put16(header + 22, kChannels);
    Put32(header + 24, rate);
    Put32(header + 28, rate * kBlockAlign);
    Put16(header + 32, kBlockAlign);
    Put16(header + 34, kBitsPerSample);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, complete ? dataBytes : 0);
}

bool WriteHeader(std::FILE* f, uint32_t rate, uint64_t dataBytes, bool complete)
{
    uint8_t header[kHeaderBytes];
    MakeHeader(header, rate, static_cast<uint32_t>(dataBytes), complete);
    return std::fwrite(header, 1, sizeof header, f) == sizeof header;
}

}  // namespace

bool AviCreateWav(AviWriterState& s)
{
    AviWavFile& w = s.wav;
    std::string why;
    if (!w.pending.Create(s.wav_name, &why, &s.parts_at_start))
        return AviFail(s, "Cannot create the WAV file \"" + s.wav_name + "\".\n" + why);
    if (!w.pending.Leftovers().empty())
        HostLogWarning(w.pending.Leftovers().c_str());
    const auto open = [&w](const std::string& name) { return (w.file = std::fopen(name.c_str(), "wb")) != nullptr; };
    w.data_bytes = 0;
    if (!w.pending.Open(open, &why))
        return AviFail(s, "Cannot create the WAV file \"" + s.wav_name + "\"." + (why.empty() ? "" : "\n") + why);
    if (!WriteHeader(w.file, static_cast<uint32_t>(s.sample_rate), 0, false))
        return AviFail(s, "Cannot create the WAV file \"" + s.wav_name + "\".");
    return true;
}

bool AviWriteWav(AviWriterState& s, const int16_t* pcm, int values)
{
    // The samples are stored as they are in memory: little-endian on every
    // machine this program builds for.
    static_assert(std::endian::native == std::endian::little);
    AviWavFile& w = s.wav;
    const size_t bytes = static_cast<size_t>(values) * 2;
    if (bytes && std::fwrite(pcm, 1, bytes, w.file) != bytes) {
        s.write_error = AVERROR(errno ? errno : EIO);
        return AviFailLang(s, kLangAudioWriteFailed, AviWriteFailure(s, s.wav_name));
    }
    w.data_bytes += bytes;
    s.audio_bytes += bytes;
    return true;
}

bool AviFinishWav(AviWriterState& s)
{
    AviWavFile& w = s.wav;
    const bool sized = std::fseek(w.file, 0, SEEK_SET) == 0 &&
                       WriteHeader(w.file, static_cast<uint32_t>(s.sample_rate), w.data_bytes, true);
    const bool flushed = std::fflush(w.file) == 0 && !std::ferror(w.file);
    const int flushError = errno;
    const bool closed = std::fclose(w.file) == 0;
    w.file = nullptr;
    if (!sized || !flushed || !closed) {
        const int error = !flushed ? flushError : errno;
        s.write_error = AVERROR(error ? error : EIO);
        return AviFailLang(s, kLangAudioWriteFailed, AviWriteFailure(s, s.wav_name));
    }
    return true;
}

void AviReleaseWav(AviWavFile& w)
{
    if (w.file)
        std::fclose(w.file);
    w.file = nullptr;
    w.pending.Discard();
    w.data_bytes = 0;
}
