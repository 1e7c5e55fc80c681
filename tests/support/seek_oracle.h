// What ffmpeg shows at a time of a title, for the tests of seeking by time:
// every picture of a stretch of a file with one run of time stamps (luma
// planes, in the order shown), the picture best matching one of ours among the
// neighbours of the one expected, and where a PCM start lies in ffmpeg's
// `-ss` output of the same stretch.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/picture_compare.h"
#include "tests/support/fixtures.h"

// A stretch of a file whose time stamps run on without a break (a DVD VOB
// with one VOB id, a stream file): decoded by ffmpeg from its byte offset.
struct OracleStretch {
    std::string file;
    int64_t offset = 0;      // bytes skipped before the stretch
    double title_start = 0;  // title seconds of its first picture
    double rate = 25;        // pictures per second
    int width = 0, height = 0;
    std::vector<uint8_t> luma;  // every picture's luma plane, in the order shown
    double video_start = 0;     // ffprobe's start time of its video stream
    double format_start = 0;    // ffprobe's start time of the whole stretch, which ffmpeg -ss counts from

    int Pictures() const { return width * height > 0 ? static_cast<int>(luma.size() / (width * height)) : 0; }
    const uint8_t* Picture(int n) const { return luma.data() + static_cast<size_t>(n) * width * height; }
    // The picture shown at `seconds` of the title (the one whose time is the
    // last at or before it).
    int IndexAt(double seconds) const { return static_cast<int>(std::floor((seconds - title_start) * rate + 1e-6)); }
};

inline double ProbeSeconds(const std::vector<std::string>& argv)
{
    std::string out;
    return RunTool(argv, &out) ? std::atof(out.c_str()) : 0.0;
}

// Decodes the stretch of `file` from byte `offset` (-vsync passthrough: every
// picture once; the luma plane as it is, width x height) and probes its start
// times.
inline bool DecodeStretch(OracleStretch* s)
{
    const std::string skip = std::to_string(s->offset);
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-skip_initial_bytes", skip, "-i", s->file, "-map", "0:v:0", "-vsync",
                  "passthrough", "-vf", "extractplanes=y", "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                 &out))
        return false;
    s->luma.assign(out.begin(), out.end());
    s->video_start = ProbeSeconds({"ffprobe", "-v", "error", "-skip_initial_bytes", skip, "-select_streams", "v:0",
                                   "-show_entries", "stream=start_time", "-of", "default=nw=1:nk=1", s->file});
    s->format_start = ProbeSeconds({"ffprobe", "-v", "error", "-skip_initial_bytes", skip, "-show_entries",
                                    "format=start_time", "-of", "default=nw=1:nk=1", s->file});
    return s->Pictures() > 0;
}

struct PictureMatch {
    int index = -1;
    double psnr = 0;
};
// The picture of the stretch among `expected` +/- `spread` that is most like `luma`.
inline PictureMatch BestMatch(const OracleStretch& s, const uint8_t* luma, int expected, int spread = 3)
{
    PictureMatch best;
    const size_t plane = static_cast<size_t>(s.width) * s.height;
    for (int n = std::max(expected - spread, 0); n <= std::min(expected + spread, s.Pictures() - 1); ++n) {
        const double psnr = PlanePsnr(luma, s.Picture(n), plane);
        if (psnr > best.psnr)
            best = {n, psnr};
    }
    return best;
}

// ffmpeg's decoding of the stretch's first audio stream from `seconds` of the
// title on (-ss, counted as ffmpeg counts it from the stretch's start),
// `length` seconds of mono 16-bit PCM at `rate`.
inline std::vector<int16_t> FfmpegAudioFrom(const OracleStretch& s, double seconds, double length, int rate)
{
    const double at = s.video_start - s.format_start + (seconds - s.title_start);
    std::string out;
    char ss[32], t[32];
    std::snprintf(ss, sizeof ss, "%.6f", std::max(at, 0.0));
    std::snprintf(t, sizeof t, "%.6f", length);
    if (!RunTool({"ffmpeg",
                  "-v",
                  "error",
                  "-skip_initial_bytes",
                  std::to_string(s.offset),
                  "-ss",
                  ss,
                  "-i",
                  s.file,
                  "-map",
                  "0:a:0",
                  "-t",
                  t,
                  "-ac",
                  "1",
                  "-ar",
                  std::to_string(rate),
                  "-f",
                  "s16le",
                  "-"},
                 &out))
        return {};
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

// The shift (in samples) at which `ours` best matches `reference`: ours[i]
// lines up with reference[i + shift], shift in [0, maxShift]; -1 when either
// is too short.
inline int AudioShift(const std::vector<int16_t>& ours, const std::vector<int16_t>& reference, int length, int maxShift)
{
    if (static_cast<int>(ours.size()) < length || static_cast<int>(reference.size()) < length + maxShift)
        return -1;
    int best = -1;
    double bestScore = -2;
    for (int shift = 0; shift <= maxShift; ++shift) {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < length; ++i) {
            const double x = ours[i], y = reference[i + shift];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const double score = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = shift;
        }
    }
    return best;
}
