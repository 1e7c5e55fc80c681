// What ffmpeg shows at a time of a title, for the tests of seeking by time:
// the pictures of a stretch of a file with one run of time stamps (luma
// planes, in the order shown: all of them, or those a test wants), the
// picture best matching one of ours among the neighbours of the one expected,
// when each picture is shown (by ffprobe's repeat_pict, for film coded with
// soft pulldown), where a PCM start lies in ffmpeg's `-ss` output of the same
// stretch, and lsdvd's chapter lengths.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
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
    double lead = 0;         // seconds before it at which its cells start (pictures that cannot be decoded there)
    double rate = 25;        // pictures per second
    int width = 0, height = 0;
    // The pictures (by their index in the order shown) to keep; all when empty.
    std::vector<int> wanted;
    std::vector<uint8_t> luma;  // the luma plane of every picture kept, in the order shown
    double video_start = 0;     // ffprobe's start time of its video stream
    double format_start = 0;    // ffprobe's start time of the whole stretch, which ffmpeg -ss counts from
    // When each picture is shown, seconds from the first (ProbePictureTimes);
    // empty: one picture every 1/rate.
    std::vector<double> times;

    int Pictures() const { return width * height > 0 ? static_cast<int>(luma.size() / (width * height)) : 0; }
    // Picture n's luma plane; null when it was not kept.
    const uint8_t* Picture(int n) const
    {
        int k = n;
        if (!wanted.empty()) {
            const auto at = std::lower_bound(wanted.begin(), wanted.end(), n);
            k = at != wanted.end() && *at == n ? static_cast<int>(at - wanted.begin()) : -1;
        }
        return k >= 0 && k < Pictures() ? luma.data() + static_cast<size_t>(k) * width * height : nullptr;
    }
    // The picture shown at `seconds` of the title (the one whose time is the
    // last at or before it).
    int IndexAt(double seconds) const
    {
        if (times.empty())
            return static_cast<int>(std::floor((seconds - title_start) * rate + 1e-6));
        const auto after = std::upper_bound(times.begin(), times.end(), seconds - title_start + 1e-6);
        return static_cast<int>(after - times.begin()) - 1;
    }
    // Seconds of the title at which picture n is shown.
    double TimeOf(int n) const
    {
        return title_start + (times.empty() || n < 0 || n >= static_cast<int>(times.size()) ? n / rate : times[n]);
    }
};

inline double ProbeSeconds(const std::vector<std::string>& argv)
{
    std::string out;
    return RunTool(argv, &out) ? std::atof(out.c_str()) : 0.0;
}

