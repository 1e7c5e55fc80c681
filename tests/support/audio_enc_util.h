// Helpers of the layer II encoder tests: test signals, coding through the
// library as the multiplexer would take the units, the decoders that serve
// as oracles (ffmpeg, mpg123) and SNR per block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "mpegenc/audio/audio_enc.h"
#include "tests/support/recording_host.h"
#include "tests/support/tool_capture.h"

namespace audiotest {

using Pcm = std::vector<int16_t>;  // interleaved stereo unless said otherwise

inline int16_t Clip(double v) { return static_cast<int16_t>(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v)))); }

// Stereo signal from one function per channel of time in seconds.
template <typename Fn> Pcm Stereo(int rate, double seconds, Fn left, Fn right)
{
    const int n = static_cast<int>(rate * seconds);
    Pcm pcm(2 * n);
    for (int i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / rate;
        pcm[2 * i] = Clip(32768.0 * left(t));
        pcm[2 * i + 1] = Clip(32768.0 * right(t));
    }
    return pcm;
}

inline Pcm Tone(int rate, double seconds, double hz, double amplitude)
{
    auto f = [=](double t) { return amplitude * std::sin(2.0 * M_PI * hz * t); };
    return Stereo(rate, seconds, f, f);
}

// Music-like: chords of harmonic notes with attack, decay and vibrato that
// change every quarter second, a plucked bass, noise-like hits on the beat
// and a quiet noise floor; left and right differ in their mix.
inline Pcm MusicLike(int rate, double seconds, unsigned seed)
{
    std::mt19937 rng(seed);
    const int n = static_cast<int>(rate * seconds);
    Pcm pcm(2 * n);
    const double scale[] = {220.0, 246.9, 261.6, 293.7, 329.6, 349.2, 392.0, 440.0};
    std::uniform_int_distribution<int> pick(0, 7);
    std::normal_distribution<double> noise(0.0, 1.0);
    double chord[3] = {};
    double bass = 0.0;
    double lowpassL = 0.0, lowpassR = 0.0;
    const int step = rate / 4;
    for (int i = 0; i < n; i++) {
        if (i % step == 0) {
            for (double& f : chord)
                f = scale[pick(rng)] * (1 << (pick(rng) % 3));
            bass = scale[pick(rng)] / 4.0;
        }
        const double t = static_cast<double>(i) / rate;
        const double local = static_cast<double>(i % step) / rate;
        const double envelope = std::fmin(1.0, local * 80.0) * std::exp(-local * 3.0);
        double left = 0.0, right = 0.0;
        for (int c = 0; c < 3; c++)
            for (int h = 1; h <= 6; h++) {
                const double v =
                    std::sin(2.0 * M_PI * chord[c] * h * t + 0.003 * h * std::sin(2.0 * M_PI * 5.0 * t) * chord[c]) / h;
                left += v * (c == 0 ? 0.09 : 0.05);
                right += v * (c == 2 ? 0.09 : 0.05);
            }
        const double b = 0.2 * std::sin(2.0 * M_PI * bass * t) * std::exp(-local * 6.0);
        const double hit = (i % (2 * step)) < rate / 40 ? std::exp(-local * 60.0) : 0.0;
        lowpassL = 0.7 * lowpassL + 0.3 * noise(rng);
        lowpassR = 0.7 * lowpassR + 0.3 * noise(rng);
        left = envelope * left + b + 0.15 * hit * noise(rng) + 0.004 * lowpassL;
        right = envelope * right + b + 0.12 * hit * noise(rng) + 0.004 * lowpassR;
        pcm[2 * i] = Clip(32768.0 * left);
        pcm[2 * i + 1] = Clip(32768.0 * right);
    }
    return pcm;
}

// What a stream coded through the library gave: the bytes as the
// multiplexer would take them, unit by unit.
struct Coded {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::vector<AudioUnit> units;
    std::vector<int> takeShortfalls;  // units whose bytes were not all there
};

inline int TakeUnit(void* user, const AudioUnit& unit)
{
    auto* coded = static_cast<Coded*>(user);
    coded->units.push_back(unit);
    const std::size_t at = coded->bytes.size();
    coded->bytes.resize(at + unit.length);
    const int got = BitWriterTake(AudioEncBitWriter(), coded->bytes.data() + at, static_cast<int>(unit.length));
    if (got != static_cast<int>(unit.length))
        coded->takeShortfalls.push_back(static_cast<int>(coded->units.size()) - 1);
    coded->bytes.resize(at + got);
    return 1;
}

inline AudioEncSettings Settings(int rate, int kbps, bool mono = false, int psy = 2, bool crc = false)
{
    AudioEncSettings s;
    s.samplingRate = rate;
    for (int i = 1; i <= 14; i++)
        if (AudioBitrateKbps(i) == kbps)
            s.bitrateIndex = i;
    s.mode = mono ? kAudioModeMono : kAudioModeStereo;
    s.psychoModel = psy;
    s.errorProtection = crc ? 1 : 0;
    return s;
}

