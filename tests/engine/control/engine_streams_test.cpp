// Which streams a source offers and how they play, end to end through the
// scan, the title listing and engine control: MPEG audio named by the scan in
// MPEG-1 and MPEG-2 streams, audio tracks of one number in several codings,
// tracks the engine cannot decode refused at open, 24-bit LPCM, elementary
// video files, the last picture of a stream and the exact length of a scan.
// Oracles: ffprobe's picture counts, ffmpeg's decoding, tone frequencies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/common/host.h"
#include "engine/common/lang.h"
#include "engine/common/settings.h"
#include "engine/control/engine_control.h"
#include "engine/disc/ifo.h"
#include "engine/disc/title.h"
#include "engine/engine.h"
#include "engine/output/frame_store.h"
#include "platform/keystore.h"
#include "tests/support/file_contents.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"

namespace {

// The frequency of a tone in the left channel of interleaved stereo PCM, from
// its rising passages through +-1000 (low noise does not count); 0 for silence.
double ToneHz(const std::vector<int16_t>& stereo, int rate)
{
    int rises = 0;
    long first = -1, last = -1;
    bool low = false;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        if (stereo[i] < -1000) {
            low = true;
        } else if (low && stereo[i] > 1000) {
            low = false;
            if (first < 0)
                first = static_cast<long>(i / 2);
            last = static_cast<long>(i / 2);
            ++rises;
        }
    }
    return rises < 2 ? 0.0 : (rises - 1) * static_cast<double>(rate) / double(last - first);
}

// The tone of every 0.1 s of the PCM but the first and last (where a track
// may start late or end early).
std::vector<double> BlockTones(const std::vector<int16_t>& stereo, int rate)
{
    std::vector<double> tones;
    const std::size_t block = std::size_t(rate / 10) * 2;
    for (std::size_t at = block; at + 2 * block <= stereo.size(); at += block)
        tones.push_back(ToneHz(
            std::vector<int16_t>(stereo.begin() + std::ptrdiff_t(at), stereo.begin() + std::ptrdiff_t(at + block)),
            rate));
    return tones;
}

// Every 0.1 s block (but the first and last) holds the tone `hz`, and
// nothing else: a second track decoded into the same PCM would show.
void ExpectTone(const std::vector<int16_t>& stereo, int rate, double hz)
{
    const std::vector<double> tones = BlockTones(stereo, rate);
    ASSERT_GE(tones.size(), 5u);
    for (std::size_t k = 0; k < tones.size(); ++k)
        EXPECT_NEAR(tones[k], hz, 20.0) << "block " << k;
}

struct Decoded {
    int width = 0, height = 0;
    int frames = 0;
    std::string lastPicture;       // I420 of the last frame
    std::vector<std::string> yuv;  // every frame, when asked
    std::vector<int16_t> pcm;
};

Decoded DecodeToEnd(bool keepEvery = false)
{
    Decoded d;
    QueuedFrame frame;
    const int16_t* pcm = nullptr;
    int count = 0;
    while (EngineNextFrame(&frame, &d.width, &d.height, &pcm, &count)) {
        ++d.frames;
        const std::size_t luma = std::size_t(d.width) * d.height;
        d.lastPicture.assign(reinterpret_cast<const char*>(frame.Y), luma);
        d.lastPicture.append(reinterpret_cast<const char*>(frame.U), luma / 4);
        d.lastPicture.append(reinterpret_cast<const char*>(frame.V), luma / 4);
        if (keepEvery)
            d.yuv.push_back(d.lastPicture);
        if (count > 0)
            d.pcm.insert(d.pcm.end(), pcm, pcm + count);
    }
    return d;
}

int FfprobePictures(const std::string& path)
{
    std::string out;
    EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "csv=p=0", path},
                        &out));
    return std::atoi(out.c_str());
}

// ffmpeg's pictures of a file's first video stream, I420, one string per picture.
std::vector<std::string> FfmpegPictures(const std::string& path, int width, int height)
{
    std::string out;
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                         "rawvideo", "-pix_fmt", "yuv420p", "-"},
                        &out));
    const std::size_t size = std::size_t(width) * height * 3 / 2;
    std::vector<std::string> pictures;
    for (std::size_t at = 0; at + size <= out.size(); at += size)
        pictures.push_back(out.substr(at, size));
    return pictures;
}

