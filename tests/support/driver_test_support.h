// Test doubles for the encode job: a frame source that makes synthetic
// pictures and a sine PCM at chosen sizes and rates, a conversion view that
// records what the job tells the window, and ffprobe/ffmpeg helpers.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/conversion_view.h"
#include "app/core/frame_source.h"
#include "app/core/opt_block.h"
#include "app/core/output_profiles.h"
#include "tests/support/fixtures.h"

// Picture content of the synthetic source.
enum class SyntheticPicture {
    kMoving,  // a smooth diagonal ramp that moves by 4 pixels a frame
    kIndex,   // the whole picture at a grey level that encodes the frame index
    kHalves,  // left half luma 60, right half 200; chroma 128
    kComb,    // even lines luma 40, odd lines 220 (two fields far apart)
    kNoise,   // new noise in every picture (large coded pictures)
};

// Luma level of frame n in kIndex pictures; IndexFromLevel gives n mod 28 back.
inline int IndexLevel(int n) { return 16 + (n % 28) * 8; }
inline int IndexFromLevel(double level) { return static_cast<int>(std::lround((level - 16) / 8.0)); }

class SyntheticFrameSource : public FrameSource {
public:
    SyntheticFrameSource(int width, int height, int rateNum, int rateDen, int frames, int pcmRate = 48000,
                         int pcmChannels = 2, double toneHz = 1000)
        : width_(width),
          height_(height),
          rate_num_(rateNum),
          rate_den_(rateDen),
          frames_(frames),
          pcm_rate_(pcmRate),
          pcm_channels_(pcmChannels),
          tone_hz_(toneHz)
    {
        y_.resize(static_cast<size_t>(width) * height);
        u_.resize(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2));
        v_.resize(u_.size());
    }

    SyntheticPicture content = SyntheticPicture::kMoving;
    int reinit_calls = 0;
    int seeks = 0;
    bool open = true;
    bool writer_stop = false;
    std::vector<std::string> info;
    int64_t pcm_values_given = 0;
    int silent_frames = 0;  // the first frames come without PCM
    bool seeks_fail = false;

    int Reinit() override
    {
        ++reinit_calls;
        open = true;
        next_ = 0;
        return 1;
    }
    void SetStreamMode(EngineStreamMode) override {}
    int Seek(uint32_t sector) override
    {
        ++seeks;
        if (!open || seeks_fail)
            return 0;
        next_ = static_cast<int>(sector);  // a sector here is a frame number
        return 1;
    }
    void SetBuffered(bool) override {}
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        if (!open || next_ >= frames_) {
            open = false;
            return 0;
        }
        const int n = next_++;
        Draw(n);
        picture.plane[0] = y_.data();
        picture.plane[1] = u_.data();
        picture.plane[2] = v_.data();
        picture.width = width_;
        picture.height = height_;
        picture.chroma_format = 1;
        // Samples of frame n, whole numbers that add up exactly over the frames.
        const int64_t first = static_cast<int64_t>(n) * pcm_rate_ * rate_den_ / rate_num_;
        const int64_t end = static_cast<int64_t>(n + 1) * pcm_rate_ * rate_den_ / rate_num_;
        pcm_.resize(static_cast<size_t>(end - first) * pcm_channels_);
        for (int64_t i = first; i < end; ++i)
            for (int c = 0; c < pcm_channels_; ++c)
                pcm_[static_cast<size_t>((i - first) * pcm_channels_ + c)] = static_cast<int16_t>(
                    std::lround(8000 * std::sin(2 * M_PI * tone_hz_ * static_cast<double>(i) / pcm_rate_)));
        *pcm = pcm_.data();
        *pcmCount = n < silent_frames ? 0 : static_cast<int>(pcm_.size());
        pcm_values_given += *pcmCount;
        return 1;
    }
    int Width() override { return width_; }
    int Height() override { return height_; }
    int PcmRate() override { return pcm_rate_; }
    int PcmChannels() override { return pcm_channels_; }
    bool WriterStopSet() override { return writer_stop; }
    void LogInfo(const char* text) override { info.emplace_back(text); }

