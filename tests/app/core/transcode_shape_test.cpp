// Every video profile shows a title's picture at its shape. The titles hold
// a box that looks square on the display they are made for (16:9 and 4:3,
// PAL and NTSC, 720, 704 and 352 samples a line); in each output the box,
// measured in a picture decoded by ffmpeg and scaled by the sample aspect
// ratio ffprobe reads, is as wide as tall within 5 %, and the aspect field
// says the shape: the source's, 4:3 or 16:9 on DVD and Super VideoCD, 4:3 on
// VideoCD, square samples for players that ignore the field. A profile that
// keeps the title's size and cannot say its shape at it (MPEG-1 of a
// half-width title) scales the picture to a width it can. AVI's vprp and
// MP4/MOV's pasp are read from the file itself. DVD outputs are taken by
// dvdauthor without a warning. A crop, pad or frame size the user sets holds.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/engine_frame_source.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "engine/engine.h"
#include "platform/keystore.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"
#include "tests/support/shown_picture.h"
#include "tests/support/temp_folder.h"

namespace {

// A title of the fixtures and the display aspect it is made for.
struct BoxTitle {
    const char* folder;
    double aspect;
};
const BoxTitle kTitles[] = {
    {"dvd_box_wide_pal", 16.0 / 9},
    {"dvd_box_pal", 4.0 / 3},
    {"dvd_box_ntsc", 4.0 / 3},
    // The other sizes of a DVD title: half width (352x576, 352x480), whose
    // samples (32:11, 24:11, 80:33, 20:11) lie past every MPEG-1 code, and
    // 704 wide.
    {"dvd_box_half_wide_pal", 16.0 / 9},
    {"dvd_box_half_pal", 4.0 / 3},
    {"dvd_box_half_wide_ntsc", 16.0 / 9},
    {"dvd_box_half_ntsc", 4.0 / 3},
    {"dvd_box_704_wide_pal", 16.0 / 9},
    {"dvd_box_704_ntsc", 4.0 / 3},
};

// What the aspect field of a profile's output says.
enum class Field {
    kSourceShape,  // the frame shows at the source's display aspect
    kDiscShape,    // 4:3 or 16:9, as the source (DVD, Super VideoCD)
    kFourThirds,   // 4:3 whatever the source (VideoCD)
    kSquare,       // square samples, the picture fitted with bars
    kNone,         // square samples and no field at all (RealMedia)
};

struct ProfileShape {
    const char* profile;
    Field field;
};

void PrintTo(const ProfileShape& c, std::ostream* out) { *out << c.profile; }

const ProfileShape kProfileShapes[] = {
    {"MPEG-4 Video Format", Field::kSourceShape},
    {"PSP Video Format", Field::kSquare},
    {"iPod MPEG-4 Movie", Field::kSquare},
    {"VideoCD Format", Field::kFourThirds},
    {"MPEG-1 Video Format", Field::kSourceShape},
    {"MPEG-2 Video Format", Field::kSourceShape},
    {"Super VideoCD Format", Field::kDiscShape},
    {"DVD Video Format", Field::kDiscShape},
    {"Archos AV500/GMini402", Field::kSquare},
    {"Archos AV700", Field::kSquare},
    {"AVI - Audio-Video Interleaved", Field::kSourceShape},
    {"Creative Zen Vision", Field::kSquare},
    {"iRiver RMP-100", Field::kSquare},
    {"DivX Movie", Field::kSourceShape},
    {"WMV Windows Media Video", Field::kSourceShape},
    {"ASF - Advanced Streaming Format", Field::kSourceShape},
    {"RM - RealPlayer Video Format", Field::kNone},
    {"3GPP - 3rd Generation Partnership Project", Field::kSquare},
    {"3GPP2 - 3rd Generation Partnership Project 2", Field::kSquare},
    {"MOV - QuickTime", Field::kSourceShape},
};

uint32_t Le32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}
uint32_t Be32(const std::string& b, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(b[at + i]);
    return v;
}

// The container's own field, read from the file: AVI's vprp chunk
// (dwFrameAspectRatio, the frame's display aspect x in the high 16 bits, y in
// the low ones, after five 32-bit fields) as a sample aspect ratio of the
// width x height frame, and MP4/MOV's pasp box (hSpacing, vSpacing). 0 when
// the file has none; -1 for a container without such a field.
double ContainerSampleAspect(const std::string& file, const std::string& demuxer, int width, int height)
{
    const std::string bytes = FileBytes(file);
    if (demuxer == "avi") {
        const size_t at = bytes.find("vprp");
        if (at == std::string::npos || at + 8 + 24 > bytes.size())
            return 0;
        const uint32_t frameAspect = Le32(bytes, at + 8 + 20);
        const double x = frameAspect >> 16, y = frameAspect & 0xFFFF;
        return y > 0 ? x / y * height / width : 0;
    }
    if (demuxer == "mov") {
        const size_t at = bytes.find("pasp");
        if (at == std::string::npos || at + 12 > bytes.size())
            return 0;
        const double v = Be32(bytes, at + 8);
        return v > 0 ? Be32(bytes, at + 4) / v : 0;
    }
    return -1;
}