// Codes stereo PCM frame by frame (the last frame short), then flushes.
inline Coded Encode(const Pcm& pcm, const AudioEncSettings& settings, int64_t startTicks = 0)
{
    Coded coded;
    AudioEncOutput out;
    out.queue = TakeUnit;
    out.user = &coded;
    out.startTicks = startTicks;
    if (!AudioEncInit(settings, out))
        return coded;
    bool ok = true;
    for (std::size_t at = 0; ok && at < pcm.size(); at += 2 * kAudioFrameSamples) {
        const int values = static_cast<int>(std::min<std::size_t>(2 * kAudioFrameSamples, pcm.size() - at));
        ok = AudioEncFrame(pcm.data() + at, values) == values;
    }
    ok = ok && AudioEncFlush() == 1;
    AudioEncFinish();
    BitWriterFree(AudioEncBitWriter());
    coded.ok = ok;
    return coded;
}

// Frames a stream of n input sample pairs must have: every input sample
// leaves the filter bank (its delay) inside the stream.
inline int64_t ExpectedFrames(int64_t pairs)
{
    return pairs == 0 ? 0 : (pairs + kAudioCodecDelay + kAudioFrameSamples - 1) / kAudioFrameSamples;
}

inline void WriteFile(const std::string& path, const void* data, std::size_t bytes)
{
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

inline Pcm ReadPcm(const std::string& path)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamsize bytes = file ? static_cast<std::streamsize>(file.tellg()) : 0;
    std::vector<uint8_t> raw(static_cast<std::size_t>(bytes));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(raw.data()), bytes);
    Pcm pcm(raw.size() / 2);
    for (std::size_t i = 0; i < pcm.size(); i++)
        pcm[i] = static_cast<int16_t>(raw[2 * i] | raw[2 * i + 1] << 8);
    return pcm;
}

// The input as a decoder of a single-channel stream gives it back.
inline Pcm MonoMix(const Pcm& stereo)
{
    Pcm mono(stereo.size() / 2);
    for (std::size_t i = 0; i < mono.size(); i++)
        mono[i] = Clip(0.5 * (stereo[2 * i] + stereo[2 * i + 1]));
    return mono;
}

// SNR in dB of decoded against reference per block of `block` frames of
// `channels` values, the decoded signal `delay` sample frames late.
inline std::vector<double> BlockSnr(const Pcm& reference, const Pcm& decoded, int channels, int delay, int block)
{
    std::vector<double> out;
    const std::size_t frames = reference.size() / channels;
    for (std::size_t start = 0; start + block <= frames; start += block) {
        double signal = 0.0, error = 0.0;
        for (std::size_t i = start; i < start + block; i++)
            for (int c = 0; c < channels; c++) {
                const std::size_t j = (i + delay) * channels + c;
                const double x = reference[i * channels + c];
                const double y = j < decoded.size() ? decoded[j] : 0.0;
                signal += x * x;
                error += (x - y) * (x - y);
            }
        out.push_back(error > 0.0 ? 10.0 * std::log10(signal / error) : 200.0);
    }
    return out;
}

// Decodes with ffmpeg to s16le in the stream's own channel count; false
// when ffmpeg failed or reported anything.
inline ::testing::AssertionResult FfmpegDecode(const std::string& stream, const std::string& raw, Pcm* pcm)
{
    std::string errors;
    const bool ran = RunToolCapture(
        {"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-i", stream, "-f", "s16le", raw}, "", &errors);
    if (!ran || !errors.empty())
        return ::testing::AssertionFailure() << "ffmpeg on " << stream << ": " << errors;
    *pcm = ReadPcm(raw);
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Mpg123Decode(const std::string& stream, const std::string& raw, Pcm* pcm)
{
    std::string errors;
    const bool ran = RunToolCapture({"mpg123", "-q", "-s", stream}, raw, &errors);
    if (!ran || !errors.empty())
        return ::testing::AssertionFailure() << "mpg123 on " << stream << ": " << errors;
    *pcm = ReadPcm(raw);
    return ::testing::AssertionSuccess();
}

// A test with a temporary folder for streams and decoded PCM, and a host
// that records the encoder's messages.
class AudioOracle : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = MakeTempFolder("kestomar-aenc");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { RemoveTempFolder(folder_); }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // Writes a coded stream and returns its path.
    std::string Store(const std::string& name, const Coded& coded)
    {
        const std::string path = Path(name);
        WriteFile(path, coded.bytes.data(), coded.bytes.size());
        return path;
    }

    std::string folder_;
    RecordingHost host_;
};

// ffprobe's view of a stream: "key=value" lines of the first audio stream.
inline std::string Probe(const std::string& path)
{
    std::string errors;
    const std::string text = path + ".probe";
    if (!RunToolCapture({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                         "stream=codec_name,sample_rate,channels,bit_rate", "-of", "default=nw=1", path},
                        text, &errors))
        return "ffprobe failed: " + errors;
    std::ifstream in(text);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline double MinOf(const std::vector<double>& v) { return v.empty() ? -1e9 : *std::min_element(v.begin(), v.end()); }

}  // namespace audiotest