double Psnr(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double e = double(uint8_t(a[i])) - uint8_t(b[i]);
        sum += e * e;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

int MaxDifference(const std::string& a, const std::string& b)
{
    int worst = a.size() == b.size() ? 0 : 255;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))));
    return worst;
}

class EngineStreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        EngineClose();
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    }
    void TearDown() override { EngineClose(); }

    // Settings for the open title `title` of the engine's table and its audio
    // track `track` (number and coding as the listing gives them).
    static InputSettings TrackSettings(const std::vector<std::string>& files, int title, int track)
    {
        InputSettings in;
        LoadInputSettings(&in);
        in.FileCount = static_cast<int>(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            in.FileNames[i] = files[i];
        in.Pgc = title;
        const TitleInfo& t = EngineTitleTable().Titles.at(std::size_t(title));
        in.AudioStream = static_cast<int8_t>(t.AudioStreams.at(std::size_t(track)));
        in.AudioStreamCoding = t.AudioCodings.at(std::size_t(track));
        in.SubpictureStream = -1;
        in.Deinterlace = 0;
        in.FrameRate = 2;
        return in;
    }

    // Opens a title set folder's IFO; the title set's files.
    std::vector<std::string> OpenDisc(const std::string& disc)
    {
        const std::string ifo = FixturePath(disc + "/VIDEO_TS/VTS_01_0.IFO");
        EXPECT_NE(IfoOpen(ifo.c_str()), nullptr) << ifo;
        return IfoTitleSetFiles(ifo);
    }

    RecordingHost host;
};

// The scan names the MPEG audio of an MPEG-1 system stream (VCD) and of an
// MPEG-2 program stream, and the coding it gives plays the tone.
TEST_F(EngineStreamsTest, ScanNamesMpegAudioAndItsCodingPlays)
{
    for (const char* name : {"ps_mpeg1.mpg", "ps_mpeg2.mpg"}) {
        SCOPED_TRACE(name);
        std::string path;
        ASSERT_FIXTURE(name, &path);
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        EXPECT_EQ(t.AudioNames[0].rfind("[00] MPA (", 0), 0u) << t.AudioNames[0];
        EXPECT_EQ(t.AudioCodings[0], 2);
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
        InputSettings in = TrackSettings({path}, 0, 0);
        ASSERT_EQ(EngineOpen(&in), 1);
        const Decoded d = DecodeToEnd();
        EXPECT_EQ(d.frames, 75);
        ExpectTone(d.pcm, EnginePcmRate(), 440.0);
    }
}

// The title set whose AC-3, MPEG and LPCM tracks all carry stream number 0
// (as dvdauthor numbers ffmpeg's DVD streams) lists all three, and each plays
// its own tone. A scan of its VOB names all three as well.
TEST_F(EngineStreamsTest, TracksOfOneNumberInThreeCodingsEachPlay)
{
    ASSERT_TRUE(FixtureExists("disc_reused/VIDEO_TS/VTS_01_0.IFO"));
    const std::vector<std::string> files = OpenDisc("disc_reused");
    {
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        ASSERT_EQ(t.AudioCount, 3);
        const struct {
            int coding;
            double hz;
        } expected[] = {{0, 440}, {2, 660}, {4, 880}};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE("track " + std::to_string(k));
            const TitleInfo& title = EngineTitleTable().Titles.at(0);
            EXPECT_EQ(title.AudioStreams[std::size_t(k)], 0);
            EXPECT_EQ(title.AudioCodings[std::size_t(k)], expected[k].coding);
            InputSettings in = TrackSettings(files, 0, k);
            ASSERT_EQ(EngineOpen(&in), 1);
            const Decoded d = DecodeToEnd();
            EXPECT_EQ(d.frames, 75);
            ExpectTone(d.pcm, EnginePcmRate(), expected[k].hz);
            EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        }
    }
    // The VOB scanned as a stream file: every coding of number 0 is named and
    // carries its number and coding.
    const std::string vob = files.at(0);
    ASSERT_EQ(EngineScanInput(1, &vob, false, true, false), 1);
    const TitleInfo& t = EngineTitleTable().Titles.at(0);
    std::vector<int> codings;
    for (int n = 0; n < t.AudioCount; ++n)
        if (t.AudioNames[std::size_t(n)].find("Free channel") == std::string::npos) {
            EXPECT_EQ(t.AudioStreams[std::size_t(n)], 0) << t.AudioNames[std::size_t(n)];
            codings.push_back(t.AudioCodings[std::size_t(n)]);
        }
    std::sort(codings.begin(), codings.end());
    EXPECT_EQ(codings, (std::vector<int>{0, 2, 4}));
    // Stream numbers 1 to 7 are listed at their own places.
    for (int n = 1; n < 8; ++n)
        EXPECT_EQ(t.AudioStreams[std::size_t(n)], n);
}

