// Engine control end to end: the fixture DVDs and streams decoded through
// EngineOpen / EngineNextFrame and compared with ffmpeg's decoding of the same
// bytes (pictures by PSNR, PCM by SNR), the PCM per frame, the subtitle's place
// and time, seeking, scanning, the refusals at open and damaged inputs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/settings.h"
#include "engine/control/engine_control.h"
#include "engine/disc/ifo.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/input/vob_file_set.h"
#include "engine/output/frame_store.h"
#include "platform/keystore.h"
#include "tests/support/descriptors.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/signal_compare.h"
#include "tests/support/temp_folder.h"

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// This program's own folder for the files it makes (cut titles, ffmpeg's
// decodings): another tree's run of the same suite writes the same names.
std::string TempName(const std::string& name)
{
    static const TempFolder folder;
    return folder / name;
}

class EngineControlTest : public EngineFixture {};

// Settings for a title of a fixture DVD: pictures untouched (deinterlace 0).
InputSettings DvdSettings(const std::string& dvd, int title, int audio, int subtitle)
{
    InputSettings in;
    LoadInputSettings(&in);
    const std::string ifo = FixturePath(dvd + "/VIDEO_TS/VTS_01_0.IFO");
    EXPECT_NE(IfoOpen(ifo.c_str()), nullptr) << ifo;
    const std::vector<std::string> files = IfoTitleSetFiles(ifo);
    in.FileCount = static_cast<int>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        in.FileNames[i] = files[i];
    in.Pgc = title;
    in.AudioStream = static_cast<int8_t>(audio);
    in.SubpictureStream = static_cast<int8_t>(subtitle);
    const TitleTable& table = EngineTitleTable();
    if (title < static_cast<int>(table.Titles.size())) {
        const TitleInfo& t = table.Titles[static_cast<std::size_t>(title)];
        for (int n = 0; n < t.AudioCount; ++n)
            if (t.AudioStreams[static_cast<std::size_t>(n)] == audio)
                in.AudioStreamCoding = t.AudioCodings[static_cast<std::size_t>(n)];
    }
    in.Deinterlace = 0;
    in.FrameRate = dvd == "dvd_ntsc" ? 3 : 2;
    return in;
}

// Settings for stream files already scanned into the title table, in stream
// mode 1, pictures untouched (deinterlace 0).
InputSettings StreamSettings(const std::vector<std::string>& files, int coding, int subtitle)
{
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    InputSettings in;
    LoadInputSettings(&in);
    in.FileCount = static_cast<int>(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        in.FileNames[i] = files[i];
    in.Pgc = 0;
    in.AudioStream = 0;
    in.AudioStreamCoding = coding;
    in.SubpictureStream = static_cast<int8_t>(subtitle);
    in.Deinterlace = 0;
    return in;
}

struct Delivered {
    int width = 0, height = 0;
    std::vector<int> frameNumbers;  // stream picture of each output frame
    std::vector<int> pcmPerFrame;   // stereo samples with each frame
    std::vector<int16_t> pcm;       // all PCM, interleaved stereo
};

// Decodes to the end; `picture` sees each frame's planes with its index.
Delivered DecodeToEnd(const std::function<void(int, const QueuedFrame&, int, int)>& picture = {})
{
    Delivered d;
    QueuedFrame frame;
    const int16_t* pcm = nullptr;
    int count = 0;
    while (EngineNextFrame(&frame, &d.width, &d.height, &pcm, &count)) {
        if (picture)
            picture(static_cast<int>(d.frameNumbers.size()), frame, d.width, d.height);
        d.frameNumbers.push_back(frame.FrameNumber);
        d.pcmPerFrame.push_back(count / 2);
        if (count > 0)
            d.pcm.insert(d.pcm.end(), pcm, pcm + count);
    }
    return d;
}

// The title's cells copied out of VTS_01_1.VOB, for ffmpeg to decode.
std::string TitleVob(const std::string& dvd, int title)
{
    static std::map<std::string, std::string> made;
    const std::string key = dvd + std::to_string(title);
    if (made.count(key))
        return made[key];
    const std::string ifo = FixturePath(dvd + "/VIDEO_TS/VTS_01_0.IFO");
    EXPECT_NE(IfoOpen(ifo.c_str()), nullptr);
    const std::string vob = ReadAll(FixturePath(dvd + "/VIDEO_TS/VTS_01_1.VOB"));
    std::string out;
    for (const CellEntry& cell : EngineTitleTable().Titles.at(static_cast<std::size_t>(title)).Cells)
        out += vob.substr(std::size_t(cell.FirstSector) * 2048,
                          std::size_t(cell.LastSector - cell.FirstSector + 1) * 2048);
    const std::string path = TempName(key + ".vob");
    WriteAll(path, out);
    return made[key] = path;
}

// ffmpeg's pictures of a file (I420, every decoded picture in display order).
// Where ffmpeg's decoding of a fixture file goes: this test program's own
// temporary folder, never the shared fixture tree (other suites read and copy
// it while this one runs).
std::string DecodedName(const std::string& file, const std::string& suffix)
{
    std::string flat = file;
    for (char& c : flat)
        if (c == '/')
            c = '_';
    return TempName(flat + suffix);
}

std::string FfmpegPictures(const std::string& file)
{
    static std::map<std::string, std::string> made;
    if (made.count(file))
        return made[file];
    const std::string out = DecodedName(file, ".yuv");
    std::string ignored;
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                         "rawvideo", "-pix_fmt", "yuv420p", out},
                        &ignored));
    return made[file] = ReadAll(out);
}

