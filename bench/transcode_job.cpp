// Runs one encode job headlessly and prints "frames=N seconds=T code=C"
// (T: processor seconds of the job, C: the job's error code, 0 on success).
//
//   transcode_job SOURCE --profile NAME --out FILE [--from SECONDS --to SECONDS]
//                 --size WxH [--rate INDEX] [--pcm FILE:RATE:CHANNELS]
//
// SOURCE is a raw planar YUV 4:2:0 file of pictures of --size; --rate is the
// frame-rate index of the input settings (2 = 25, 3 = 29.97); --pcm names raw
// interleaved 16-bit PCM that goes with the pictures. Reading a DVD title
// needs the engine's control functions, which this program does not link.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/output_profiles.h"
#include "app/transcode_job.h"

namespace {

// Serves pictures from a raw planar 4:2:0 file, each one width*height*3/2 bytes, together with the
// PCM samples that fall in that picture's time span. A "sector" in this source is a picture
// number.
class RawFileSource : public FrameSource {
public:
    // picture_ holds exactly one picture and is reused for every read; at 720x576 it is 622080
    // bytes.
    RawFileSource(FILE* video, int width, int height, AVRational rate, FILE* pcm, int pcmRate, int channels)
        : video_(video), pcm_file_(pcm), width_(width), height_(height), rate_(rate), pcm_rate_(pcmRate),
          channels_(channels), picture_(static_cast<size_t>(width) * height * 3 / 2)
    {
    }
    // Only the picture count that drives the PCM position goes back to 0; returns 1 as success.
    int Reinit() override
    {
        next_ = 0;
        return 1;
    }
    void SetStreamMode(int) override {}
    int Seek(uint32_t sector) override
    {
        next_ = sector;  // a sector here is a picture number
        // Returns 1 only when the seek succeeded; the byte offset is the picture number times the
        // picture size.
        return std::fseek(video_, static_cast<long>(next_ * picture_.size()), SEEK_SET) == 0;
    }
    void SetBuffered(int) override {}
    int NextFrame(SourcePicture& picture, const int16_t** pcm, int* pcmCount) override
    {
        // A short read, at end of file or on a partial last picture, ends the stream with 0.
        if (std::fread(picture_.data(), 1, picture_.size(), video_) != picture_.size())
            return 0;
        // Planes lie back to back: Y, then U and V of a quarter each; at 720x576, U starts at
        // 414720 and V at 518400.
        const size_t luma = static_cast<size_t>(width_) * height_;
        picture.plane[0] = picture_.data();
        picture.plane[1] = picture_.data() + luma;
        picture.plane[2] = picture_.data() + luma + luma / 4;
        picture.width = width_;
        picture.height = height_;
        // 1 matches the 4:2:0 layout of the planes above.
        picture.chroma_format = 1;
        *pcm = nullptr;
        *pcmCount = 0;
        if (pcm_file_) {
            // Both bounds come from the absolute picture number with integer division, so samples
            // never drift. At 48000 Hz and 30000/1001, picture 0 gets 1601 samples per channel and
            // picture 1 gets 1602.
            const int64_t first = next_ * pcm_rate_ * rate_.den / rate_.num;
            const int64_t end = (next_ + 1) * pcm_rate_ * rate_.den / rate_.num;
            samples_.resize(static_cast<size_t>(end - first) * channels_);
            // Each sample is 2 bytes per channel, so the byte offset is first*channels*2.
            std::fseek(pcm_file_, static_cast<long>(first * channels_ * 2), SEEK_SET);
            // got counts interleaved samples over all channels. It is fewer near the end of the
            // PCM file and 0 past it.
            const size_t got = std::fread(samples_.data(), 2, samples_.size(), pcm_file_);
            *pcm = samples_.data();
            *pcmCount = static_cast<int>(got);
        }
        // Advanced only after the PCM range is taken, so the next call reads the following span.
        ++next_;
        return 1;
    }
    int Width() override { return width_; }
    int Height() override { return height_; }
    int PcmRate() override { return pcm_rate_; }
    int PcmChannels() override { return channels_; }
    bool WriterStopSet() override { return false; }
    void LogInfo(const char* text) override { std::fprintf(stderr, "%s\n", text); }

private:
    FILE* video_;
    FILE* pcm_file_;
    int width_, height_;
    AVRational rate_;
    int pcm_rate_, channels_;
    // Number of the next picture to read; sets the PCM position.
    int64_t next_ = 0;
    // The plane pointers handed out point into this buffer, so they stay valid only until the next
    // NextFrame.
    std::vector<uint8_t> picture_;
    std::vector<int16_t> samples_;
};

// View with no display. Messages go to stderr and every prompt is answered 1. The stop request is
// always false, so a job ends only on its own.
class QuietView : public ConversionView {
public:
    void ShowPreview(const PreviewPlanes&, const std::string&) override {}
    void SetProgress(int, int) override {}
    void SetProgressMax(int) override {}
    void SetConvertState(int, const std::string&) override {}
    int ShowMessage(const std::string& text, const std::string& caption) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return 1;
    }
    bool StopRequested() override { return false; }
};

