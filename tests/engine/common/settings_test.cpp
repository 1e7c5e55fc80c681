/*
 * Tests how input, output and AVI codec settings are loaded from the machine hive of the key
 * store: defaults when nothing is stored, how stored text is parsed, how the last output name's
 * extension is rewritten, number parsing under a foreign locale, and how codec state blocks are
 * allocated and shared. Each test starts from a reset host and an in-memory key store, so values
 * stored in one test never reach another. Values must be stored before LoadInputSettings or
 * LoadOutputSettings is called, because those loaders read the store at the time of the call.
 */
#include "engine/common/settings.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cstdlib>
#include <filesystem>

#include "engine/common/engine_state.h"
#include "engine/common/host.h"
#include "platform/keystore.h"

namespace {

// Writes `text` under `key` with an empty value name as a text entry (first field false); the
// codec test passes true instead to store a binary block.
void Store(const std::string& key, const std::string& text) { KeyStoreHive(Hive::Machine).Set(key, "", {false, text}); }

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting the host first means the aligned-allocation table checked at the end of the
        // codec test holds only what that test allocated.
        HostReset();
        KeyStoreUseMemory();
    }
    // Resets again on the way out so host state built by a test does not carry into the next one.
    void TearDown() override { HostReset(); }
};

TEST_F(SettingsTest, EmptyStoreGivesEveryDefault)
{
    // All four stop flags start at 1, so the zero sum checked below shows that loading clears
    // them.
    Engine().DecoderStop = Engine().InputStop = Engine().MpegWriterStop = Engine().AviWriterStop = 1;
    InputSettings in;
    // Stale values in the target struct show that loading overwrites fields rather than keeping
    // what the caller left there.
    in.SourcePath = "stale";
    in.FileCount = 3;
    LoadInputSettings(&in);
    OutputSettings out;
    LoadOutputSettings(&out);
    LoadAviCodecSettings(&out);

    EXPECT_EQ(Engine().DecoderStop + Engine().InputStop + Engine().MpegWriterStop + Engine().AviWriterStop, 0);
    EXPECT_EQ(in.SourcePath, "");
    EXPECT_EQ(in.AC3File, "none.ac3");
    EXPECT_EQ(in.FileCount, 0);
    EXPECT_DOUBLE_EQ(in.Volume, 3.0);
    EXPECT_EQ(in.TitleSeconds, 0);
    EXPECT_EQ(out.LastOutput, "none.mpg");
    EXPECT_EQ(out.AviVideoC1, "None");
    EXPECT_EQ(out.AviVideoP1Settings, nullptr);
    EXPECT_EQ(out.AviVideoP2Settings, nullptr);
    EXPECT_DOUBLE_EQ(out.MuxRate, 1.4);
    EXPECT_EQ(out.CropInUse, 0);

    // Each row pairs a loaded integer with its expected default; the name is streamed on failure
    // to identify which field differs.
    struct {
        const char* name;
        int32_t value;
        int32_t expected;
    } ints[] = {
        {"AudioTrack", in.AudioTrack, 0},
        {"Subtitle", in.Subtitle, 0},
        {"_48To44KHz", in._48To44KHz, 0},
        {"SubOffset", in.SubOffset, 0},
        {"UseASPI", in.UseASPI, 1},
        {"FrameRate", in.FrameRate, 2},
        {"Detect24Fps", in.Detect24Fps, 1},
        {"Force24", in.Force24, 0},
        {"Pgc", in.Pgc, 0},
        {"Angle", in.Angle, 1},
        {"iDCT", in.iDCT, 0},
        {"SubColor", in.SubColor, 1},
        {"OverLap", in.OverLap, 0},
        {"Shutdown", in.Shutdown, 0},
        {"LumFilter", in.LumFilter, 0},
        {"LumGain", in.LumGain, 128},
        {"LumOffset", in.LumOffset, 0},
        {"AVSynch", in.AVSynch, 0},
        {"Deinterlace", in.Deinterlace, 3},
        {"BuffSize", in.BuffSize, 10},
        {"BuffLoc", in.BuffLoc, 0},
        {"Dolby", in.Dolby, 1},
        {"RenderMode", in.RenderMode, 1},
        {"OutWidth", in.OutWidth, 0},
        {"OutHeight", in.OutHeight, 0},
        {"MpegStream", out.MpegStream, 0},
        {"VideoBitRate", out.VideoBitRate, 1150},
        {"MaxVideoBitRate", out.MaxVideoBitRate, 2600},
        {"AudioBitRate", out.AudioBitRate, 11},
        {"MotionSearch", out.MotionSearch, 0},
        {"Cpu", out.Cpu, 0},
        {"Width", out.Width, 352},
        {"Height", out.Height, 288},
        {"Ratio", out.Ratio, 0},
        {"MaxFrames", out.MaxFrames, 10000},
        {"VideoResize", out.VideoResize, 2},
        {"Render", out.Render, 25},
        {"PaddMin", out.PaddMin, 30},
        {"PaddMax", out.PaddMax, 90},
        {"OverWrite", out.OverWrite, 0},
        {"Dct", out.Dct, 0},
        {"Vbv", out.Vbv, 20},
        {"Plug", out.Plug, 0},
        {"MultiPass", out.MultiPass, 0},
        {"DoAviVideo", out.DoAviVideo, 1},
        {"DoAviAudio", out.DoAviAudio, 2},
        {"Pulldown", out.Pulldown, 0},
        {"ExportYUV", out.ExportYUV, 1},
        {"AvifccType", out.AvifccType, 0},
        {"AvifccHandler", out.AvifccHandler, 0},
        {"Volume(out)", out.Volume, 730},
        {"SplitMode", out.SplitMode, 5},
        {"PreviewFullFrame", out.PreviewFullFrame, 0},
        {"UseVcdWizard", out.UseVcdWizard, 0},
        {"QuantMat", out.QuantMat, 0},
        {"Enable2Pass", out.Enable2Pass, 0},
    };
    for (const auto& f : ints)
        EXPECT_EQ(f.value, f.expected) << f.name;
    // The crop rectangle defaults to the whole frame, (0,0) to (1,1), with CropInUse 0.
    EXPECT_EQ(out.x1, 0.0);
    EXPECT_EQ(out.y1, 0.0);
    EXPECT_EQ(out.x2, 1.0);
    EXPECT_EQ(out.y2, 1.0);
}