// A track named MPEG-2 extended audio is played, once the user agrees, as the
// MPEG audio of its number, never mixed with other codings of that number.
TEST_F(EngineStreamsTest, Mpeg2ExtendedTrackPlaysOnlyItsMpegAudio)
{
    ASSERT_TRUE(FixtureExists("disc_reused/VIDEO_TS/VTS_01_0.IFO"));
    const std::vector<std::string> files = OpenDisc("disc_reused");
    InputSettings in = TrackSettings(files, 0, 1);
    ASSERT_EQ(in.AudioStreamCoding, 2);
    in.AudioStreamCoding = 3;
    host.answers.push_back(IDYES);
    ASSERT_EQ(EngineOpen(&in), 1);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("Mpeg2 Ext"), std::string::npos) << host.boxes[0].text;
    const Decoded d = DecodeToEnd();
    ExpectTone(d.pcm, EnginePcmRate(), 660.0);
}

// AC-3, 24-bit LPCM and DTS, all numbered 0: AC-3 plays its tone, the LPCM
// track equals ffmpeg's decoding cut to 16 bits, and the DTS track, which the
// engine cannot decode, is refused at open with a message that names it
// (video alone still opens).
TEST_F(EngineStreamsTest, LpcmOf24BitsPlaysAndDtsIsRefused)
{
    ASSERT_TRUE(FixtureExists("disc_formats/VIDEO_TS/VTS_01_0.IFO"));
    const std::vector<std::string> files = OpenDisc("disc_formats");
    const TitleInfo& title = EngineTitleTable().Titles.at(0);
    ASSERT_EQ(title.AudioCount, 3);
    int ac3 = -1, lpcm = -1, dts = -1;
    for (int k = 0; k < title.AudioCount; ++k) {
        const int coding = title.AudioCodings[std::size_t(k)];
        if (coding == 0)
            ac3 = k;
        if (coding == 4)
            lpcm = k;
        if (coding == 6)
            dts = k;
    }
    ASSERT_TRUE(ac3 >= 0 && lpcm >= 0 && dts >= 0);
    const std::string dtsName = title.AudioNames[std::size_t(dts)];
    EXPECT_NE(dtsName.find("(0x88)"), std::string::npos) << dtsName;

    {
        SCOPED_TRACE("AC-3");
        InputSettings in = TrackSettings(files, 0, ac3);
        ASSERT_EQ(EngineOpen(&in), 1);
        const Decoded d = DecodeToEnd();
        EXPECT_EQ(d.frames, 25);
        ExpectTone(d.pcm, EnginePcmRate(), 440.0);
    }
    {
        SCOPED_TRACE("LPCM 24 bits");
        InputSettings in = TrackSettings(files, 0, lpcm);
        in._48To44KHz = 4;  // 48 kHz out: no resampling on either side
        ASSERT_EQ(EngineOpen(&in), 1);
        const Decoded d = DecodeToEnd();
        ExpectTone(d.pcm, 48000, 660.0);
        std::string theirsBytes;
        ASSERT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", files.at(0), "-map", "0:i:0xa0", "-f", "s16le", "-"},
                            &theirsBytes));
        std::vector<int16_t> theirs(theirsBytes.size() / 2);
        std::memcpy(theirs.data(), theirsBytes.data(), theirs.size() * 2);
        // Same samples at some lag, over half a second: the upper 16 bits of
        // each 24-bit sample, both channels.
        const std::size_t span = 48000, from = 4800 * 2;
        ASSERT_GT(d.pcm.size(), from + span + 2);
        bool found = false;
        for (std::size_t lag = 0; !found && lag + span + 2 <= theirs.size(); lag += 2) {
            found = true;
            for (std::size_t i = 0; i < span && found; ++i)
                found = std::abs(int(d.pcm[from + i]) - int(theirs[lag + i])) <= 1;
        }
        EXPECT_TRUE(found) << "no stretch of ffmpeg's decoding equals ours";
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
    }
    {
        SCOPED_TRACE("DTS");
        host.boxes.clear();
        InputSettings in = TrackSettings(files, 0, dts);
        EXPECT_EQ(EngineOpen(&in), 0);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_NE(host.boxes[0].text.find(dtsName), std::string::npos) << host.boxes[0].text;
        QueuedFrame f;
        int w, h, n;
        const int16_t* pcm;
        EXPECT_EQ(EngineNextFrame(&f, &w, &h, &pcm, &n), 0);
        // Video alone does not need the track.
        EngineSetStreamMode(EngineStreamMode::kVideoOnly);
        host.boxes.clear();
        ASSERT_EQ(EngineOpen(&in), 1);
        EXPECT_EQ(DecodeToEnd().frames, 25);
        EXPECT_TRUE(host.boxes.empty());
    }
}