// User plus system CPU time of the process; for example, 1 s 500000 us plus 0 s 700000 us gives
// 2.2.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns 2, so callers can return it as the exit status.
int Usage()
{
    std::fprintf(stderr,
                 "usage: transcode_job SOURCE --profile NAME --out FILE --size WxH [--rate INDEX]\n"
                 "                     [--pcm FILE:RATE:CHANNELS] [--from SECONDS --to SECONDS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    std::string source = argv[1], profileName, out, pcmSpec;
    // rateIndex 2 is 25 pictures a second; a to of -1 means up to the end.
    int width = 0, height = 0, rateIndex = 2;
    double from = 0, to = -1;
    // Options are read in pairs: a last option with no value is ignored, and an unknown key ends
    // with a usage error. A --size that does not parse falls through to that usage error too.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--profile") profileName = value;
        else if (key == "--out") out = value;
        else if (key == "--size" && std::sscanf(value, "%dx%d", &width, &height) == 2) {}
        else if (key == "--rate") rateIndex = std::atoi(value);
        else if (key == "--pcm") pcmSpec = value;
        else if (key == "--from") from = std::atof(value);
        else if (key == "--to") to = std::atof(value);
        else return Usage();
    }
    const OutputProfile* profile = FindOutputProfile(profileName.c_str());
    if (!profile || out.empty() || width <= 0 || height <= 0 || width > 8192 || height > 8192)
        return Usage();
    FILE* video = std::fopen(source.c_str(), "rb");
    if (!video) {
        std::fprintf(stderr, "cannot open %s\n", source.c_str());
        return 1;
    }
    FILE* pcm = nullptr;
    // These defaults are overwritten by the parse; both numbers must be present or the result is a
    // usage error.
    int pcmRate = 48000, channels = 2;
    if (!pcmSpec.empty()) {
        // The file name ends at the first colon.
        const size_t colon = pcmSpec.find(':');
        if (colon == std::string::npos || std::sscanf(pcmSpec.c_str() + colon + 1, "%d:%d", &pcmRate, &channels) != 2 ||
            pcmRate <= 0 || channels < 1 || channels > 8)
            return Usage();
        pcm = std::fopen(pcmSpec.substr(0, colon).c_str(), "rb");
        if (!pcm) {
            std::fprintf(stderr, "cannot open %s\n", pcmSpec.c_str());
            return 1;
        }
    }
    std::fseek(video, 0, SEEK_END);
    // A trailing partial picture gives a fractional count; 62208000 bytes at 720x576 gives 100
    // pictures.
    const double pictures = static_cast<double>(std::ftell(video)) / (static_cast<double>(width) * height * 3 / 2);
    std::fseek(video, 0, SEEK_SET);
    const AVRational rate = JobFrameRate(rateIndex);
    const double length = pictures * rate.den / rate.num;
    // Only to is clamped to the length; from is used as given.
    if (to < 0 || to > length)
        to = length;

    RawFileSource frames(video, width, height, rate, pcm, pcmRate, channels);
    QuietView view;
    _OPT_BLOCK record;
    InitOptBlock(record);
    // The profile is applied before the output file is set, so the profile cannot override it.
    RunProfileApply(*profile, &record);
    record.output_file = out;
    EncodeJob job;
    job.record = &record;
    job.source = &frames;
    job.view = &view;
    job.frame_rate_index = rateIndex;
    job.title_seconds = length;
    job.input_files = {source};
    // A single range whose first frame is derived from from at the chosen rate.
    job.ranges = {ClipRange{static_cast<uint32_t>(SecondsToFrames(from, rateIndex)), from, to}};
    // CPU time is measured around RunEncodeJob only.
    const double start = CpuSeconds();
    const EncodeJobResult result = RunEncodeJob(job);
    std::printf("frames=%d seconds=%.3f code=%d\n", result.frames, CpuSeconds() - start, result.code);
    std::fclose(video);
    if (pcm)
        std::fclose(pcm);
    // Any nonzero job code gives exit status 1.
    return result.code ? 1 : 0;
}