// ffmpeg's decoding of one audio stream (by stream id), downmixed to stereo
// and resampled to `rate`.
std::vector<int16_t> FfmpegPcm(const std::string& file, const std::string& streamId, int rate)
{
    const std::string out = DecodedName(file, "." + streamId + "." + std::to_string(rate) + ".pcm");
    std::string ignored;
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-i", file, "-map", "0:i:" + streamId, "-ac", "2", "-ar",
                         std::to_string(rate), "-f", "s16le", out},
                        &ignored));
    const std::string bytes = ReadAll(out);
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// How closely the left channel follows one pure sine of `toneHz` with one
// amplitude and phase over the whole window (half a second off each end): the
// SNR of the worst 0.1 s block against the fitted sine. A dropped or doubled
// sample breaks the phase and shows; coding noise of the track sets the
// ceiling, so ours is held against ffmpeg's decoding of the same track. This
// is the check at 44.1 kHz, where our resampler and ffmpeg's sample the tone
// at different instants (the 147/160 grid starts elsewhere), so a sample by
// sample comparison would measure the grid offset, not the decoding.
double ToneFit(const std::vector<int16_t>& pcm, int rate, double toneHz)
{
    const long count = static_cast<long>(pcm.size() / 2) - rate;
    if (count < rate / 2)
        return -1;
    const long start = rate / 2;
    const double w = 2 * M_PI * toneHz / rate;
    // Least squares for a sin + b cos + c (the normal equations, 3x3).
    double m[3][4] = {};
    for (long i = 0; i < count; ++i) {
        const double basis[3] = {std::sin(w * i), std::cos(w * i), 1.0};
        const double y = pcm[std::size_t(2 * (start + i))];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += basis[r] * basis[c];
            m[r][3] += basis[r] * y;
        }
    }
    for (int col = 0; col < 3; ++col)
        for (int r = 0; r < 3; ++r) {
            if (r == col || m[col][col] == 0)
                continue;
            const double f = m[r][col] / m[col][col];
            for (int c = 0; c < 4; ++c)
                m[r][c] -= f * m[col][c];
        }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
    double worst = 99;
    const long block = rate / 10;
    for (long b0 = 0; b0 + block <= count; b0 += block) {
        double sig = 0, err = 0;
        for (long i = b0; i < b0 + block; ++i) {
            const double y = pcm[std::size_t(2 * (start + i))];
            const double e = y - a * std::sin(w * i) - b * std::cos(w * i) - c;
            sig += y * y, err += e * e;
        }
        if (err > 0)
            worst = std::min(worst, 10 * std::log10(sig / err));
    }
    return worst;
}

// Stereo samples due with output frame k: 1764 or 1920 at 25 frames per
// second; at other rates the running total round(k x rate / fps), halves down.
int SamplesDue(int k, int rate, int rateIndex)
{
    if (rateIndex == 2)
        return rate / 25;
    const double fps = EngineOutputFrameRate(rateIndex);
    auto total = [&](int n) { return static_cast<long>(std::ceil(n * double(rate) / fps - 0.5)); };
    return static_cast<int>(total(k + 1) - total(k));
}

struct TrackCase {
    int audio;
    const char* streamId;
    double toneHz;
};
constexpr TrackCase kTracks[] = {{0, "0x80", 440}, {1, "0xa1", 660}, {2, "0x1c2", 880}};

