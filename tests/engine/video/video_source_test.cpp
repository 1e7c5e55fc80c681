// The video of program streams decoded through the input, the demultiplexer
// and the decoder (the path of tools/video_decode), against ffmpeg's decoding
// of the same files.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/common/engine_state.h"
#include "engine/video/video.h"
#include "engine/video/video_source.h"
#include "tests/support/fixtures.h"
#include "tests/support/video_test_util.h"

namespace {

// Decodes the video of a file through VideoOpenFile; the pictures in hand-over order.
std::vector<DecodedPicture> DecodeFile(const std::string& path, int expectedKind)
{
    std::vector<DecodedPicture> pictures;
    VideoReset();
    VideoSelectRoutines(1);
    VideoSetPictureSink(CollectPicture, &pictures);
    EXPECT_EQ(VideoOpenFile(path.c_str()), expectedKind);
    for (int guard = 0; guard < 100000 && DecFindPictureHeader(); guard++)
        DecDecodePicture();
    EXPECT_EQ(Engine().EngineStatus, kStatusEndOfInput);
    VideoCloseFile();
    VideoSetPictureSink(nullptr, nullptr);
    VideoFreePictures();
    return pictures;
}

struct ProgramCase {
    const char* fixture;
    int frames;  // what ffprobe counts in the fixture
};

class VideoFromProgramStream : public ::testing::TestWithParam<ProgramCase> {};

// Same number of pictures as ffmpeg, in display order, each within 48 dB PSNR
// of ffmpeg's picture; the DVD's VOB holds both program chains one after the
// other, with navigation packs and three audio tracks around the video.
TEST_P(VideoFromProgramStream, MatchesFfmpeg)
{
    const ProgramCase& c = GetParam();
    std::string path;
    ASSERT_FIXTURE(c.fixture, &path);
    std::string oracle;
    ASSERT_TRUE(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
                         "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                        &oracle));
    const std::vector<DecodedPicture> pictures = DecodeFile(path, kVideoFileProgramStream);
    ASSERT_FALSE(pictures.empty());
    EXPECT_EQ(pictures[0].width, 720);
    EXPECT_EQ(pictures[0].height, 576);
    const size_t frameSize = pictures[0].data.size();
    EXPECT_EQ(pictures.size(), size_t(c.frames));
    EXPECT_EQ(pictures.size(), oracle.size() / frameSize);
    for (size_t i = 0; i < pictures.size() && (i + 1) * frameSize <= oracle.size(); i++) {
        EXPECT_EQ(pictures[i].displayNumber, int(i));
        const PictureDifference d = ComparePictures(
            pictures[i].data.data(), reinterpret_cast<const uint8_t*>(oracle.data()) + i * frameSize, frameSize);
        EXPECT_GE(d.psnr, 48.0) << "picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VideoFromProgramStream,
                         ::testing::Values(ProgramCase{"ps_mpeg2.mpg", 75},
                                           ProgramCase{"dvd_pal/VIDEO_TS/VTS_01_1.VOB", 225}));

// An elementary stream read from its file through the input gives exactly the
// pictures of the same stream decoded from memory.
TEST(VideoFromFile, ElementaryStreamEqualsMemoryDecoding)
{
    const std::string name = "video_m2_ilace.m2v";
    std::string path;
    ASSERT_FIXTURE(name, &path);
    const std::vector<DecodedPicture> fromFile = DecodeFile(path, kVideoFileElementary);
    const std::vector<DecodedPicture> fromMemory = DecodeVideo(ReadVideoFixture(name), 1);
    ASSERT_EQ(fromFile.size(), fromMemory.size());
    for (size_t i = 0; i < fromFile.size(); i++)
        EXPECT_TRUE(fromFile[i].data == fromMemory[i].data) << "picture " << i;
}

// A file that is neither, or missing, is refused with a stop code.
TEST(VideoFromFile, UnknownOrMissingFileIsRefused)
{
    const std::string path = ::testing::TempDir() + "video_source_junk.bin";
    {
        std::ofstream junk(path, std::ios::binary);
        junk << std::string(5000, '\x10') << "no start code here";
    }
    VideoReset();
    EXPECT_EQ(VideoOpenFile(path.c_str()), kVideoFileUnknown);
    EXPECT_EQ(Engine().EngineStatus, kStatusDecodeError);
    EXPECT_EQ(VideoOpenFile((path + ".missing").c_str()), kVideoFileUnknown);
    EXPECT_EQ(Engine().EngineStatus, kStatusDecodeError);
    EXPECT_FALSE(DecFindPictureHeader());
}

}  // namespace