// dvdauthor's report of a title made of the file: its warnings and errors,
// and the aspect it found ("4:3", "16:9"); false when it failed.
bool AuthorDvd(const std::string& vob, const std::string& folder, std::string* complaints, std::string* aspect)
{
    std::string out, errors;
    const int status = RunToolStatus({"env", "VIDEO_FORMAT=NTSC", "dvdauthor", "-o", folder, "-t", vob}, &out, &errors);
    std::istringstream lines(out + errors);
    std::string line;
    const std::string kAspect = "INFO: Aspect ratio: ";
    while (std::getline(lines, line)) {
        if (line.rfind("WARN", 0) == 0 || line.rfind("ERR", 0) == 0)
            *complaints += line + "\n";
        if (line.rfind(kAspect, 0) == 0)
            *aspect = line.substr(kAspect.size());
    }
    return status == 0;
}

class TranscodeShape : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        HostInstallCopyRoutine();
        LoadInputSettings(&settings_);
    }
    void TearDown() override { EngineClose(); }

    // Converts the first half second of the fixture folder's title with the
    // profile into NAME.EXT in the test's folder; `adjust` changes the record after the
    // profile filled it. The file's path, or "" when the job failed.
    std::string Convert(const char* folder, const char* profileName, const std::string& name,
                        const std::function<void(OPT_BLOCK&)>& adjust = {})
    {
        EngineClose();
        if (!FixtureExists(folder)) {
            ADD_FAILURE() << FixtureExists(folder).message();
            return "";
        }
        const std::string dvd = FixturePath(folder);
        EngineSource source;
        std::string error;
        if (!OpenEngineSource(dvd, 1, settings_, &source, &error)) {
            ADD_FAILURE() << error;
            return "";
        }
        const OutputProfile* profile = FindOutputProfile(profileName);
        if (!profile) {
            ADD_FAILURE() << "no profile " << profileName;
            return "";
        }
        InitOptBlock(record_);
        RunProfileApply(*profile, &record_);
        if (adjust)
            adjust(record_);
        record_.output_file = folder_ / (name + "." + profile->extension);
        ClipRange range;
        EXPECT_TRUE(TitleClipRange(source.title, 0.0, 0.5, &range));
        EncodeJob job;
        job.record = &record_;
        job.source = &frames_;
        job.view = &view_;
        job.frame_rate_index = source.settings.FrameRate;
        job.title_seconds = source.title.TotalSeconds;
        job.input_files = source.source_files;
        job.ranges = {range};
        const EncodeJobResult result = RunEncodeJob(job);
        if (result.code != 0) {
            ADD_FAILURE() << result.text;
            return "";
        }
        return record_.output_file;
    }

    RecordingHost host_;
    TempFolder folder_;
    InputSettings settings_;
    EngineFrameSource frames_;
    RecordingView view_;
    OPT_BLOCK record_;
};

class ProfileShapeJob : public TranscodeShape, public ::testing::WithParamInterface<ProfileShape> {};