private:
    void Draw(int n)
    {
        const int cw = (width_ + 1) / 2;
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                uint8_t v = 128;
                switch (content) {
                case SyntheticPicture::kMoving:
                    v = static_cast<uint8_t>(16 + (x + y + 4 * n) % 200);
                    break;
                case SyntheticPicture::kIndex:
                    v = static_cast<uint8_t>(IndexLevel(n));
                    break;
                case SyntheticPicture::kHalves:
                    v = x < width_ / 2 ? 60 : 200;
                    break;
                case SyntheticPicture::kComb:
                    v = y % 2 ? 220 : 40;
                    break;
                case SyntheticPicture::kNoise:
                    noise_ ^= noise_ << 13;
                    noise_ ^= noise_ >> 17;
                    noise_ ^= noise_ << 5;
                    v = static_cast<uint8_t>(16 + noise_ % 220);
                    break;
                }
                y_[static_cast<size_t>(y) * width_ + x] = v;
            }
        for (size_t i = 0; i < u_.size(); ++i) {
            const int x = static_cast<int>(i % cw);
            u_[i] = content == SyntheticPicture::kMoving ? static_cast<uint8_t>(96 + (x + n) % 64) : 128;
            v_[i] = 128;
        }
    }

    int width_, height_, rate_num_, rate_den_, frames_, pcm_rate_, pcm_channels_;
    double tone_hz_;
    int next_ = 0;
    uint32_t noise_ = 2463534242u;
    std::vector<uint8_t> y_, u_, v_;
    std::vector<int16_t> pcm_;
};

class RecordingView : public ConversionView {
public:
    struct Message {
        std::string text, caption;
    };
    void ShowPreview(const PreviewPlanes& planes, const std::string& text) override
    {
        previews.push_back(text);
        preview_width = planes.width;
        last_preview = planes;
    }
    void SetProgress(int framesDone, int trackPosition) override
    {
        last_done = framesDone;
        last_track = trackPosition;
        ++progress_calls;
        if (on_progress)
            on_progress(framesDone);
    }
    void SetProgressMax(int totalFrames) override { progress_max = totalFrames; }
    void SetConvertState(int state, const std::string& text) override { states.push_back({state, text}); }
    int ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back({text, caption});
        return 1;
    }
    bool StopRequested() override { return stop_after > 0 && progress_calls >= stop_after; }

    std::vector<std::string> previews;
    int preview_width = 0;
    PreviewPlanes last_preview;
    int last_done = 0, last_track = 0, progress_calls = 0, progress_max = -1;
    std::vector<std::pair<int, std::string>> states;
    std::vector<Message> messages;
    int stop_after = 0;                               // stop once this many frames were reported
    std::function<void(int framesDone)> on_progress;  // after each progress report
};

// ffprobe's value of one entry ("stream=codec_name" with -select_streams).
inline std::string ProbeEntry(const std::string& file, const std::string& select, const std::string& entries)
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!select.empty()) {
        argv.push_back("-select_streams");
        argv.push_back(select);
    }
    argv.insert(argv.end(), {"-show_entries", entries, "-of", "default=nw=1:nk=1", file});
    std::string out;
    if (!RunTool(argv, &out))
        return "";
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// Every entry ffprobe shows for the file in one run (decoding all frames), by
// its flat name: "format.format_name", "video.codec_name", "audio.sample_rate"
// (first stream of each type), "video.nb_read_frames".
inline std::map<std::string, std::string> ProbeAll(const std::string& file)
{
    std::map<std::string, std::string> raw, out;
    std::string text;
    if (!RunTool({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                  "format=format_name:stream=codec_type,codec_name,width,height,r_frame_rate,sample_rate,channels,"
                  "nb_read_frames,duration",
                  "-of", "flat", file},
                 &text))
        return out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        raw[line.substr(0, eq)] = value;
    }
    out["format.format_name"] = raw["format.format_name"];
    for (int i = 0; raw.count("streams.stream." + std::to_string(i) + ".codec_type"); ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        const std::string type = raw[prefix + "codec_type"];
        if (out.count(type + ".codec_name"))
            continue;
        for (const auto& [key, value] : raw)
            if (key.rfind(prefix, 0) == 0)
                out[type + "." + key.substr(prefix.size())] = value;
    }
    return out;
}

// ffmpeg's luma of one picture of a file, scaled to w x h ("" when it fails).
inline std::string FfmpegLuma(const std::string& file, int frame, int w, int h)
{
    std::string luma;
    const std::string filter = "select=eq(n\\," + std::to_string(frame) + "),scale=" + std::to_string(w) + ":" +
                               std::to_string(h) + ",format=yuv420p,extractplanes=y";
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                  "gray", "-"},
                 &luma))
        return {};
    return luma;
}