// Every title of both DVDs, every audio track, with and without the subtitle:
// the frame count, each picture against ffmpeg's, the PCM per frame and its
// content against ffmpeg's decoding of the same track.
TEST_F(EngineControlTest, DvdTitlesMatchFfmpeg)
{
    for (const std::string dvd : {"dvd_pal", "dvd_ntsc"}) {
        ASSERT_TRUE(FixtureExists(dvd + "/VIDEO_TS/VTS_01_0.IFO"));
        const int subtitleTop = dvd == "dvd_pal" ? 480 : 400;
        const int skip[4] = {200, subtitleTop, 520, subtitleTop + 64};
        for (int title = 0; title < 2; ++title) {
            const std::string vob = TitleVob(dvd, title);
            const std::string reference = FfmpegPictures(vob);
            for (const TrackCase& track : kTracks) {
                for (int subtitle : {-1, 0}) {
                    SCOPED_TRACE(dvd + " title " + std::to_string(title) + " audio " + std::to_string(track.audio) +
                                 " subtitle " + std::to_string(subtitle));
                    // Without the subtitle the PCM is 44.1 kHz (the default), with
                    // it 48 kHz, so that both rates are seen.
                    const int pcmRate = subtitle < 0 ? 44100 : 48000;
                    InputSettings in = DvdSettings(dvd, title, track.audio, subtitle);
                    if (pcmRate == 48000)
                        in._48To44KHz = 4;
                    ASSERT_EQ(EngineOpen(&in), 1);
                    const int width = in.OutWidth, height = in.OutHeight;
                    const std::size_t pictureBytes = std::size_t(width) * height * 3 / 2;
                    // The output rate equals the stream rate here (25 and 29.97),
                    // so one output frame is one decoded picture: the count is
                    // ffmpeg's count of pictures.
                    const int expectedFrames = static_cast<int>(reference.size() / pictureBytes);
                    double worstPsnr = 99;
                    int worstFrame = -1;
                    const Delivered d = DecodeToEnd([&](int k, const QueuedFrame& f, int w, int h) {
                        if (std::size_t(k + 1) * pictureBytes > reference.size() || w != width || h != height)
                            return;
                        const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + k * pictureBytes;
                        const int chromaSkip[4] = {skip[0] / 2, skip[1] / 2, skip[2] / 2, skip[3] / 2};
                        const uint8_t* refU = ref + w * h;
                        const double p =
                            std::min({Psnr(f.Y, ref, w, h, subtitle >= 0 ? skip : nullptr),
                                      Psnr(f.U, refU, w / 2, h / 2, subtitle >= 0 ? chromaSkip : nullptr),
                                      Psnr(f.V, refU + w * h / 4, w / 2, h / 2, subtitle >= 0 ? chromaSkip : nullptr)});
                        if (p < worstPsnr)
                            worstPsnr = p, worstFrame = k;
                    });
                    EXPECT_EQ(static_cast<int>(d.frameNumbers.size()), expectedFrames);
                    EXPECT_GE(worstPsnr, 40.0) << "frame " << worstFrame;
                    // PCM: every frame gets its due.
                    EXPECT_EQ(EnginePcmRate(), pcmRate);
                    EXPECT_EQ(EnginePcmChannels(), 2);
                    int wrong = 0, firstWrong = -1;
                    // The last frame carries what the track still holds, which at
                    // 48 kHz can be a little less than its due when the audio
                    // ends before the last picture.
                    for (std::size_t k = 0; k < d.pcmPerFrame.size(); ++k) {
                        const int due = SamplesDue(static_cast<int>(k), pcmRate, in.FrameRate);
                        const bool last = k + 1 == d.pcmPerFrame.size();
                        const bool ok =
                            last ? d.pcmPerFrame[k] <= due && d.pcmPerFrame[k] >= due / 2 : d.pcmPerFrame[k] == due;
                        if (!ok && !wrong++)
                            firstWrong = static_cast<int>(k);
                    }
                    EXPECT_EQ(wrong, 0) << "first at frame " << firstWrong << " of " << d.pcmPerFrame.size();
                    const std::vector<int16_t> theirs = FfmpegPcm(vob, track.streamId, pcmRate);
                    if (pcmRate == 48000) {
                        EXPECT_GE(ToneSnr(d.pcm, theirs, pcmRate), 50.0);
                    } else {
                        const double ours = ToneFit(d.pcm, pcmRate, track.toneHz);
                        const double peer = ToneFit(theirs, pcmRate, track.toneHz);
                        EXPECT_GE(ours, std::min(peer, 40.0) - 3.0) << "ffmpeg " << peer;
                    }
                }
            }
        }
    }
}

// The subtitle shows where spumux put it (white box in a black frame at
// x 200, y 480 / 400, 8 px of transparent margin) in the frames of its display
// time by ffmpeg's dvdsub decoding: pts + start .. pts + end, against the time
// of the first picture.
void CheckSubtitles(bool strictOnset)
{
    for (const std::string dvd : {"dvd_pal", "dvd_ntsc"}) {
        ASSERT_TRUE(FixtureExists(dvd + "/VIDEO_TS/VTS_01_0.IFO"));
        const int top = dvd == "dvd_pal" ? 480 : 400;
        for (int title = 0; title < 2; ++title) {
            SCOPED_TRACE(dvd + " title " + std::to_string(title));
            const std::string vob = TitleVob(dvd, title);
            std::string probe, first;
            ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "s", "-show_frames", "-show_entries",
                                 "subtitle=pts,start_display_time,end_display_time", "-of", "csv=p=0", vob},
                                &probe));
            ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-select_streams", "v", "-show_frames", "-read_intervals",
                                 "%+#1", "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", vob},
                                &first));
            const double firstPicture = std::stod(first);
            std::vector<std::pair<double, double>> shown;  // seconds from the first picture
            std::istringstream lines(probe);
            for (std::string line; std::getline(lines, line);) {
                double pts = 0, start = 0, end = 0;
                if (std::sscanf(line.c_str(), "%lf,%lf,%lf", &pts, &start, &end) != 3)
                    continue;
                // ffprobe gives a subtitle's pts in microseconds, its display times in ms.
                shown.push_back({pts / 1e6 + start / 1000.0 - firstPicture, pts / 1e6 + end / 1000.0 - firstPicture});
            }
            ASSERT_EQ(shown.size(), 2u) << probe;

            InputSettings in = DvdSettings(dvd, title, 0, 0);
            ASSERT_EQ(EngineOpen(&in), 1);
            const double fps = in.OutFrameRate;
            int mismatches = 0, outside = 0, frames = 0;
            std::vector<int> unitFrames(shown.size(), 0);
            std::string report;
            DecodeToEnd([&](int k, const QueuedFrame& f, int w, int) {
                ++frames;
                auto at = [&](int x, int y) { return int(f.Y[y * w + x]); };
                // Inside the box: white; its 4 px frame: black.
                const bool visible = std::abs(at(360, top + 32) - 235) <= 12 &&
                                     std::abs(at(210, top + 32) - 16) <= 12 && std::abs(at(360, top + 9) - 16) <= 12;
                // The transparent margin never covers the picture with black.
                if (visible && at(203, top + 32) < 20 && at(205, top + 3) < 20)
                    ++outside;
                const double t = k / fps;
                // A unit is kept 0.3 s past its stop date.
                bool due = false, allowed = false, edge = false;
                for (std::size_t u = 0; u < shown.size(); ++u) {
                    const auto& [from, to] = shown[u];
                    const bool inside = t >= from - 1.01 / fps && t < to + 0.3 + 1.01 / fps;
                    due |= t >= from && t < to + 0.3;
                    allowed |= inside;
                    edge |= std::fabs(t - from) < 1.01 / fps || std::fabs(t - to - 0.3) < 1.01 / fps;
                    if (visible && inside)
                        ++unitFrames[u];
                }
                // Outside its time it never shows; inside, from its first frame
                // on only when the onset is checked strictly (see below).
                const bool wrong = strictOnset ? visible != due && !edge : visible && !allowed;
                if (wrong) {
                    ++mismatches;
                    if (report.size() < 200)
                        report += " " + std::to_string(k) + (visible ? "+" : "-");
                }
            });
            EXPECT_GT(frames, 0);
            EXPECT_EQ(mismatches, 0) << "frames shown (+) or missing (-):" << report;
            EXPECT_EQ(outside, 0);
            // Each unit shows for most of its display time.
            for (std::size_t u = 0; u < shown.size(); ++u)
                EXPECT_GE(unitFrames[u], (shown[u].second - shown[u].first) * fps * 0.4) << "unit " << u;
        }
    }
}