TEST_P(ProfileShapeJob, ShowsTheBoxSquare)
{
    const ProfileShape& c = GetParam();
    for (const BoxTitle& title : kTitles) {
        SCOPED_TRACE(std::string(c.profile) + " from " + title.folder);
        const std::string file = Convert(title.folder, c.profile, title.folder);
        ASSERT_FALSE(file.empty());
        const ShownPicture shown = ShowPicture(file);
        std::printf("%-45s %-22s %4dx%-4d sample %-7s display %-7s box %3dx%-3d shown %.3f\n", c.profile, title.folder,
                    shown.width, shown.height, shown.sample_aspect.c_str(), shown.display_aspect.c_str(),
                    shown.box.width, shown.box.height, shown.box_ratio);
        EXPECT_NEAR(shown.box_ratio, 1.0, 0.05)
            << "box " << shown.box.width << "x" << shown.box.height << " at sample aspect " << shown.sample_aspect;
        // The frame as the field shows it.
        const double display = shown.sample * shown.width / shown.height;
        switch (c.field) {
        case Field::kSourceShape:
            EXPECT_NEAR(display / title.aspect, 1.0, 0.03) << shown.display_aspect;
            break;
        case Field::kDiscShape:
            EXPECT_EQ(shown.display_aspect, title.aspect > 1.5 ? "16:9" : "4:3");
            break;
        case Field::kFourThirds:
            EXPECT_NEAR(display / (4.0 / 3), 1.0, 0.01) << shown.display_aspect;
            break;
        case Field::kSquare:
            EXPECT_EQ(shown.sample_aspect, "1:1");
            break;
        case Field::kNone:
            EXPECT_EQ(ProbedRatio(shown.sample_aspect), 0) << shown.sample_aspect;
            break;
        }
        // AVI and the MP4 family write the field into the container too.
        const std::string demuxer = ProfileDemuxer(record_.file_oformat->name);
        const double container = ContainerSampleAspect(file, demuxer, shown.width, shown.height);
        if (container >= 0) {
            EXPECT_NEAR(container, shown.sample, 0.005) << demuxer << " field";
        }
        if (std::strcmp(record_.file_oformat->name, "dvd") == 0) {
            std::string complaints, aspect;
            EXPECT_TRUE(AuthorDvd(file, folder_ / (std::string(title.folder) + "_authored"), &complaints, &aspect));
            EXPECT_EQ(complaints, "");
            EXPECT_EQ(aspect, title.aspect > 1.5 ? "16:9" : "4:3");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VideoProfiles, ProfileShapeJob, ::testing::ValuesIn(kProfileShapes),
                         [](const ::testing::TestParamInfo<ProfileShape>& param) {
                             std::string name;
                             for (const char* p = param.param.profile; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Every profile that makes video has a row above.
TEST(ProfileShapes, EveryVideoProfileIsChecked)
{
    for (int i = 0; i < kOutputProfileCount; ++i) {
        OPT_BLOCK record;
        InitOptBlock(record);
        RunProfileApply(OutputProfileTable[i], &record);
        bool listed = false;
        for (const ProfileShape& c : kProfileShapes)
            listed |= std::strcmp(c.profile, OutputProfileTable[i].name) == 0;
        EXPECT_EQ(listed, record.video_disable == 0) << OutputProfileTable[i].name;
    }
}

// What the user sets in the expert options holds and the field follows it:
// pads that letterbox the 16:9 title on a DVD make a 4:3 DVD; a crop of the
// 16:9 title's sides to 4:3 makes a 4:3 AVI; a frame size of 640x360 for the
// 4:3 title keeps 640x360 with samples 3:4; where the stream cannot say the
// shape, a size the user set gets bars and one taken from the source
// another width.
TEST_F(TranscodeShape, ExpertCropPadAndSizeHold)
{
    const struct {
        const char* name;
        const char* title;
        const char* profile;
        std::function<void(OPT_BLOCK&)> adjust;
        int width, height;
        const char* display;
    } cases[] = {
        {"padded", "dvd_box_wide_pal", "DVD Video Format",
         [](OPT_BLOCK& r) {
             ASSERT_TRUE(SetPadBands(r, "0;60;0;60"));
             SetFrameSize(r, "720x360");
         },
         720, 480, "4:3"},
        {"cropped", "dvd_box_wide_pal", "AVI - Audio-Video Interleaved",
         [](OPT_BLOCK& r) {
             ASSERT_TRUE(SetCropBands(r, "90;0;90;0"));  // the profile keeps the source's size, cropped
         },
         540, 576, "4:3"},
        {"sized", "dvd_box_pal", "AVI - Audio-Video Interleaved", [](OPT_BLOCK& r) { SetFrameSize(r, "640x360"); }, 640,
         360, "4:3"},
        // Where the stream cannot say the shape at the size the user set,
        // bars keep it: the half-width 16:9 title kept at 352x576 in MPEG-1
        // (whose widest code shows that frame at 49:54) is letterboxed.
        {"sized MPEG-1", "dvd_box_half_wide_pal", "MPEG-1 Video Format",
         [](OPT_BLOCK& r) { SetFrameSize(r, "352x576"); }, 352, 576, "49:54"},
        // A crop that MPEG-2's codes cannot say (320x376 of 4:3 PAL, 0.91:1),
        // at the size the profile takes from it, is scaled to square samples.
        {"cropped MPEG-2", "dvd_box_pal", "MPEG-2 Video Format",
         [](OPT_BLOCK& r) { ASSERT_TRUE(SetCropBands(r, "200;100;200;100")); }, 342, 376, "171:188"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Convert(c.title, c.profile, c.name, c.adjust);
        ASSERT_FALSE(file.empty());
        const ShownPicture shown = ShowPicture(file);
        EXPECT_EQ(shown.width, c.width);
        EXPECT_EQ(shown.height, c.height);
        EXPECT_EQ(shown.display_aspect, c.display);
        EXPECT_NEAR(shown.box_ratio, 1.0, 0.05) << "box " << shown.box.width << "x" << shown.box.height;
        if (std::strcmp(record_.file_oformat->name, "dvd") == 0) {
            std::string complaints, aspect;
            EXPECT_TRUE(AuthorDvd(file, folder_ / "authored", &complaints, &aspect));
            EXPECT_EQ(complaints, "");
        }
    }
}

}  // namespace