// LPCM at 96 kHz is not decoded: the scan notes the stream's format and the
// open refuses the track with a message naming it.
TEST_F(EngineStreamsTest, LpcmAt96KhzIsRefusedAtOpen)
{
    std::string path;
    ASSERT_FIXTURE("ps_lpcm96.mpg", &path);
    ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
    const TitleInfo& t = EngineTitleTable().Titles.at(0);
    EXPECT_EQ(t.AudioNames[0], "[00] LPCM audio");
    EXPECT_EQ(t.AudioCodings[0], 4);
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    InputSettings in = TrackSettings({path}, 0, 0);
    EXPECT_EQ(EngineOpen(&in), 0);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].text.find("[00] LPCM audio"), std::string::npos) << host.boxes[0].text;
    EXPECT_NE(host.boxes[0].text.find("96"), std::string::npos) << host.boxes[0].text;
}

// Elementary video files (no pack header) scan and play: every picture,
// ffprobe's count, each within 40 dB of ffmpeg's decoding; they list no audio
// and give no sound.
// The decoding tool gives the same count.
TEST_F(EngineStreamsTest, ElementaryVideoFilesScanAndPlay)
{
    for (const char* name : {"video_m2_prog.m2v", "video_m1_vcd.m1v"}) {
        SCOPED_TRACE(name);
        std::string path;
        ASSERT_FIXTURE(name, &path);
        const int pictures = FfprobePictures(path);
        ASSERT_GT(pictures, 10);
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        EXPECT_NEAR(t.TotalSeconds, pictures / 25.0, 1e-9);
        for (int n = 0; n < t.AudioCount; ++n)
            EXPECT_NE(t.AudioNames[std::size_t(n)].find("Free channel"), std::string::npos);
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
        InputSettings in = TrackSettings({path}, 0, 0);
        ASSERT_EQ(EngineOpen(&in), 1);
        const Decoded d = DecodeToEnd(true);
        EXPECT_EQ(d.frames, pictures);
        // Silence for every frame, as a program stream without audio gives.
        EXPECT_EQ(d.pcm.size(), std::size_t(pictures) * 2 * std::size_t(EnginePcmRate() / 25));
        EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.end(), [](int16_t v) { return v == 0; }));
        const std::vector<std::string> theirs = FfmpegPictures(path, d.width, d.height);
        ASSERT_EQ(theirs.size(), d.yuv.size());
        for (std::size_t k = 0; k < theirs.size(); ++k)
            EXPECT_GT(Psnr(d.yuv[k], theirs[k]), 40.0) << "picture " << k;
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;

        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/../tools/engine_decode";
        std::string out;
        ASSERT_TRUE(RunTool({tool, path}, &out)) << out;
        EXPECT_NE(out.find("frames=" + std::to_string(pictures) + " "), std::string::npos) << out;
    }
}

// The last picture of a 1-second program stream keeps its bottom macroblocks:
// it equals ffmpeg's last picture as closely as the others do.
TEST_F(EngineStreamsTest, LastPictureOfAProgramStreamIsWhole)
{
    std::string path;
    ASSERT_FIXTURE("ps_vob_1s.mpg", &path);
    ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
    EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
    InputSettings in = TrackSettings({path}, 0, 0);
    ASSERT_EQ(EngineOpen(&in), 1);
    const Decoded d = DecodeToEnd(true);
    const std::vector<std::string> theirs = FfmpegPictures(path, d.width, d.height);
    ASSERT_EQ(d.frames, 25);
    ASSERT_EQ(theirs.size(), 25u);
    for (std::size_t k = 0; k < theirs.size(); ++k) {
        EXPECT_GT(Psnr(d.yuv[k], theirs[k]), 45.0) << "picture " << k;
        EXPECT_LE(MaxDifference(d.yuv[k], theirs[k]), 16) << "picture " << k;
    }
}