TEST_F(EngineControlTest, SubtitleInItsPlaceAndTime) { CheckSubtitles(false); }

// The muxer sends video about half a second ahead of the subpicture packets of
// the same time (the video buffer's lead); a subtitle still shows from the
// first frame of its display time, not from the first frame decoded after its
// unit was read.
TEST_F(EngineControlTest, SubtitleShowsFromItsFirstFrame) { CheckSubtitles(true); }

// The preview (EngineCurrentFrame) shows the frame that EngineNextFrame
// delivers next as it will be delivered: with its subtitle.
TEST_F(EngineControlTest, PreviewShowsTheSubtitle)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    InputSettings in = DvdSettings("dvd_pal", 0, 0, 0);
    ASSERT_EQ(EngineOpen(&in), 1);
    int frames = 0, differ = 0, withSubtitle = 0;
    QueuedFrame preview, frame;
    int pw = 0, ph = 0, w = 0, h = 0, count = 0;
    const int16_t* pcm = nullptr;
    while (EngineCurrentFrame(&preview, &pw, &ph)) {
        const std::vector<uint8_t> shown(preview.Y, preview.Y + std::size_t(pw) * ph);
        ASSERT_EQ(EngineNextFrame(&frame, &w, &h, &pcm, &count), 1);
        ++frames;
        if (w != pw || h != ph || !std::equal(shown.begin(), shown.end(), frame.Y))
            ++differ;
        // The white inside of the box at x 200..520, y 480..544.
        if (std::abs(shown[std::size_t(480 + 32) * pw + 360] - 235) <= 12)
            ++withSubtitle;
    }
    EXPECT_EQ(frames, 150);
    EXPECT_EQ(differ, 0);
    EXPECT_GT(withSubtitle, 50);
}

// A picture size that changes inside a title (720x576, then 352x576; the two
// streams joined as one file, or authored as one DVD title): every picture is
// delivered at its own size and with its own content, whatever the
// deinterlace mode and the luminance filter, also while the subtitle
// look-ahead holds pictures of both sizes in the queue. The oracle is ffmpeg's
// decoding of each part on its own (its decoder drops the picture before a
// size change). AddressSanitizer watches every copy.
TEST_F(EngineControlTest, PictureSizeChangeInsideATitle)
{
    std::string wide, narrow, joined;
    ASSERT_FIXTURE("mixed_wide.mpg", &wide);
    ASSERT_FIXTURE("mixed_narrow.mpg", &narrow);
    ASSERT_FIXTURE("mixed_size.mpg", &joined);
    ASSERT_TRUE(FixtureExists("dvd_mixed/VIDEO_TS/VTS_01_0.IFO"));
    struct Part {
        int width, height;
        std::string yuv;
        int count;
    };
    Part parts[2] = {{720, 576, FfmpegPictures(wide), 0}, {352, 576, FfmpegPictures(narrow), 0}};
    for (Part& p : parts)
        p.count = static_cast<int>(p.yuv.size() / (std::size_t(p.width) * p.height * 3 / 2));
    ASSERT_EQ(parts[0].count, 50);
    ASSERT_EQ(parts[1].count, 50);
    struct Case {
        bool dvd;
        int deinterlace, lumFilter, subtitle;
    };
    const Case cases[] = {{false, 0, 0, -1}, {false, 1, 0, 0}, {false, 3, 1, -1}, {true, 0, 0, 0}, {true, 2, 1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dvd ? "dvd_mixed" : "mixed_size.mpg") + " deinterlace " +
                     std::to_string(c.deinterlace) + " luminance " + std::to_string(c.lumFilter) + " subtitle " +
                     std::to_string(c.subtitle));
        InputSettings in;
        if (c.dvd) {
            in = DvdSettings("dvd_mixed", 0, 0, c.subtitle);
        } else {
            ASSERT_EQ(EngineScanInput(1, &joined, false, true, false), 1);
            in = StreamSettings({joined}, 0, c.subtitle);
        }
        in.Deinterlace = c.deinterlace;
        in.LumFilter = c.lumFilter;
        ASSERT_EQ(EngineOpen(&in), 1);
        int wrongSize = 0, unlike = 0;
        const Delivered d = DecodeToEnd([&](int k, const QueuedFrame& f, int w, int h) {
            const bool second = k >= parts[0].count;
            const Part& p = parts[second ? 1 : 0];
            const int i = second ? k - parts[0].count : k;
            if (w != p.width || h != p.height || f.Width != w || f.Height != h) {
                ++wrongSize;
                return;
            }
            const std::size_t bytes = std::size_t(w) * h * 3 / 2;
            if (c.deinterlace == 0 && (std::size_t(i) + 1) * bytes <= p.yuv.size() &&
                Psnr(f.Y, reinterpret_cast<const uint8_t*>(p.yuv.data()) + i * bytes, w, h) < 40)
                ++unlike;
        });
        EXPECT_EQ(d.frameNumbers.size(), std::size_t(parts[0].count + parts[1].count));
        EXPECT_EQ(wrongSize, 0);
        EXPECT_EQ(unlike, 0);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
    }
}

