// Sanity checks of the fixtures made by tests/fixtures/parts/{dvd,streams}.sh,
// read back with lsdvd, ffprobe and ffmpeg: catches a broken fixture script
// before the suites that rely on these files fail in puzzling ways.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

// One title as lsdvd -x prints it.
struct LsdvdTitle {
    double seconds = 0;
    int chapters = 0, cells = 0, audioCount = 0, subCount = 0;
    int vts = 0, ttn = 0, width = 0, height = 0;
    std::string fps, format;
    std::vector<std::string> audio;     // "lang format streamid", e.g. "en ac3 0x80"
    std::vector<std::string> subtitle;  // "lang streamid"
    // Length of each Cell line, in the order lsdvd prints them.
    std::vector<double> cellSeconds;
};

// The text after `label` in line, or "" when the label is absent.
std::string After(const std::string& line, const char* label) {
    // Only the first occurrence counts, so a label that also appears earlier on the line yields
    // the text after that earlier one.
    const auto at = line.find(label);
    return at == std::string::npos ? std::string() : line.substr(at + std::strlen(label));
}

// The first word (letters, digits, 'x') of text.
std::string Word(const std::string& text) {
    // isalnum stops at the first comma or space, so "0x80, ..." gives "0x80"; text that starts
    // with a non-alphanumeric gives "".
    std::size_t n = 0;
    while (n < text.size() && std::isalnum(static_cast<unsigned char>(text[n]))) ++n;
    return text.substr(0, n);
}

// A Title line that fills all eight fields opens a new title, and the later lines fill in the last
// title opened. Lines before the first title, and lines matching no pattern, are skipped, so extra
// output does not break parsing.
std::vector<LsdvdTitle> ParseLsdvd(const std::string& text) {
    std::vector<LsdvdTitle> titles;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        LsdvdTitle t;
        int number = 0, h = 0, m = 0;
        double s = 0;
        if (std::sscanf(line.c_str(),
                        "Title: %d, Length: %d:%d:%lf Chapters: %d, Cells: %d, Audio streams: %d, "
                        "Subpictures: %d",
                        &number, &h, &m, &s, &t.chapters, &t.cells, &t.audioCount,
                        &t.subCount) == 8) {
            // For example, Length: 00:00:06.040 gives 0*3600 + 0*60 + 6.04 = 6.04 seconds.
            t.seconds = h * 3600 + m * 60 + s;
            titles.push_back(t);
            continue;
        }
        if (titles.empty()) continue;
        LsdvdTitle& cur = titles.back();
        // The %15[...] conversions stop at 15 characters, leaving room for the terminating zero in
        // these 16-byte buffers; FPS takes only digits and dots, and Format takes only capitals.
        char fps[16] = {}, format[16] = {};
        if (std::sscanf(line.c_str(), " VTS: %d, TTN: %d, FPS: %15[0-9.], Format: %15[A-Z]", &cur.vts,
                        &cur.ttn, fps, format) == 4) {
            cur.fps = fps;
            cur.format = format;
            // atoi of an empty string is 0, so a missing Width or Height label leaves 0.
            cur.width = std::atoi(After(line, "Width: ").c_str());
            cur.height = std::atoi(After(line, "Height: ").c_str());
        } else if (std::sscanf(line.c_str(), " Audio: %d,", &number) == 1) {
            cur.audio.push_back(Word(After(line, "Language: ")) + " " + Word(After(line, "Format: ")) +
                                " " + Word(After(line, "Stream id: ")));
        } else if (std::sscanf(line.c_str(), " Subtitle: %d,", &number) == 1) {
            cur.subtitle.push_back(Word(After(line, "Language: ")) + " " +
                                   Word(After(line, "Stream id: ")));
        } else if (std::sscanf(line.c_str(), " Cell: %d, Length: %d:%d:%lf", &number, &h, &m, &s) == 4) {
            cur.cellSeconds.push_back(h * 3600 + m * 60 + s);
        }
    }
    return titles;
}

// ffprobe -of flat output as key -> value, quotes removed.
std::map<std::string, std::string> Probe(const std::string& path) {
    // A failed ffprobe only records a test failure; parsing goes on over whatever out holds, so
    // callers then see missing keys.
    std::string out;
    EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_name,id,width,height,r_frame_rate,sample_rate,channels:"
                         "format=duration",
                         "-of", "flat", path},
                        &out))
        << "ffprobe failed on " << path;
    std::map<std::string, std::string> values;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        // Quotes are stripped only when they wrap both ends; values without them pass unchanged.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        // A repeated key keeps its last value.
        values[line.substr(0, eq)] = v;
    }
    return values;
}

