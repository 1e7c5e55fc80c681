// The options wizard's model on its own, without a widget: jobs of the PAL
// fixture DVD on a few profiles, each edited through the model's handlers as
// the form would call them. The working record is a deep copy of the job's;
// each handler writes what the record's own setter writes for that text, and
// nothing else; a refused value leaves the record as it was; nothing is
// written while the controls load, nor by pages shown and left as loaded;
// "Finish" hands the working copy and the changed page fields to the job,
// and a wizard closed without it leaves the job as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/core/output_file_name.h"
#include "app/core/output_profiles.h"
#include "app/core/source_job.h"
#include "app/core/user_settings.h"
#include "app/gui/options_wizard/wizard_controls.h"
#include "app/gui/options_wizard/wizard_model.h"
#include "platform/keystore.h"
#include "tests/app/gui/wizard_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_host.h"
#include "tests/support/temp_folder.h"

using namespace wizard_test;

namespace {

// Profiles of each page family: MPEG-2 with AC-3, MPEG-4 with AAC, AVI with MP3.
const char* const kProfiles[] = {"DVD Video Format", "PSP Video Format", "AVI - Audio-Video Interleaved"};

class WizardModelTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        KeyStoreUseMemory();
        InitLanguage(kLangUserKey);
        LoadInputSettings(&context.input);
        LoadOutputSettings(&context.output);
        LoadAviCodecSettings(&context.output);
        OutputNameContext().OutputFolder = out.path();
        ASSERT_TRUE(FixtureExists("dvd_pal"));
        const OutputProfile* profile = FindOutputProfile(GetParam());
        ASSERT_TRUE(profile) << GetParam();
        job = AddSourceJob(context, FixturePath("dvd_pal") + "/VIDEO_TS/VTS_01_0.IFO", profile);
        ASSERT_TRUE(job);
    }
    void TearDown() override { EngineClose(); }

    // A model as the form holds it once its controls are loaded.
    std::unique_ptr<OptionsWizardModel> Loaded()
    {
        auto model = std::make_unique<OptionsWizardModel>(*job);
        model->EndLoad();
        return model;
    }

    RecordingHost host;
    TempFolder out;
    SourceOpenContext context;
    std::unique_ptr<VobInfo> job;
};

const NumberControl& Number(const char* spin)
{
    const NumberControl* control = FindNumberControl(spin);
    EXPECT_TRUE(control) << spin;
    return *control;
}

template <typename Control> const Control& Row(std::span<const Control> table, const char* name)
{
    for (const Control& c : table)
        if (std::string(c.check ? c.check : "") == name)
            return c;
    ADD_FAILURE() << name;
    return table.front();
}

const AVCodec* Encoder(const char* name)
{
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    EXPECT_TRUE(codec) << name;
    return codec;
}

// One control's handler call and what the record's setters make of the same
// input, written down here.
struct HandlerCase {
    const char* name;
    std::function<WizardReply(OptionsWizardModel&)> handle;
    std::function<void(OPT_BLOCK&)> expect;
};