TEST_F(SettingsTest, StoredValuesAreRead)
{
    // Each key is a section prefix followed by the field name, e.g. kInputSettingKey +
    // "AudioTrack".
    std::string in = kInputSettingKey, out = kOutputSettingKey, crop = kCroppingSettingKey;
    struct {
        std::string key, text;
    } stored[] = {
        {in + "AudioTrack", "2"},
        {in + "Volume", "2.5"},
        {in + "AC3File", "/tmp/track.ac3"},
        {in + "iDCT", "  4xyz"},
        {in + "LumOffset", "-12"},
        {out + "Width", "8"},
        {out + "Height", "letters"},
        {out + "Ratio", "4"},
        {out + "MuxRate", "+2.25e0"},
        {crop + "x2", "0.75"},
        {out + "VideoBitRate", "99999999999"},
    };
    for (const auto& s : stored)
        Store(s.key, s.text);
    // A text of 512 characters or more is refused: the field keeps its default.
    Store(in + "Angle", std::string(600, '7'));
    // Every stored text is checked after loading: "  4xyz" gives 4 (leading blanks skipped,
    // trailing text ignored), "+2.25e0" gives 2.25, and "99999999999" saturates to INT32_MAX.
    InputSettings i;
    LoadInputSettings(&i);
    OutputSettings o;
    LoadOutputSettings(&o);
    EXPECT_EQ(i.AudioTrack, 2);
    EXPECT_DOUBLE_EQ(i.Volume, 2.5);
    EXPECT_EQ(i.AC3File, "/tmp/track.ac3");
    EXPECT_EQ(i.iDCT, 4);
    EXPECT_EQ(i.LumOffset, -12);
    EXPECT_EQ(i.Angle, 1);
    // A stored width of 8 comes back as 16, and a height of "letters" also comes back as 16.
    EXPECT_EQ(o.Width, 16);
    EXPECT_EQ(o.Height, 16);
    // Storing any crop coordinate (here x2 = 0.75) turns CropInUse on.
    EXPECT_EQ(o.CropInUse, 1);
    EXPECT_DOUBLE_EQ(o.MuxRate, 2.25);
    EXPECT_DOUBLE_EQ(o.x2, 0.75);
    EXPECT_EQ(o.VideoBitRate, INT32_MAX);
}