// Streams of a probe result as "id codec" strings, in file order.
std::vector<std::string> StreamList(const std::map<std::string, std::string>& p) {
    std::vector<std::string> list;
    // Walks streams.stream.0., .1. and so on until an index has no codec_name, so a gap in the
    // numbering ends the list.
    for (int i = 0;; ++i) {
        const std::string key = "streams.stream." + std::to_string(i) + ".";
        auto codec = p.find(key + "codec_name");
        if (codec == p.end()) break;
        auto id = p.find(key + "id");
        // A stream without an id is listed as "?".
        list.push_back((id == p.end() ? "?" : id->second) + " " + codec->second);
    }
    return list;
}

// Frequency of the tone in one stream of a file: ffmpeg decodes 0.5 s of it
// from 0.2 s on to mono 16-bit, and the rising zero crossings are counted.
double ToneFrequency(const std::string& path, const std::string& streamId, int sampleRate) {
    std::string pcm;
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:i:" + streamId,
                         "-ss", "0.2", "-t", "0.5", "-ac", "1", "-ar", std::to_string(sampleRate),
                         "-f", "s16le", "-"},
                        &pcm))
        << "ffmpeg could not decode stream " << streamId << " of " << path;
    // Mono s16le output has two bytes per sample.
    const std::size_t count = pcm.size() / 2;
    // Half a second at 48000 Hz asks for 24000 samples; fewer than sampleRate/4 (12000 at 48000
    // Hz) counts as unusable and returns 0, which then fails the tolerance check.
    if (count < static_cast<std::size_t>(sampleRate / 4)) return 0;
    int crossings = 0;
    int16_t previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, pcm.data() + 2 * i, 2);
        // Only steps from negative to non-negative count, about one per cycle of a clean tone.
        if (i > 0 && previous < 0 && s >= 0) ++crossings;
        previous = s;
    }
    // Crossings per sample times the rate; for example, 220 crossings in 24000 samples at 48000 Hz
    // gives 440 Hz.
    return crossings * static_cast<double>(sampleRate) / static_cast<double>(count);
}

// One expected layout: where the fixture lies, and the video format, frame rate and frame size
// lsdvd should report for it.
struct DvdCase {
    const char* path;  // relative to the fixture folder
    const char* format;
    const char* fps;
    int width, height;
};

class DvdFixture : public ::testing::TestWithParam<DvdCase> {};

TEST_P(DvdFixture, LsdvdShowsTwoTitlesWithChaptersTracksAndSubtitle) {
    const DvdCase& c = GetParam();
    std::string path;
    ASSERT_FIXTURE(c.path, &path);
    std::string out;
    ASSERT_TRUE(RunTool({"lsdvd", "-x", path}, &out)) << "lsdvd failed on " << path;
    const std::vector<LsdvdTitle> titles = ParseLsdvd(out);
    ASSERT_EQ(titles.size(), 2u) << out;

    // Both titles must carry the same three audio tracks in this order, each as language, format
    // and stream id.
    const std::vector<std::string> audio = {"en ac3 0x80", "de lpcm 0xa1", "fr mpeg1 0xc2"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const LsdvdTitle& t = titles[i];
        SCOPED_TRACE("title " + std::to_string(i + 1));
        EXPECT_EQ(t.vts, 1);
        // Both titles are in title set 1, as its first and second title.
        EXPECT_EQ(t.ttn, static_cast<int>(i + 1));
        EXPECT_EQ(t.format, c.format);
        EXPECT_EQ(t.fps, c.fps);
        EXPECT_EQ(t.width, c.width);
        EXPECT_EQ(t.height, c.height);
        EXPECT_EQ(t.audioCount, 3);
        EXPECT_EQ(t.audio, audio);
        EXPECT_EQ(t.subCount, 1);
        EXPECT_EQ(t.subtitle, std::vector<std::string>{"en 0x20"});
    }
    // The first title is three cells of about 2 seconds each, one chapter per cell, about 6
    // seconds in all; the second is a single cell of about 3 seconds.
    EXPECT_NEAR(titles[0].seconds, 6.0, 0.1);
    EXPECT_EQ(titles[0].chapters, 3);
    EXPECT_EQ(titles[0].cells, 3);
    ASSERT_EQ(titles[0].cellSeconds.size(), 3u);
    for (double s : titles[0].cellSeconds) EXPECT_NEAR(s, 2.0, 0.05);
    EXPECT_NEAR(titles[1].seconds, 3.0, 0.1);
    EXPECT_EQ(titles[1].chapters, 1);
    EXPECT_EQ(titles[1].cells, 1);
}