// A seek to a chapter's first sector delivers that chapter's pictures.
TEST_F(EngineControlTest, SeekToChapterDeliversItsPictures)
{
    for (const std::string dvd : {"dvd_pal", "dvd_ntsc"}) {
        ASSERT_TRUE(FixtureExists(dvd + "/VIDEO_TS/VTS_01_0.IFO"));
        SCOPED_TRACE(dvd);
        const std::string reference = FfmpegPictures(TitleVob(dvd, 0));
        InputSettings in = DvdSettings(dvd, 0, 0, -1);
        ASSERT_EQ(EngineOpen(&in), 1);
        const std::vector<CellEntry> cells = EngineTitleTable().Titles[0].Cells;
        ASSERT_EQ(cells.size(), 3u);
        const int chapterFrames = dvd == "dvd_pal" ? 50 : 60;
        const std::size_t pictureBytes = std::size_t(in.OutWidth) * in.OutHeight * 3 / 2;
        for (int chapter : {2, 1, 0}) {
            SCOPED_TRACE("chapter " + std::to_string(chapter));
            ASSERT_EQ(MPEG2Seek(cells[static_cast<std::size_t>(chapter)].FirstSector), 1);
            QueuedFrame f;
            int w = 0, h = 0, count = 0;
            const int16_t* pcm = nullptr;
            for (int k = 0; k < 12; ++k) {
                ASSERT_EQ(EngineNextFrame(&f, &w, &h, &pcm, &count), 1);
                const std::size_t index = std::size_t(chapter * chapterFrames + k);
                ASSERT_LE((index + 1) * pictureBytes, reference.size());
                const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + index * pictureBytes;
                EXPECT_GE(Psnr(f.Y, ref, w, h), 40.0) << "frame " << k;
                EXPECT_EQ(count, 2 * SamplesDue(k, 44100, in.FrameRate)) << "frame " << k;
            }
        }
    }
}

// The scan's length is within a second of ffprobe's duration; two files give
// two cells, the second starting where the first ends.
TEST_F(EngineControlTest, ScanLengthMatchesFfprobe)
{
    // VTS_01_1.VOB holds both titles, whose clocks restart at the second, so
    // ffprobe's duration is taken of the first title's cells alone.
    for (const std::string name : {"ps_mpeg2.mpg", "ps_mpeg1.mpg", "dvd_pal title 0"}) {
        SCOPED_TRACE(name);
        std::string path, duration;
        if (name == "dvd_pal title 0") {
            ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
            path = TitleVob("dvd_pal", 0);
        } else {
            ASSERT_FIXTURE(name, &path);
        }
        ASSERT_TRUE(
            RunTool({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, &duration));
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        EXPECT_NEAR(t.TotalSeconds, std::stod(duration), 1.0);
        EXPECT_EQ(EngineGetStreamMode(), EngineStreamMode::kScan);
    }
    std::string path;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &path);
    const std::string two[2] = {path, path};
    ASSERT_EQ(EngineScanInput(2, two, false, true, false), 1);
    const TitleInfo& t = EngineTitleTable().Titles.at(0);
    ASSERT_EQ(t.Cells.size(), 2u);
    const uint32_t sectors = static_cast<uint32_t>(ReadAll(path).size() / 2048);
    EXPECT_EQ(t.Cells[0].FirstSector, 0u);
    EXPECT_EQ(t.Cells[1].FirstSector, sectors);
    EXPECT_EQ(t.Cells[1].LastSector, 2 * sectors - 1);
    EXPECT_EQ(t.Cells[1].PlaybackSeconds, 3.0);
    EXPECT_EQ(t.LengthText, "[00] Length  00:00:06");
    EXPECT_EQ(t.AudioCodings[0], 2);  // MPEG audio

    // A scanned stream file opens and plays to its end.
    InputSettings in = StreamSettings({path, path}, 2, -1);
    ASSERT_EQ(EngineOpen(&in), 1);
    const Delivered d = DecodeToEnd();
    EXPECT_EQ(d.frameNumbers.size(), 150u);
    EXPECT_TRUE(host.boxes.empty());
}

// A VCD stream's 44.1 kHz MPEG audio is handed out at its own rate, whatever
// the output kind asks (48 kHz output would otherwise take 1920 samples a
// frame from 1764 and drift), and its tone is as clean as ffmpeg's decoding.
TEST_F(EngineControlTest, PcmRateIsReportedAsItIs)
{
    std::string path;
    ASSERT_FIXTURE("ps_mpeg1.mpg", &path);
    const std::vector<int16_t> theirs = FfmpegPcm(path, "0x1c0", 44100);
    for (int kind : {0, 4}) {
        SCOPED_TRACE("output kind " + std::to_string(kind + 1));
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        InputSettings in = StreamSettings({path}, 2, -1);
        in._48To44KHz = kind;
        ASSERT_EQ(EngineOpen(&in), 1);
        const Delivered d = DecodeToEnd();
        EXPECT_EQ(d.frameNumbers.size(), 75u);
        EXPECT_EQ(EnginePcmRate(), 44100);
        EXPECT_EQ(EnginePcmChannels(), 2);
        for (std::size_t k = 0; k + 1 < d.pcmPerFrame.size(); ++k)
            ASSERT_EQ(d.pcmPerFrame[k], 1764) << k;
        EXPECT_GE(ToneFit(d.pcm, 44100, 440), std::min(ToneFit(theirs, 44100, 440), 40.0) - 3.0);
    }
}