std::vector<HandlerCase> TakenCases()
{
    return {
        {"output file", [](auto& m) { return m.OutputVideoFile("/tmp/elsewhere.vob"); },
         [](OPT_BLOCK& r) { r.output_file = "/tmp/elsewhere.vob"; }},
        {"title", [](auto& m) { return m.MetaText(MetaField::kTitle, "A film"); },
         [](OPT_BLOCK& r) { r.str_title = "A film"; }},
        {"comment", [](auto& m) { return m.MetaText(MetaField::kComment, "night"); },
         [](OPT_BLOCK& r) { r.str_comment = "night"; }},
        {"time stamp", [](auto& m) { return m.TimeStamp("2024-01-02 03:04:05"); },
         [](OPT_BLOCK& r) { SetRecTimestamp(r, "2024-01-02 03:04:05"); }},
        {"video codec", [](auto& m) { return m.VideoCodec(Encoder("mpeg4")); },
         [](OPT_BLOCK& r) {
             r.video_codec_id = AV_CODEC_ID_MPEG4;
             r.video_stream_copy = 0;
         }},
        {"audio codec", [](auto& m) { return m.AudioCodec(Encoder("mp2")); },
         [](OPT_BLOCK& r) {
             r.audio_codec_id = AV_CODEC_ID_MP2;
             r.audio_stream_copy = 0;
         }},
        {"video bit rate", [](auto& m) { return m.VideoBitrate("2500"); },
         [](OPT_BLOCK& r) { r.video_bit_rate = 2500000; }},
        {"audio bit rate", [](auto& m) { return m.AudioBitrate("96 kbit/s"); },
         [](OPT_BLOCK& r) { r.audio_bit_rate = 96000; }},
        {"frame rate", [](auto& m) { return m.FrameRate("29.97"); }, [](OPT_BLOCK& r) { SetFrameRate(r, "29.97"); }},
        {"frame size", [](auto& m) { return m.FrameSize("352x288"); },
         [](OPT_BLOCK& r) { SetFrameSize(r, "352x288"); }},
        {"target", [](auto& m) { return m.Target("pal-vcd"); }, [](OPT_BLOCK& r) { SetTarget(r, "pal-vcd"); }},
        {"aspect", [](auto& m) { return m.Aspect(true, "16:9"); }, [](OPT_BLOCK& r) { SetAspectRatio(r, "16:9"); }},
        {"aspect off", [](auto& m) { return m.Aspect(false, "16:9"); }, [](OPT_BLOCK& r) { r.frame_aspect_ratio = 0; }},
        {"pad", [](auto& m) { return m.Pad("2;4;6;8"); },
         [](OPT_BLOCK& r) {
             r.frame_padleft = 2;
             r.frame_padtop = 4;
             r.frame_padright = 6;
             r.frame_padbottom = 8;
         }},
        {"crop", [](auto& m) { return m.Crop("8;0;8;16"); },
         [](OPT_BLOCK& r) {
             r.frame_leftBand = 8;
             r.frame_topBand = 0;
             r.frame_rightBand = 8;
             r.frame_bottomBand = 16;
         }},
        {"pad colour", [](auto& m) { return m.PadColor(0xFF123456); },
         [](OPT_BLOCK& r) { r.pad_color_rgb = 0x123456; }},
        {"pass", [](auto& m) { return m.Pass(2); }, [](OPT_BLOCK& r) { r.do_pass = 2; }},
        {"sample rate", [](auto& m) { return m.SampleRate("48000"); },
         [](OPT_BLOCK& r) { SetAudioSampleRate(r, "48000"); }},
        {"channels", [](auto& m) { return m.Channels("1"); }, [](OPT_BLOCK& r) { r.audio_channels = 1; }},
        {"start", [](auto& m) { return m.Time(TimeField::kStart, true, "00:01:30"); },
         [](OPT_BLOCK& r) { SetStartTime(r, "00:01:30"); }},
        {"duration off", [](auto& m) { return m.Time(TimeField::kDuration, false, "00:05:00"); },
         [](OPT_BLOCK& r) { SetRecordingTime(r, "00:00:00"); }},
        {"pixel format", [](auto& m) { return m.PixelFormat(true, "yuv422p"); },
         [](OPT_BLOCK& r) { r.frame_pix_fmt = "yuv422p"; }},
        {"motion estimation", [](auto& m) { return m.MotionEstimation(2); }, [](OPT_BLOCK& r) { r.me_method = 3; }},
        {"rate control equation", [](auto& m) { return m.RateControlEquation("tex^qComp"); },
         [](OPT_BLOCK& r) { r.video_rc_eq = "tex^qComp"; }},
        {"rate control override", [](auto& m) { return m.RateControlOverride(true, "0,10,5"); },
         [](OPT_BLOCK& r) { r.video_rc_override_string = "0,10,5"; }},
        {"intra matrix off", [](auto& m) { return m.Matrix(MatrixField::kIntra, false, "8,16"); },
         [](OPT_BLOCK& r) { r.intra_matrix_text.clear(); }},
        {"gop", [](auto& m) { return m.Number(Number("GOPSpinEdit"), true, 12); },
         [](OPT_BLOCK& r) { r.gop_size = 12; }},
        {"min bit rate", [](auto& m) { return m.Number(Number("MBSpinEdit"), true, 300); },
         [](OPT_BLOCK& r) { r.video_rc_min_rate = 300000; }},
        {"same quality", [](auto& m) { return m.Flag(Row(FlagControls(), "SQCheckBox"), true); },
         [](OPT_BLOCK& r) { r.same_quality = 1; }},
        {"audio off", [](auto& m) { return m.Flag(Row(FlagControls(), "DACheckBox"), true); },
         [](OPT_BLOCK& r) { r.audio_disable = 1; }},
        {"expert flag", [](auto& m) { return m.ExpertFlag(Row(ExpertFlagControls(), "AICCheckBox"), true); },
         [](OPT_BLOCK& r) { SetExpertOption(r, "aic", nullptr); }},
    };
}