// The scan keeps a file's exact length: pictures over the frame rate, not
// whole seconds; the length text still shows whole seconds.
TEST_F(EngineStreamsTest, ScanKeepsTheExactLength)
{
    const struct {
        const char* name;
        int pictures;
        const char* text;
    } cases[] = {{"ps_len_7_6.mpg", 190, "[00] Length  00:00:07"},
                 {"ps_len_2_9.mpg", 73, "[00] Length  00:00:02"},
                 {"ps_len_0_6.mpg", 15, "[00] Length  00:00:00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path;
        ASSERT_FIXTURE(c.name, &path);
        ASSERT_EQ(FfprobePictures(path), c.pictures);
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        EXPECT_NEAR(t.TotalSeconds, c.pictures / 25.0, 1e-9);
        ASSERT_EQ(t.Cells.size(), 1u);
        EXPECT_NEAR(t.Cells[0].PlaybackSeconds, c.pictures / 25.0, 1e-9);
        EXPECT_EQ(t.LengthText, c.text);
    }
}

// ffmpeg's decoding of a file's first audio track, a mono one: 16-bit samples
// at `rate` (the engine's stereo has the same samples in both channels).
std::vector<int16_t> FfmpegMonoPcm(const std::string& path, int rate)
{
    std::string out;
    EXPECT_TRUE(RunTool(
        {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ar", std::to_string(rate), "-f", "s16le", "-"}, &out));
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

// The signal-to-noise ratio in dB of `ours` (its left channel) against the
// mono `theirs` where they overlap, at the shift (within 4096 samples) that
// lines them up best: the engine may start a track a little late or early.
double AlignedSnrDb(const std::vector<int16_t>& ours, const std::vector<int16_t>& theirs)
{
    const long n = long(std::min(ours.size() / 2, theirs.size()));
    constexpr long kShift = 4096, kProbe = 8192;
    if (n < 2 * kShift + kProbe)
        return 0.0;
    long best = 0;
    double bestScore = -1e300;
    for (long shift = -kShift; shift <= kShift; ++shift) {
        double score = 0;
        for (long i = kShift; i < kShift + kProbe; ++i)
            score += double(ours[2 * i]) * theirs[i + shift];
        if (score > bestScore) {
            bestScore = score;
            best = shift;
        }
    }
    double signal = 0, noise = 0;
    for (long i = kShift; i + kShift < n; ++i) {
        const double a = theirs[i + best], d = ours[2 * i] - a;
        signal += a * a;
        noise += d * d;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

// Layer II of a mono source at 224 kbit/s (what `ffmpeg -target pal-vcd`
// writes from one) plays as ffmpeg decodes it; a track the decoder cannot
// take (layer III) plays as silence, and every frame of it is counted as
// damage, which engine_decode reports with its exit status.
TEST_F(EngineStreamsTest, MpegAudioAtEveryRateIsDecodedAndDroppedFramesCounted)
{
    char dirName[] = "/tmp/kestomar_mpa_rates_XXXXXX";
    ASSERT_NE(::mkdtemp(dirName), nullptr);
    const std::string dir = dirName;
    const std::string vcd = dir + "/mono224.mpg", mp3 = dir + "/layer3.mpg";
    const std::vector<std::string> source = {"ffmpeg", "-v",    "error", "-y",
                                             "-f",     "lavfi", "-i",    "testsrc=size=352x288:rate=25:duration=3",
                                             "-f",     "lavfi", "-i",    "sine=f=440:r=44100:d=3"};
    std::vector<std::string> makeVcd = source, makeMp3 = source;
    for (const char* a : {"-target", "pal-vcd", "-ac", "1"})
        makeVcd.push_back(a);
    makeVcd.push_back(vcd);
    for (const char* a : {"-c:v", "mpeg1video", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mpeg"})
        makeMp3.push_back(a);
    makeMp3.push_back(mp3);
    std::string out;
    ASSERT_TRUE(RunTool(makeVcd, &out));
    ASSERT_TRUE(RunTool(makeMp3, &out));
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-show_entries", "stream=channels,bit_rate", "-select_streams",
                         "a:0", "-of", "csv=p=0", vcd},
                        &out));
    ASSERT_EQ(out, "1,224000\n");
    int mp3Frames = 0;
    ASSERT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries", "stream=nb_read_packets",
                         "-select_streams", "a:0", "-of", "csv=p=0", mp3},
                        &out));
    mp3Frames = std::stoi(out);
    ASSERT_GT(mp3Frames, 100);

    const std::string tool = ToolPath("engine_decode");
    const auto decode = [](std::string path) {
        EXPECT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
        InputSettings in = TrackSettings({path}, 0, 0);
        EXPECT_EQ(EngineOpen(&in), 1);
        return DecodeToEnd();
    };
    {
        SCOPED_TRACE("mono 224 kbit/s");
        const Decoded d = decode(vcd);
        EXPECT_EQ(EngineInputDamage().DroppedAudioFrames, 0);
        ExpectTone(d.pcm, EnginePcmRate(), 440.0);
        EXPECT_GT(AlignedSnrDb(d.pcm, FfmpegMonoPcm(vcd, EnginePcmRate())), 40.0);
        EXPECT_EQ(RunToolStatus({tool, vcd}, &out, nullptr), 0);
    }
    {
        SCOPED_TRACE("layer III");
        const Decoded d = decode(mp3);
        EXPECT_TRUE(std::all_of(d.pcm.begin(), d.pcm.end(), [](int16_t v) { return v == 0; }));
        EXPECT_EQ(EngineInputDamage().DroppedAudioFrames, mp3Frames);
        std::string errors;
        EXPECT_EQ(RunToolStatus({tool, mp3}, &out, &errors), 3);
        EXPECT_NE(errors.find(std::to_string(mp3Frames) + " audio frames of the input could not be decoded"),
                  std::string::npos)
            << errors;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// An AC-3 frame that fails its CRC plays as silence and is counted as damage,
// which engine_decode reports with its exit status; the intact VOB, read from
// its first byte, counts none.
TEST_F(EngineStreamsTest, BrokenAc3FramesAreCountedAsDamage)
{
    ASSERT_TRUE(FixtureExists("dvd_pal/VIDEO_TS/VTS_01_1.VOB"));
    char dirName[] = "/tmp/kestomar_ac3_crc_XXXXXX";
    ASSERT_NE(::mkdtemp(dirName), nullptr);
    const std::string dir = dirName, intact = FixturePath("dvd_pal/VIDEO_TS/VTS_01_1.VOB"),
                      broken = dir + "/broken.vob";
    std::string bytes = ReadBytes(intact);
    // One byte inside the first AC-3 frame (private stream 1, substream 0x80),
    // 300 bytes after the start of its audio data: within the part its first CRC covers.
    std::size_t at = 0, flip = 0;
    while (!flip && (at = bytes.find(std::string("\x00\x00\x01\xBD", 4), at)) != std::string::npos) {
        const std::size_t payload = at + 9 + static_cast<uint8_t>(bytes[at + 8]);
        if (static_cast<uint8_t>(bytes[payload]) == 0x80)
            flip = payload + 4 + 300;
        at += 4;
    }
    ASSERT_NE(flip, 0u);
    bytes[flip] = static_cast<char>(bytes[flip] ^ 0x5A);
    {
        std::FILE* out = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    const std::string tool = ToolPath("engine_decode");
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "one byte changed" : "intact");
        std::string path = damaged ? broken : intact;
        ASSERT_EQ(EngineScanInput(1, &path, false, true, false), 1);
        const TitleInfo& t = EngineTitleTable().Titles.at(0);
        int track = -1;
        for (int n = 0; n < t.AudioCount && track < 0; ++n)
            if (t.AudioCodings[std::size_t(n)] == 0 &&
                t.AudioNames[std::size_t(n)].find("Free channel") == std::string::npos)
                track = n;
        ASSERT_GE(track, 0);
        EngineSetStreamMode(EngineStreamMode::kVideoAndAudio);
        InputSettings in = TrackSettings({path}, 0, track);
        ASSERT_EQ(EngineOpen(&in), 1);
        DecodeToEnd();
        const int64_t dropped = EngineInputDamage().DroppedAudioFrames;
        std::string out, errors;
        if (damaged) {
            EXPECT_GE(dropped, 1);
            EXPECT_LE(dropped, 2);
            EXPECT_EQ(RunToolStatus({tool, path}, &out, &errors), 3);
            EXPECT_NE(errors.find("audio frames of the input could not be decoded"), std::string::npos) << errors;
        } else {
            EXPECT_EQ(dropped, 0);
            EXPECT_EQ(RunToolStatus({tool, path}, &out, &errors), 0) << errors;
        }
        EngineClose();
    }
    std::filesystem::remove_all(dir);
}