// Refusals at open: iDCT 3, AC-3 export of a non-AC-3 track, an output frame
// rate outside 0..4; each with its message.
TEST_F(EngineControlTest, OpenRefusesUnusableSettings)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    struct Case {
        const char* what;
        std::function<void(InputSettings&)> change;
        std::string text;
    };
    const Case cases[] = {
        {"idct 3", [](InputSettings& in) { in.iDCT = 3; }, LangText(kLangErrorSection, kLangIdctP4)},
        {"export mpeg audio", [](InputSettings& in) { in._48To44KHz = 2; },
         LangText(kLangErrorSection, kLangExportNonAc3)},
        {"frame rate 7", [](InputSettings& in) { in.FrameRate = 7; }, "frame rate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.boxes.clear();
        InputSettings in = DvdSettings("dvd_pal", 0, 2, -1);
        c.change(in);
        EXPECT_EQ(EngineOpen(&in), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].text.find(c.text), std::string::npos) << host.boxes[0].text;
        QueuedFrame f;
        int w, h, n;
        const int16_t* pcm;
        EXPECT_EQ(EngineNextFrame(&f, &w, &h, &pcm, &n), 0);
    }
    // iDCT 4 selects the choice 2.
    InputSettings in = DvdSettings("dvd_pal", 0, 0, -1);
    in.iDCT = 4;
    ASSERT_EQ(EngineOpen(&in), 1);
    EXPECT_EQ(Engine().IdctChoice, 2);
}

// Output rates other than the stream's: 29.97 to 25 drops about one picture in
// six; a film stream (Force24) at 29.97 delivers one picture in four twice;
// 48 kHz output hands out 1920 (25 fps) or 1601/1602 (29.97) samples a frame.
TEST_F(EngineControlTest, FrameRateConversionAndPcmRule)
{
    ASSERT_TRUE(FixtureExists("dvd_ntsc/VIDEO_TS/VTS_01_0.IFO"));
    {
        SCOPED_TRACE("29.97 to 25, 48 kHz");
        InputSettings in = DvdSettings("dvd_ntsc", 0, 1, -1);
        in.FrameRate = 2;
        in._48To44KHz = 4;
        ASSERT_EQ(EngineOpen(&in), 1);
        const Delivered d = DecodeToEnd();
        EXPECT_EQ(EnginePcmRate(), 48000);
        const int pictures = d.frameNumbers.back() + 1;
        EXPECT_NEAR(d.frameNumbers.size(), pictures * 25.0 / (30000.0 / 1001.0), 2.0);
        int drops = 0;
        for (std::size_t k = 1; k < d.frameNumbers.size(); ++k) {
            const int step = d.frameNumbers[k] - d.frameNumbers[k - 1];
            EXPECT_TRUE(step == 1 || step == 2) << k;
            drops += step == 2;
        }
        EXPECT_NEAR(drops, pictures / 6.0, 2.0);
        for (std::size_t k = 0; k < d.pcmPerFrame.size(); ++k)
            ASSERT_EQ(d.pcmPerFrame[k], 1920) << k;
    }
    {
        SCOPED_TRACE("film 23.976 to 29.97, 48 kHz");
        InputSettings in = DvdSettings("dvd_ntsc", 0, 0, -1);
        in.Detect24Fps = 1;
        in.Force24 = 1;
        in._48To44KHz = 4;
        ASSERT_EQ(EngineOpen(&in), 1);
        EXPECT_NEAR(in.OutFrameRate, 24000.0 / 1001.0, 1e-9);
        const Delivered d = DecodeToEnd();
        const int pictures = d.frameNumbers.back() + 1;
        EXPECT_NEAR(d.frameNumbers.size(), pictures * 1.25, 2.0);
        // One picture in four comes twice: no picture more than twice, and
        // between two repeats three to five other pictures (the output and
        // picture times meet exactly every fifth frame, where the rounding
        // of the two clocks decides which side the repeat falls).
        std::string numbers;
        for (int n : d.frameNumbers)
            numbers += " " + std::to_string(n);
        int lastRepeat = -1, repeats = 0;
        for (std::size_t k = 1; k < d.frameNumbers.size(); ++k) {
            const int step = d.frameNumbers[k] - d.frameNumbers[k - 1];
            ASSERT_TRUE(step == 0 || step == 1) << k << ":" << numbers;
            if (step != 0)
                continue;
            ASSERT_TRUE(k < 2 || d.frameNumbers[k - 2] != d.frameNumbers[k]) << k << ":" << numbers;
            if (lastRepeat >= 0) {
                ASSERT_GE(d.frameNumbers[k] - lastRepeat, 3) << numbers;
                ASSERT_LE(d.frameNumbers[k] - lastRepeat, 5) << numbers;
            }
            lastRepeat = d.frameNumbers[k];
            ++repeats;
        }
        EXPECT_NEAR(repeats, pictures / 4.0, 2.0);
        // The pictures now last 1.25 times as long as the 6 s of audio, so
        // the rule holds while the audio lasts (179 frames at 29.97), and the
        // frames after it carry what is left.
        const std::size_t audioFrames = static_cast<std::size_t>(6.0 * 30000 / 1001) - 1;
        ASSERT_GT(d.pcmPerFrame.size(), audioFrames);
        long total = 0;
        for (std::size_t k = 0; k < audioFrames; ++k) {
            ASSERT_EQ(d.pcmPerFrame[k], SamplesDue(static_cast<int>(k), 48000, 3)) << k;
            ASSERT_TRUE(d.pcmPerFrame[k] == 1601 || d.pcmPerFrame[k] == 1602) << k;
            total += d.pcmPerFrame[k];
        }
        EXPECT_EQ(total, std::lround(audioFrames * 48000 * 1001 / 30000.0));
        for (std::size_t k = audioFrames; k < d.pcmPerFrame.size(); ++k)
            ASSERT_LE(d.pcmPerFrame[k], SamplesDue(static_cast<int>(k), 48000, 3)) << k;
    }
    {
        SCOPED_TRACE("detection off");
        InputSettings in = DvdSettings("dvd_ntsc", 0, 0, -1);
        in.Detect24Fps = 0;
        in.Force24 = 1;
        ASSERT_EQ(EngineOpen(&in), 1);
        EXPECT_NEAR(in.OutFrameRate, 30000.0 / 1001.0, 1e-9);
        EXPECT_EQ(EngineRateEquals(29.97), 1);
    }
}