// Decodes the stretch of `file` from byte `offset` (-vsync passthrough: every
// picture once, or those wanted, picked by ffmpeg's select filter from the
// whole decoding; the luma plane as it is, width x height) and probes its
// start times.
inline bool DecodeStretch(OracleStretch* s)
{
    const std::string skip = std::to_string(s->offset);
    std::sort(s->wanted.begin(), s->wanted.end());
    s->wanted.erase(std::unique(s->wanted.begin(), s->wanted.end()), s->wanted.end());
    s->wanted.erase(s->wanted.begin(), std::lower_bound(s->wanted.begin(), s->wanted.end(), 0));
    std::string filter = "extractplanes=y";
    if (!s->wanted.empty()) {
        std::string select;
        for (int n : s->wanted) {
            // Appends, not `"+" + std::string`: GCC 12 at -O3 warns falsely
            // (-Wrestrict, its bug 105329) on that form.
            if (!select.empty())
                select += '+';
            select.append("eq(n\\,").append(std::to_string(n)).append(")");
        }
        filter = "select=" + select + "," + filter;
    }
    std::string out;
    if (!RunTool({"ffmpeg", "-v", "error", "-skip_initial_bytes", skip, "-i", s->file, "-map", "0:v:0", "-vsync",
                  "passthrough", "-vf", filter, "-f", "rawvideo", "-pix_fmt", "gray", "-"},
                 &out))
        return false;
    s->luma.assign(out.begin(), out.end());
    // Pictures wanted past the stretch's last one were not there to keep.
    if (!s->wanted.empty() && s->Pictures() < static_cast<int>(s->wanted.size()))
        s->wanted.resize(static_cast<size_t>(s->Pictures()));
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
// The picture of the stretch among `expected` +/- `spread` that is most like
// `luma` (of those it kept).
inline PictureMatch BestMatch(const OracleStretch& s, const uint8_t* luma, int expected, int spread = 3)
{
    PictureMatch best;
    const size_t plane = static_cast<size_t>(s.width) * s.height;
    for (int n = std::max(expected - spread, 0); n <= expected + spread; ++n) {
        const uint8_t* picture = s.Picture(n);
        if (!picture)
            continue;
        const double psnr = PlanePsnr(luma, picture, plane);
        if (psnr > best.psnr)
            best = {n, psnr};
    }
    return best;
}

// When each picture of the stretch is shown, by ffprobe: a picture lasts two
// fields of `codedRate` (the sequence header's rate), and one more when it
// repeats its first field (repeat_pict, soft pulldown). Seconds from the
// first picture, in the order shown.
inline std::vector<double> ProbePictureTimes(const OracleStretch& s, double codedRate)
{
    std::string out;
    if (!RunTool({"ffprobe", "-v", "error", "-skip_initial_bytes", std::to_string(s.offset), "-select_streams", "v:0",
                  "-show_entries", "frame=repeat_pict", "-of", "default=nw=1:nk=1", s.file},
                 &out))
        return {};
    std::vector<double> times;
    double fields = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])))
            continue;
        times.push_back(fields / (2 * codedRate));
        fields += 2 + std::atoi(line.c_str());
    }
    return times;
}

// The chapter lengths lsdvd reports for a title of a DVD folder.
inline std::vector<double> LsdvdChapterSeconds(const std::string& dvd, int title)
{
    std::string text;
    if (!RunTool({"lsdvd", "-c", "-t", std::to_string(title), dvd}, &text))
        return {};
    // Lines "Chapter: 01, Length: 00:00:14.800, Start Cell: 01".
    std::vector<double> seconds;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t chapter = line.find("Chapter: "), length = line.find("Length: ");
        int hours = 0, minutes = 0;
        double rest = 0;
        if (chapter != std::string::npos && length != std::string::npos &&
            std::sscanf(line.c_str() + length, "Length: %d:%d:%lf", &hours, &minutes, &rest) == 3)
            seconds.push_back(hours * 3600 + minutes * 60 + rest);
    }
    return seconds;
}

// ffmpeg's decoding of the stretch's first audio stream from `seconds` of the
// title on (-ss, counted as ffmpeg counts it from the stretch's start),
// `length` seconds of mono 16-bit PCM at `rate`. `decodeFromStart`: the -ss
// of the output, after decoding from the start (for a stream whose clock
// starts again, which ffmpeg's timeline carries on but its seek does not).
inline std::vector<int16_t> FfmpegAudioFrom(const OracleStretch& s, double seconds, double length, int rate,
                                            bool decodeFromStart = false)
{
    const double at = s.video_start - s.format_start + (seconds - s.title_start);
    std::string out;
    char ss[32], t[32];
    std::snprintf(ss, sizeof ss, "%.6f", std::max(at, 0.0));
    std::snprintf(t, sizeof t, "%.6f", length);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-skip_initial_bytes", std::to_string(s.offset)};
    if (!decodeFromStart)
        argv.insert(argv.end(), {"-ss", ss});
    argv.insert(argv.end(), {"-i", s.file, "-map", "0:a:0"});
    if (decodeFromStart)
        argv.insert(argv.end(), {"-ss", ss});
    argv.insert(argv.end(), {"-t", t, "-ac", "1", "-ar", std::to_string(rate), "-f", "s16le", "-"});
    if (!RunTool(argv, &out))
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
    if (length <= 0 || maxShift < 0 || static_cast<int>(ours.size()) < length ||
        static_cast<int>(reference.size()) < length + maxShift)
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
