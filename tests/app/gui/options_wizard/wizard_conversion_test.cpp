// A job edited in the wizard through its widgets converts, through the
// transcoding driver, into a file whose ffprobe values show the edits:
// container, codecs, frame size and rate, sample rate, channels, and the
// video and audio bit rates within the encoders' tolerance (the video's
// rate tolerance set in the wizard too, as a short clip needs it).
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>

#include <cstdlib>
#include <sstream>

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/transcode_job.h"
#include "app/gui/options_wizard/options_wizard.h"
#include "tests/app/gui/gui_test_support.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/driver_test_support.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

using namespace wizard_test;

namespace {

// The bytes of a stream's packets as bits per second of its duration.
double MeasuredBitRate(const std::string& file, const std::string& select, double seconds)
{
    std::string text;
    // With csv=p=0, ffprobe prints one packet size per line with no section prefix; -1 is returned
    // when the tool cannot be run.
    if (!RunTool({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries", "packet=size", "-of", "csv=p=0",
                  file},
                 &text))
        return -1;
    std::istringstream lines(text);
    double bytes = 0;
    // The sizes on all lines are summed; atof reads an empty line as 0, so a trailing blank line
    // adds nothing.
    for (std::string line; std::getline(lines, line);)
        bytes += std::atof(line.c_str());
    // Bytes are turned into bits and divided by the duration, so 450000 bytes over 4 seconds give
    // 900000 bit/s.
    return bytes * 8 / seconds;
}

// One row of the table: which profile the job starts from, the widget edits to make on the
// wizard's Video and Audio tabs, and the values ffprobe must then read back from the written file.
struct Conversion {
    const char* profile;
    const char* name;  // of the output file
    // Edits of the "Video" and "Audio" tabs: control, "pick:" + entry or typed text.
    std::vector<std::pair<const char*, std::string>> video, audio;
    // What ffprobe reads.
    const char* format;  // a name of format_name
    const char* video_codec;
    int width, height;
    const char* frame_rate;  // r_frame_rate
    double video_kbits;
    // The allowed deviation is this fraction of video_kbits, so 0.1 of 900 kbit/s accepts any
    // measured rate from 810 to 990.
    double video_tolerance;  // a fraction of the target, with the rate tolerance set to 300 kbit/s
    const char* audio_codec;
    int sample_rate, channels;
    double audio_kbits;
};

// The fixture has no members of its own; it exists only so TEST_P can draw each Conversion through
// GetParam.
class WizardConversion : public ::testing::TestWithParam<Conversion> {};

TEST_P(WizardConversion, FileShowsTheEdits)
{
    const Conversion& c = GetParam();
    RecordingHost host;
    TempFolder out;
    ApplySkin(0);
    // The output folder is set to the temporary folder, so the typed file name and the converted
    // file stay inside out.
    OutputNameContext().OutputFolder = out.path();
    VobInfo job;
    InitOptBlock(job.opt_block);
    job.opt_block.frame_width = 720;
    job.opt_block.frame_height = 576;
    job.opt_block.source_file = out / "source.vob";
    // The profile name must be one FindOutputProfile finds, since its result is dereferenced
    // without a check; the profile is applied after the 720x576 source size is set.
    RunProfileApply(*FindOutputProfile(c.profile), &job.opt_block);
    // These output settings are written after RunProfileApply, which is handed only opt_block.
    job.output_settings.Width = 352;
    job.output_settings.Height = 288;

    TSarnevoOutputOptionForm form(job);
    form.show();
    Click(form.findChild<QPushButton*>("NextBtn"));
    auto* tabs = form.findChild<QTabWidget*>("OutputPageControl");
    // Tab 0 holds the output file edit, which gets the full path inside out rather than a bare
    // name.
    tabs->setCurrentIndex(0);
    TypeInto(form.findChild<QWidget*>("OutputVideoFileEdit"), out / c.name);
    for (const auto* edits : {&c.video, &c.audio}) {
        // The video list is applied on tab 1 and the audio list on tab 2, each tab made current
        // before its controls are edited.
        tabs->setCurrentIndex(edits == &c.video ? 1 : 2);
        for (const auto& [control, input] : *edits) {
            SCOPED_TRACE(control);
            QWidget* w = form.findChild<QWidget*>(control);
            // rfind at position 0 tests for the "pick:" prefix; substr(5) drops those five
            // characters, so "pick:mp2" chooses "mp2" in the combo box, while an entry such as
            // "900" is typed as text.
            if (input.rfind("pick:", 0) == 0)
                Choose(qobject_cast<QComboBox*>(w), input.substr(5));
            else
                TypeInto(w, input);
        }
    }
    // Only the DVD case saves a screenshot; the loop ends on tab 2, so the audio tab is the one
    // showing.
    if (c.video_codec == std::string("mpeg2video"))
        SaveScreen(&form, "wizard_conversion_audio_tab");
    Click(form.findChild<QPushButton*>("FinishBtn"));
    ASSERT_EQ(form.result(), 1);
    // The host records message boxes, and any box fails the test; the streamed text is evaluated
    // only on failure, when boxes is non-empty, so boxes[0] exists.
    ASSERT_TRUE(host.boxes.empty()) << host.boxes[0].text;

    // Four seconds of a moving picture at 25 frames a second, stereo PCM at 48 kHz.
    constexpr double kSeconds = 4.0;
    const EncodeJobResult result = wizard_test::ConvertSynthetic(job, 100);
    // A non-zero code from the conversion stops the test and prints the text returned with it.
    ASSERT_EQ(result.code, 0) << result.text;

    const std::string file = out / c.name;
    // Keys take the form "section.field"; operator[] gives an empty string for a missing key, so
    // atoi yields 0 and a missing stream fails the equality checks.
    std::map<std::string, std::string> probe = ProbeAll(file);
    // format_name can hold several comma-separated names, so only a substring match is required.
    EXPECT_NE(probe["format.format_name"].find(c.format), std::string::npos) << probe["format.format_name"];
    EXPECT_EQ(probe["video.codec_name"], c.video_codec);
    EXPECT_EQ(std::atoi(probe["video.width"].c_str()), c.width);
    EXPECT_EQ(std::atoi(probe["video.height"].c_str()), c.height);
    // 29.97 picked in the wizard must read back as the exact fraction 30000/1001.
    EXPECT_EQ(probe["video.r_frame_rate"], c.frame_rate);
    EXPECT_EQ(probe["audio.codec_name"], c.audio_codec);
    EXPECT_EQ(std::atoi(probe["audio.sample_rate"].c_str()), c.sample_rate);
    EXPECT_EQ(std::atoi(probe["audio.channels"].c_str()), c.channels);
    const double video = MeasuredBitRate(file, "v:0", kSeconds) / 1000;
    // For the AVI row, 450000 bytes of video packets over 4 seconds give 900 kbit/s, inside 810 to
    // 990.
    EXPECT_NEAR(video, c.video_kbits, c.video_kbits * c.video_tolerance);
    // Constant-rate audio: the stream's own rate, and the bytes written.
    EXPECT_EQ(ProbeEntry(file, "a:0", "stream=bit_rate"), std::to_string(static_cast<int>(c.audio_kbits * 1000)));
    // The packet bytes are checked as well as the stream's declared bit_rate: 96 kbit/s over 4
    // seconds is 48000 bytes, and the 10% margin accepts 86.4 to 105.6 kbit/s.
    const double audio = MeasuredBitRate(file, "a:0", kSeconds) / 1000;
    EXPECT_NEAR(audio, c.audio_kbits, c.audio_kbits * 0.1);
}

INSTANTIATE_TEST_SUITE_P(Edits, WizardConversion,
                         ::testing::Values(Conversion{"AVI - Audio-Video Interleaved",
                                                      "film.avi",
                                                      {{"VideoCodecComboBox", "pick:mpeg4"},
                                                       {"FrameSizeComboBox", "pick:352x288 - VCD compliant PAL"},
                                                       {"FrameRateComboBox", "pick:29.97 - NTSC"},
                                                       {"BitrateComboBox", "900"},
                                                       {"ToleranceSpinEdit", "300"}},
                                                      {{"AudioComboBox", "pick:mp2"},
                                                       {"SampleRateComboBox", "pick:32000"},
                                                       {"ChannelComboBox", "pick:1 (Mono)"},
                                                       {"AudioBitrateComboBox", "pick:96"}},
                                                      "avi",
                                                      "mpeg4",
                                                      352,
                                                      288,
                                                      "30000/1001",
                                                      900,
                                                      0.1,
                                                      "mp2",
                                                      32000,
                                                      1,
                                                      96},
                                           Conversion{"DVD Video Format",
                                                      "film.vob",
                                                      {{"FrameSizeComboBox", "pick:480x576 - SVCD compliant PAL"},
                                                       {"FrameRateComboBox", "pick:25 - PAL"},
                                                       {"BitrateComboBox", "1000"},
                                                       {"ToleranceSpinEdit", "300"}},
                                                      {{"SampleRateComboBox", "pick:48000"},
                                                       {"ChannelComboBox", "pick:5.1 (5.1)"},
                                                       {"AudioBitrateComboBox", "384"}},
                                                      "mpeg",
                                                      "mpeg2video",
                                                      480,
                                                      576,
                                                      "25/1",
                                                      1000,
                                                      0.1,
                                                      "ac3",
                                                      48000,
                                                      6,
                                                      384}),
                         [](const ::testing::TestParamInfo<Conversion>& param) {
                             // The video codec becomes the test name's suffix, so it must differ
                             // between rows and contain only characters gtest accepts in a name,
                             // as "mpeg4" and "mpeg2video" do.
                             return std::string(param.param.video_codec);
                         });

}  // namespace