// Cut and damaged streams end quietly or with the engine's messages, never a
// crash (the suite runs under ASan and UBSan); a file with no sequence header
// is refused by the scan.
TEST_F(EngineControlTest, DamagedInputsEndCleanly)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    const std::string whole = ReadAll(TitleVob("dvd_pal", 0));
    struct Case {
        const char* name;
        std::string bytes;
        bool quiet;  // ends without a box
    };
    std::string damaged = whole;
    uint32_t seed = 12345;
    for (std::size_t i = 300000; i < 300000 + 60000 && i < damaged.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        if (seed % 7 == 0)
            damaged[i] = static_cast<char>(seed >> 16);
    }
    std::string zeroed = whole;
    std::fill(zeroed.begin() + 500000, zeroed.begin() + 700000, '\0');
    const Case cases[] = {
        {"cut in a pack", whole.substr(0, whole.size() / 2 + 1000), true},
        {"cut at a sector", whole.substr(0, 400 * 2048), true},
        {"bytes changed", damaged, false},
        {"zeroed run", zeroed, false},
    };
    const std::string allowed[] = {LangText(kLangErrorSection, kLangDecoderInit),
                                   LangText(kLangErrorSection, kLangReadError)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.boxes.clear();
        const std::string path = TempName(std::string("damaged_") + std::to_string(&c - cases) + ".vob");
        WriteAll(path, c.bytes);
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        InputSettings in = StreamSettings({path}, 0, 0);
        ASSERT_EQ(EngineOpen(&in), 1);
        const Delivered d = DecodeToEnd();
        EXPECT_GT(d.frameNumbers.size(), 10u);
        if (c.quiet) {
            EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        }
        for (const RecordedBox& b : host.boxes)
            EXPECT_TRUE(b.text == allowed[0] || b.text == allowed[1]) << b.text;
        for (std::size_t k = 0; k + 1 < d.pcmPerFrame.size(); ++k)
            ASSERT_LE(d.pcmPerFrame[k], 1764);
    }
    {
        SCOPED_TRACE("no sequence header");
        host.boxes.clear();
        const std::string path = TempName("audio_only.mpg");
        std::string ignored;
        ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-i", TitleVob("dvd_pal", 1), "-map", "0:a:0", "-c", "copy",
                             "-t", "1", "-f", "vob", path},
                            &ignored));
        EXPECT_EQ(EngineScanInput(1, &path, false, true, false), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, LangText(kLangErrorSection, kLangNoSequenceHeader));
        EXPECT_TRUE(EngineTitleTable().Titles.empty());
    }
}

// AC-3 export: the track's frames go to the file as they are (the export
// starts at the title's first I picture, so the file is the tail of ffmpeg's
// copy of the track), pictures are delivered as usual and the PCM handed out
// never exceeds the due (the FIFO receives none).
TEST_F(EngineControlTest, Ac3ExportWritesTheTrack)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    const std::string vob = TitleVob("dvd_pal", 0);
    const std::string copy = vob + ".ac3";
    std::string ignored;
    ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-y", "-i", vob, "-map", "0:i:0x80", "-c", "copy", "-f", "ac3", copy},
                        &ignored));
    const std::string path = TempName("export.ac3");
    std::remove(path.c_str());
    InputSettings in = DvdSettings("dvd_pal", 0, 0, -1);
    in._48To44KHz = 2;
    in.AC3File = path;
    ASSERT_EQ(EngineOpen(&in), 1);
    const Delivered d = DecodeToEnd();
    EXPECT_EQ(d.frameNumbers.size(), 150u);
    for (std::size_t k = 0; k < d.pcmPerFrame.size(); ++k)
        ASSERT_LE(d.pcmPerFrame[k], 1920) << k;
    const std::string exported = ReadAll(path), theirs = ReadAll(copy);
    ASSERT_GT(exported.size(), theirs.size() / 2);
    ASSERT_LE(exported.size(), theirs.size());
    EXPECT_TRUE(theirs.compare(theirs.size() - exported.size(), exported.size(), exported) == 0);
    EXPECT_TRUE(host.boxes.empty());
}