// Decodes the luma plane of every picture of the first video stream (w x h bytes each).
inline std::vector<uint8_t> DecodeGrey(const std::string& file)
{
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v:0", "-vf", "extractplanes=y", "-f", "rawvideo",
                  "-pix_fmt", "gray", "-"},
                 &out))
        return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

// Decodes the first audio stream to mono 16-bit PCM at its own rate.
inline std::vector<int16_t> DecodeMonoPcm(const std::string& file)
{
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-f", "s16le", "-ac", "1", "-"}, &out))
        return {};
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

// The demuxer that reads what a muxer writes.
inline std::string ProfileDemuxer(const char* muxer)
{
    static const std::pair<const char*, const char*> map[] = {
        {"mp4", "mov"},  {"psp", "mov"},   {"ipod", "mov"}, {"3gp", "mov"},  {"3g2", "mov"},
        {"mov", "mov"},  {"mpeg", "mpeg"}, {"vcd", "mpeg"}, {"vob", "mpeg"}, {"svcd", "mpeg"},
        {"dvd", "mpeg"}, {"avi", "avi"},   {"asf", "asf"},  {"rm", "rm"},    {"mp3", "mp3"},
        {"mp2", "mp3"},  {"ac3", "ac3"},   {"ogg", "ogg"},  {"wav", "wav"},
    };
    for (const auto& [m, d] : map)
        if (std::strcmp(m, muxer) == 0)
            return d;
    return muxer;
}

// Checks a converted file against the record of its profile with ffprobe and
// ffmpeg: container, codecs, picture size (the source's when the profile sets
// none), frame rate, sample rate; `seconds` of pictures within one frame and
// of decoded audio within `audioSlack` seconds.
inline void ExpectProfileOutput(const std::string& file, const OPT_BLOCK& record, int sourceWidth, int sourceHeight,
                                double seconds, double audioSlack)
{
    const std::string muxer = record.file_oformat ? record.file_oformat->name : "";
    std::map<std::string, std::string> probe = ProbeAll(file);
    const std::string format = probe["format.format_name"];
    EXPECT_NE(format.find(ProfileDemuxer(muxer.c_str())), std::string::npos) << format << " for " << muxer;
    EXPECT_EQ(probe["audio.codec_name"], avcodec_get_name(static_cast<AVCodecID>(record.audio_codec_id)));
    const int sampleRate = std::atoi(probe["audio.sample_rate"].c_str());
    EXPECT_EQ(sampleRate, record.audio_sample_rate);
    const std::vector<int16_t> pcm = DecodeMonoPcm(file);
    if (sampleRate > 0) {
        EXPECT_NEAR(pcm.size() / static_cast<double>(sampleRate), seconds, audioSlack);
    }

    if (record.video_disable) {
        EXPECT_EQ(probe.count("video.codec_name"), 0u);
        return;
    }
    EXPECT_EQ(probe["video.codec_name"], avcodec_get_name(static_cast<AVCodecID>(record.video_codec_id)));
    EXPECT_EQ(std::atoi(probe["video.width"].c_str()), record.frame_width ? record.frame_width : sourceWidth);
    EXPECT_EQ(std::atoi(probe["video.height"].c_str()), record.frame_height ? record.frame_height : sourceHeight);
    const double rate = static_cast<double>(record.frame_rate) / record.frame_rate_base;
    int num = 0, den = 1;
    EXPECT_EQ(std::sscanf(probe["video.r_frame_rate"].c_str(), "%d/%d", &num, &den), 2) << probe["video.r_frame_rate"];
    if (den > 0) {
        EXPECT_NEAR(static_cast<double>(num) / den, rate, 0.01);
    }
    EXPECT_NEAR(std::atoi(probe["video.nb_read_frames"].c_str()), rate * seconds, 1.0);
}

// The bytes of a file ("" when it cannot be read).
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Test names of a table over the output profiles: "3_MPEG_1_Video_Format".
inline std::string ProfileTestName(const ::testing::TestParamInfo<int>& param)
{
    std::string name;
    for (const char* p = OutputProfileTable[param.param].name; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return std::to_string(param.param) + "_" + name;
}