// Values the controls refuse, with the record's setters or the model's own
// checks; the box's text is all they give back.
std::vector<HandlerCase> RefusedCases()
{
    return {
        {"video bit rate", [](auto& m) { return m.VideoBitrate("fast"); }, nullptr},
        {"audio bit rate", [](auto& m) { return m.AudioBitrate("0"); }, nullptr},
        {"frame rate", [](auto& m) { return m.FrameRate("fast"); }, nullptr},
        {"odd pad", [](auto& m) { return m.Pad("3;0;0;0"); }, nullptr},
        {"short crop", [](auto& m) { return m.Crop("8;8"); }, nullptr},
        {"channels", [](auto& m) { return m.Channels("9"); }, nullptr},
        {"pass", [](auto& m) { return m.Pass(3); }, nullptr},
        {"b frames", [](auto& m) { return m.Number(Number("BFramesSpinEdit"), true, 9); }, nullptr},
    };
}

// Setting an expert option on the job before the model is built lets the test check that the
// option list is copied and not shared; handler edits and a direct removal on the working record
// must then leave the job's snapshot unchanged.
TEST_P(WizardModelTest, WorkingRecordIsADeepCopyOfTheJobs)
{
    SetExpertOption(job->opt_block, "lumi_mask", "0.25");
    const JobSnapshot before(*job);
    auto model = Loaded();
    // The working record is the model's own object and EditedOptBlock points at it once EndLoad
    // has run, so a handler's write lands in the same record this reference sees.
    OPT_BLOCK& working = model->WorkingOptBlock();
    EXPECT_EQ(Compare(job->opt_block, working).Text(), "");
    ASSERT_EQ(model->EditedOptBlock(), &working);
    // Edits of the copy's lists and texts do not reach the job.
    model->ExpertFlag(Row(ExpertFlagControls(), "AICCheckBox"), true);
    model->MetaText(MetaField::kAuthor, "someone");
    // Removing the option directly from the copy would also remove it from the job if the two
    // records shared one list.
    RemoveExpertOption(working, "lumi_mask");
    EXPECT_EQ(before.Changes(*job), "");
    // After "Finish" the job has a copy of its own as well.
    ASSERT_EQ(model->Finish(model->InputPageShown(), model->InputPageShown(), model->OutputPageShown(),
                            model->OutputPageShown()),
              "");
    // An empty reply from Finish means it succeeded; the snapshot is taken after it, so the edits
    // that follow must not reach the job's record, and str_author must keep the "someone" set
    // before Finish.
    const JobSnapshot finished(*job);
    model->MetaText(MetaField::kAuthor, "someone else");
    model->ExpertFlag(Row(ExpertFlagControls(), "AICCheckBox"), false);
    // Destroying the model must leave the job's record usable, since after Finish the job holds
    // its own copy and not pointers into the model's.
    model.reset();
    EXPECT_EQ(finished.Changes(*job), "");
    EXPECT_EQ(job->opt_block.str_author, "someone");
}