// A stream whose frame rate code is not one of 1 to 8 is refused with a
// message naming it.
TEST_F(EngineControlTest, UnusableStreamFrameRateIsRefused)
{
    std::string path;
    ASSERT_FIXTURE("ps_mpeg2.mpg", &path);
    std::string bytes = ReadAll(path);
    int patched = 0;
    for (std::size_t at = bytes.find(std::string("\0\0\1\xB3", 4)); at != std::string::npos && at + 8 < bytes.size();
         at = bytes.find(std::string("\0\0\1\xB3", 4), at + 4)) {
        bytes[at + 7] = static_cast<char>(bytes[at + 7] & 0xF0);  // frame_rate_code 0
        ++patched;
    }
    ASSERT_GT(patched, 0);
    const std::string bad = TempName("rate0.mpg");
    WriteAll(bad, bytes);
    EXPECT_EQ(EngineScanInput(1, &bad, false, true, false), 0);
    bool named = false;
    for (const RecordedBox& b : host.boxes)
        named |= b.text.find("invalid frame rate code 0") != std::string::npos;
    EXPECT_TRUE(named);
}

// Read errors in VTS_01_1.VOB from sector 1000 on, for `g_badSectors` sectors.
int64_t g_badSectors = 0;
ssize_t BadRunPread(int fd, void* buffer, size_t count, off_t offset)
{
    const int64_t from = int64_t(1000) * 2048, to = from + g_badSectors * 2048;
    if (offset < to && offset + int64_t(count) > from) {
        if (offset >= from) {
            errno = EIO;
            return -1;
        }
        count = static_cast<size_t>(from - offset);
    }
    return pread(fd, buffer, count, offset);
}

// A read error at sector 1000 is retried at 1512, 2536, 4072 ... (skips of
// 512, 1024, 1536 sectors); a short bad run is passed, and decoding goes on;
// a run to the end fails 20 times and closes with the reading error.
TEST_F(EngineControlTest, ReadErrorResynchronises)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    VobFileSetInstallPread(BadRunPread);
    auto& log = HostContext().HostMessageList;
    {
        SCOPED_TRACE("bad run of 400 sectors");
        g_badSectors = 400;
        log.clear();
        InputSettings in = DvdSettings("dvd_pal", 0, 0, -1);
        ASSERT_EQ(EngineOpen(&in), 1);
        const Delivered d = DecodeToEnd();
        EXPECT_GT(d.frameNumbers.size(), 20u);
        EXPECT_LT(d.frameNumbers.size(), 150u);
        const std::vector<std::string> expected = {"Your DVD may be damaged",
                                                   "Lost packets on DVD at lba 1000, resync [Attemp 1]",
                                                   "Resync sucesfully done. [1048576 bytes lost]."};
        EXPECT_EQ(std::vector<std::string>(log.begin(), log.end()), expected);
        EXPECT_TRUE(host.boxes.empty());
        for (std::size_t k = 0; k + 1 < d.pcmPerFrame.size(); ++k)
            ASSERT_LE(d.pcmPerFrame[k], 1764);
        // The sectors skipped count as damaged; the input did not end early.
        const InputDamage damage = EngineInputDamage();
        EXPECT_EQ(damage.SkippedSectors, 512);
        EXPECT_EQ(damage.FirstSkippedSector, 1000);
        EXPECT_EQ(damage.EarlyEndSector, -1);
    }
    {
        SCOPED_TRACE("bad to the end");
        g_badSectors = 1 << 24;
        log.clear();
        InputSettings in = DvdSettings("dvd_pal", 0, 0, -1);
        ASSERT_EQ(EngineOpen(&in), 1);
        DecodeToEnd();
        ASSERT_EQ(log.size(), 21u);
        long sector = 1000;
        for (int attempt = 1; attempt <= 20; ++attempt) {
            EXPECT_EQ(log[std::size_t(attempt)], "Lost packets on DVD at lba " + std::to_string(sector) +
                                                     ", resync [Attemp " + std::to_string(attempt) + "]");
            sector += attempt * 512L;
        }
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, LangText(kLangErrorSection, kLangReadError));
        // Decoding ended at the failed sector, not at the end of the title.
        EXPECT_EQ(EngineInputDamage().EarlyEndSector, 1000);
    }
    VobFileSetInstallPread(nullptr);
}

// Reading a title set again (IfoOpen) while a title is open resets the stream
// tables under the open input: its files are closed, not dropped, and the
// descriptor count stays steady over 100 rounds.
TEST_F(EngineControlTest, TitleSetReadAgainLeaksNoDescriptor)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    const std::string ifo = FixturePath("dvd_pal/VIDEO_TS/VTS_01_0.IFO");
    InputSettings in = DvdSettings("dvd_pal", 1, 0, -1);
    const int before = OpenDescriptorCount();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(EngineOpen(&in), 1) << i;
        ASSERT_NE(IfoOpen(ifo.c_str()), nullptr);
        EngineClose();
    }
    EXPECT_EQ(OpenDescriptorCount(), before);
}

// Repeated opens (with and without a close between) free what the last one
// allocated; LeakSanitizer checks the rest at exit.
TEST_F(EngineControlTest, RepeatedOpensAndCloses)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_0.IFO"));
    for (int i = 0; i < 10; ++i) {
        InputSettings in = DvdSettings("dvd_pal", i % 2, i % 3, i % 2 - 1);
        ASSERT_EQ(EngineOpen(&in), 1) << i;
        QueuedFrame f;
        int w, h, n;
        const int16_t* pcm;
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(EngineNextFrame(&f, &w, &h, &pcm, &n), 1);
        if (i % 3 == 0) {
            ASSERT_EQ(MPEG2Seek(0), 1);
        }
        if (i % 2)
            EngineClose();
    }
    EXPECT_TRUE(host.boxes.empty());
}

}  // namespace