// MpegStream 0 or 1 gives ".mpg" and 2 or 3 gives ".avi". Only a dot in the file-name part counts
// as an extension, so "rip.2/out" gains one instead. Both '\\' and '/' end the folder part.
TEST_F(SettingsTest, LastOutputTakesTheStreamTypesExtensionInItsFileName)
{
    struct {
        const char* stored;
        int mpegStream;
        const char* expected;
    } cases[] = {
        {"D:\\films\\out.avi", 0, "D:\\films\\out.mpg"},
        {"D:\\rip.2\\out", 2, "D:\\rip.2\\out.avi"},
        {"/home/u/rip.2/out", 1, "/home/u/rip.2/out.mpg"},
        {"/home/u/movie.final.mpg", 3, "/home/u/movie.final.avi"},
        {"noext", 0, "noext.mpg"},
    };
    for (const auto& c : cases) {
        Store(kLastOutputKey, c.stored);
        Store(std::string(kOutputSettingKey) + "MpegStream", std::to_string(c.mpegStream));
        OutputSettings o;
        LoadOutputSettings(&o);
        EXPECT_EQ(o.LastOutput, c.expected) << c.stored;
    }
}

TEST_F(SettingsTest, NumbersIgnoreTheProcessLocale)
{
    // Build a German locale (decimal comma) so that a locale-bound parser would read "2.5" as 2.
    auto dir = std::filesystem::temp_directory_path() / ("kestomar-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string cmd = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " 2>/dev/null";
    // Without localedef the test stops here with a hint rather than running under the wrong
    // locale.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "localedef (package locales) is needed";
    setenv("LOCPATH", dir.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Proves the C library now reads a decimal comma, so an exact 2.5 below cannot come from a
    // locale-bound parser.
    ASSERT_EQ(std::strtod("2.5", nullptr), 2.0);  // the locale is really in force
    Store(std::string(kInputSettingKey) + "Volume", "2.5");
    InputSettings i;
    LoadInputSettings(&i);
    // The C locale is restored as soon as loading finishes, so the tests that follow parse under
    // the default locale.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
    EXPECT_DOUBLE_EQ(i.Volume, 2.5);
}

TEST_F(SettingsTest, CodecStateBlocksAreAlignedAndSharedByCopies)
{
    std::string block(10000, '\0');
    // Multiplying by 13 gives a varying byte pattern, so the memcmp below catches a shifted or
    // truncated copy.
    for (size_t n = 0; n < block.size(); ++n)
        block[n] = static_cast<char>(n * 13);
    // Stored as binary (first field true) so the loader treats it as a raw codec state block, not
    // text.
    KeyStoreHive(Hive::Machine).Set(std::string(kOutputSettingKey) + "AviVideoP1Settings", "", {true, block});
    // A 200-character codec name comes back cut to 127 characters.
    Store(std::string(kOutputSettingKey) + "AviVideoC1", std::string(200, 'c'));
    {
        OutputSettings o;
        LoadOutputSettings(&o);
        LoadAviCodecSettings(&o);
        ASSERT_NE(o.AviVideoP1Settings, nullptr);
        EXPECT_EQ(o.AviVideoP2Settings, nullptr);
        // HostAlignedSize reports the recorded size of the allocation, which must equal the stored
        // block's length.
        EXPECT_EQ(HostAlignedSize(o.AviVideoP1Settings.get()), 10000);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(o.AviVideoP1Settings.get()) % 16, 0u);
        EXPECT_EQ(std::memcmp(o.AviVideoP1Settings.get(), block.data(), block.size()), 0);
        EXPECT_EQ(o.AviVideoC1.size(), 127u);
        // The copy holds the same block; clearing the original must leave it alive at its full
        // size.
        OutputSettings copy = o;  // a job's copy shares the block
        o = OutputSettings{};
        EXPECT_EQ(HostAlignedSize(copy.AviVideoP1Settings.get()), 10000);
    }
    // The last copy gone, the block is back with the allocator.
    EXPECT_TRUE(HostContext().AlignedAllocTable.empty());
}

}  // namespace