TEST_P(WizardModelTest, EachHandlerWritesWhatTheRecordsSetterWrites)
{
    // Each case gets a fresh job snapshot and a freshly loaded model, so one case's writes never
    // reach the next case's expectation.
    for (const HandlerCase& c : TakenCases()) {
        SCOPED_TRACE(c.name);
        const JobSnapshot before(*job);
        auto model = Loaded();
        OPT_BLOCK expected;
        // The expectation starts as a deep copy of the job's record with the setter then applied;
        // ReleaseOptBlockData at the end frees it again.
        DuplicateOptBlockData(expected, job->opt_block);
        c.expect(expected);
        // A setter that refused its own input would make the case compare nothing, so the
        // expectation itself is checked for an error first.
        ASSERT_FALSE(expected.error_flag) << expected.error_text;
        const WizardReply reply = c.handle(*model);
        EXPECT_TRUE(reply.accepted) << reply.message;
        // Compare(...).Text() is empty only when no field differs, so the handler has to write the
        // setter's fields and leave every other field alone.
        EXPECT_EQ(Compare(expected, model->WorkingOptBlock()).Text(), "");
        EXPECT_EQ(before.Changes(*job), "");
        ReleaseOptBlockData(expected);
    }
}

TEST_P(WizardModelTest, RefusedValueLeavesTheRecordAsItWas)
{
    // An error the record holds already stays as it was too.
    job->opt_block.error_flag = 1;
    // The working record is compared with the job's record, which already holds this flag and
    // text, so a refused value must neither clear them nor put its own error there.
    job->opt_block.error_text = "earlier";
    for (const HandlerCase& c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        auto model = Loaded();
        // The reply must be refused and carry a message, and the record must be left exactly as
        // the job's.
        const WizardReply reply = c.handle(*model);
        EXPECT_FALSE(reply.accepted);
        EXPECT_NE(reply.message, "");
        EXPECT_EQ(Compare(job->opt_block, model->WorkingOptBlock()).Text(), "");
    }
}

TEST_P(WizardModelTest, NothingIsWrittenWhileTheControlsLoad)
{
    // The model is put into its loading state with BeginLoad and never with EndLoad, and in that
    // state EditedOptBlock is null.
    auto model = std::make_unique<OptionsWizardModel>(*job);
    model->BeginLoad();
    EXPECT_EQ(model->EditedOptBlock(), nullptr);
    for (const std::vector<HandlerCase>& cases : {TakenCases(), RefusedCases()})
        for (const HandlerCase& c : cases) {
            SCOPED_TRACE(c.name);
            // The reply is ignored on purpose; only what the handler writes matters here, and
            // every case, taken or refused, must leave the working record equal to the job's.
            c.handle(*model);
            EXPECT_EQ(Compare(job->opt_block, model->WorkingOptBlock()).Text(), "");
        }
}

// Pages shown and left as they were loaded write nothing, even where the
// record holds values no control can show as they are.
TEST_P(WizardModelTest, UntouchedPagesWriteNothingBack)
{
    InputSettings& in = job->input_settings;
    in.Volume = 1.2345;
    in.Dolby = 5;
    in.Deinterlace = 7;
    in.AVSynch = 2;
    OutputSettings& o = job->output_settings;
    o.MpegStream = 4;
    o.SplitMode = 6;
    o.DoAviVideo = 0;
    o.DoAviAudio = 0;
    o.Width = 721;
    const JobSnapshot before(*job);
    auto model = Loaded();
    const InputPageState input = model->InputPageShown();
    const OutputPageState output = model->OutputPageShown();
    // Passing the states as shown as both the loaded and the edited state marks both pages as
    // untouched, so Finish has nothing to write and the job must come through unchanged, these odd
    // values included.
    EXPECT_EQ(model->Finish(input, input, output, output), "");
    EXPECT_EQ(before.Changes(*job), "");
}

