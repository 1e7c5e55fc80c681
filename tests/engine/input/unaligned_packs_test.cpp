// Program streams whose packs are not 2048-byte sectors (VideoCD and Super
// VideoCD write 2324-byte packs, so a pack starts at every offset of a sector
// over a long stream) are read across sector boundaries to their end: every
// picture ffprobe counts is delivered, in small steps and in buffered batches,
// and the VideoCD's audio matches ffmpeg's decoding of the same track.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/input/dvd_input.h"
#include "engine/output/frame_store.h"
#include "platform/keystore.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/signal_compare.h"

namespace {

class UnalignedPacksTest : public EngineFixture {};

// ffprobe's count of the pictures of the first video stream.
int FfprobePictures(const std::string& file)
{
    std::string out;
    EXPECT_TRUE(RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                         "stream=nb_read_frames", "-of", "default=nw=1:nk=1", file},
                        &out));
    return std::atoi(out.c_str());
}

// ffmpeg's decoding of the first audio stream as interleaved s16 stereo at its own rate.
std::vector<int16_t> FfmpegPcm(const std::string& file)
{
    std::string out;
    EXPECT_TRUE(RunTool({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a:0", "-ac", "2", "-f", "s16le", "-"}, &out));
    std::vector<int16_t> pcm(out.size() / 2);
    std::memcpy(pcm.data(), out.data(), pcm.size() * 2);
    return pcm;
}

struct Decoded {
    int frames = 0;
    std::vector<int16_t> pcm;
};

// Scans and opens one stream file with MPEG audio stream 0, positions it as a
// conversion does (seek, then batches when `buffSize` is above 0) and decodes
// to the end.
Decoded DecodeStream(const std::string& file, int buffSize)
{
    Decoded d;
    InputSettings in = ScannedStreamSettings(file);
    in.BuffSize = buffSize;
    in.BuffLoc = 0;
    if (!EngineOpen(&in)) {
        ADD_FAILURE() << file << " does not open";
        return d;
    }
    if (buffSize > 0) {
        EXPECT_EQ(MPEG2Seek(0), 1);
        DvdInputSetBuffered(true);
    }
    QueuedFrame frame;
    int width = 0, height = 0, count = 0;
    const int16_t* pcm = nullptr;
    while (EngineNextFrame(&frame, &width, &height, &pcm, &count)) {
        ++d.frames;
        if (count > 0)
            d.pcm.insert(d.pcm.end(), pcm, pcm + count);
    }
    return d;
}

struct StreamCase {
    const char* fixture;
    int buffSize;  // 0: small steps; else batches of this many megabytes in memory
};

class UnalignedStreamTest : public UnalignedPacksTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(UnalignedStreamTest, EveryPictureIsDelivered)
{
    std::string path;
    ASSERT_FIXTURE(GetParam().fixture, &path);
    const int expected = FfprobePictures(path);
    ASSERT_GE(expected, 750);
    const Decoded d = DecodeStream(path, GetParam().buffSize);
    EXPECT_EQ(d.frames, expected);
    EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
}

INSTANTIATE_TEST_SUITE_P(Streams, UnalignedStreamTest,
                         ::testing::Values(StreamCase{"vcd_30s.mpg", 0}, StreamCase{"vcd_30s.mpg", 1},
                                           StreamCase{"svcd_30s.mpg", 0}, StreamCase{"svcd_30s.mpg", 1}),
                         [](const ::testing::TestParamInfo<StreamCase>& p) {
                             return std::string(p.param.fixture[0] == 'v' ? "vcd" : "svcd") +
                                    (p.param.buffSize ? "_batches" : "_small_steps");
                         });

// The 44.1 kHz MPEG audio of the VideoCD reaches the output at its own rate
// and follows ffmpeg's decoding of the track over the whole 30 seconds.
TEST_F(UnalignedPacksTest, VcdAudioMatchesFfmpeg)
{
    std::string path;
    ASSERT_FIXTURE("vcd_30s.mpg", &path);
    const Decoded d = DecodeStream(path, 0);
    EXPECT_EQ(EnginePcmRate(), 44100);
    const std::vector<int16_t> theirs = FfmpegPcm(path);
    ASSERT_GT(theirs.size(), 2u * 44100 * 29);
    // Everything but the audio before the first decoded picture.
    EXPECT_GT(d.pcm.size(), theirs.size() - 2u * 44100 / 2);
    EXPECT_GE(ToneSnr(d.pcm, theirs, 44100), 30.0);
}

}  // namespace