// The ISO image of the PAL disc must read the same as its folder. The name generator turns
// "dvd_pal.iso" into "dvd_pal_iso", because parameterized test names may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, DvdFixture,
                         ::testing::Values(DvdCase{"dvd_pal", "PAL", "25.00", 720, 576},
                                           DvdCase{"dvd_ntsc", "NTSC", "29.97", 720, 480},
                                           DvdCase{"dvd_pal.iso", "PAL", "25.00", 720, 576}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.path;
                             for (char& ch : name)
                                 if (ch == '.') ch = '_';
                             return name;
                         });

// Probes the first VOB of each folder fixture directly, bypassing the DVD navigation that lsdvd
// reads.
TEST(Fixtures, DvdVobHoldsTheNumberedStreamsAndTones) {
    for (const char* dvd : {"dvd_pal", "dvd_ntsc"}) {
        SCOPED_TRACE(dvd);
        std::string vob;
        ASSERT_FIXTURE(std::string(dvd) + "/VIDEO_TS/VTS_01_1.VOB", &vob);
        const auto probe = Probe(vob);
        const std::vector<std::string> streams = {"0x1bf dvd_nav_packet", "0x1e0 mpeg2video",
                                                  "0x80 ac3",  "0xa1 pcm_dvd",
                                                  "0x1c2 mp2", "0x20 dvd_subtitle"};
        EXPECT_EQ(StreamList(probe), streams);
        const struct {
            const char* id;
            double hz;
        } tones[] = {{"0x80", 440}, {"0xa1", 660}, {"0x1c2", 880}};
        for (const auto& tone : tones) {
            EXPECT_NEAR(ToneFrequency(vob, tone.id, 48000), tone.hz, tone.hz * 0.03)
                << "stream " << tone.id;
        }
    }
}

// The fields are strings because ffprobe values are compared as text; sampleRate is also turned
// into a number with atoi for the tone check.
struct StreamCase {
    const char* path;
    const char* video;
    const char* width;
    const char* height;
    const char* sampleRate;
};

class StreamFixture : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFixture, FfprobeShowsVideoAndLayerTwoAudio) {
    const StreamCase& c = GetParam();
    std::string path;
    ASSERT_FIXTURE(c.path, &path);
    auto probe = Probe(path);
    // The video stream first, then MPEG audio at stream id 0x1c0.
    EXPECT_EQ(StreamList(probe), (std::vector<std::string>{std::string("0x1e0 ") + c.video, "0x1c0 mp2"}));
    EXPECT_EQ(probe["streams.stream.0.width"], c.width);
    EXPECT_EQ(probe["streams.stream.0.height"], c.height);
    // Both program streams are expected at 25 frames per second.
    EXPECT_EQ(probe["streams.stream.0.r_frame_rate"], "25/1");
    EXPECT_EQ(probe["streams.stream.1.sample_rate"], c.sampleRate);
    EXPECT_EQ(probe["streams.stream.1.channels"], "2");
    EXPECT_NEAR(std::atof(probe["format.duration"].c_str()), 3.0, 0.1);
    // The tone is decoded at the stream's own rate: 48000 for the MPEG-2 file and 44100 for the
    // MPEG-1 file.
    EXPECT_NEAR(ToneFrequency(path, "0x1c0", std::atoi(c.sampleRate)), 440, 440 * 0.03);
}

// Test names are the file names up to the first dot: ps_mpeg2 and ps_mpeg1.
INSTANTIATE_TEST_SUITE_P(Fixtures, StreamFixture,
                         ::testing::Values(StreamCase{"ps_mpeg2.mpg", "mpeg2video", "720", "576", "48000"},
                                           StreamCase{"ps_mpeg1.mpg", "mpeg1video", "352", "288", "44100"}),
                         [](const auto& param_info) {
                             std::string name = param_info.param.path;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