TEST_P(WizardModelTest, FinishAppliesAndClosingWithoutItKeepsTheJob)
{
    const JobSnapshot before(*job);
    // Cancel runs first; because it has to leave the job as it was, the Finish pass starts from
    // the same record and `before` holds for both passes.
    for (const bool finish : {false, true}) {
        SCOPED_TRACE(finish ? "Finish" : "Cancel");
        auto model = Loaded();
        model->VideoBitrate("3000");
        model->Flag(Row(FlagControls(), "SQCheckBox"), true);
        // The loaded states are kept apart from the edited ones so that Finish can write only the
        // fields that differ: Dolby flipped, segment set to 1, and the output bit rate raised by
        // 500.
        const InputPageState loadedInput = model->InputPageShown();
        InputPageState input = loadedInput;
        input.dolby = !input.dolby;
        input.segment = 1;
        const OutputPageState loadedOutput = model->OutputPageShown();
        OutputPageState output = loadedOutput;
        output.video_bit_rate = loadedOutput.video_bit_rate + 500;
        if (!finish) {
            model.reset();  // "&Cancel": the form drops its model
            EXPECT_EQ(before.Changes(*job), "");
            continue;
        }
        // The expected values follow from the edits: "3000" becomes 3000000, same quality 1, Dolby
        // 1 or 0 as the edited flag says, segment 1 as Pgc 1, and the loaded video bit rate plus
        // 500.
        ASSERT_EQ(model->Finish(loadedInput, input, loadedOutput, output), "");
        EXPECT_EQ(Compare(model->WorkingOptBlock(), job->opt_block).Text(), "");
        EXPECT_EQ(job->opt_block.video_bit_rate, 3000000);
        EXPECT_EQ(job->opt_block.same_quality, 1);
        EXPECT_EQ(job->input_settings.Dolby, input.dolby ? 1 : 0);
        EXPECT_EQ(job->input_settings.Pgc, 1);
        EXPECT_EQ(job->output_settings.VideoBitRate, loadedOutput.video_bit_rate + 500);
        // Only the output bit rate may differ from before; any other output setting written from
        // the page would raise this count above 1.
        EXPECT_EQ(Compare(before.output, job->output_settings).list.size(), 1u)
            << Compare(before.output, job->output_settings).Text();
    }
}

TEST_P(WizardModelTest, FinishWithoutAnOutputNameWritesNothing)
{
    // An emptied output name makes Finish return its message and write neither the working
    // record's same-quality flag nor the edited Dolby flag into the job.
    const JobSnapshot before(*job);
    auto model = Loaded();
    model->Flag(Row(FlagControls(), "SQCheckBox"), true);
    model->OutputVideoFile("");
    InputPageState input = model->InputPageShown();
    input.dolby = !input.dolby;
    EXPECT_EQ(model->Finish(model->InputPageShown(), input, model->OutputPageShown(), model->OutputPageShown()),
              "The output filename is empty. Please input the output filename!");
    EXPECT_EQ(before.Changes(*job), "");
}

// Test names are made from profile names by turning each character that is not a letter or a digit
// into '_', so "AVI - Audio-Video Interleaved" becomes "AVI___Audio_Video_Interleaved".
INSTANTIATE_TEST_SUITE_P(Profiles, WizardModelTest, ::testing::ValuesIn(kProfiles),
                         [](const ::testing::TestParamInfo<const char*>& profile) {
                             std::string name;
                             for (const char* p = profile.param; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

}  // namespace
