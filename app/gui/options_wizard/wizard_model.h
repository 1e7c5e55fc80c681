// The options wizard without widgets: the job it edits, its own deep copy of
// the job's options record (every control writes into the copy at once), the
// values its pages show, the handlers that turn a control's text or value
// into a field of the copy (refusing bad values with the message to show),
// and "Finish", which copies everything back into the job. The form only
// shows and forwards; tests drive this model through the form's widgets.
//
// One rule holds for every control: a control the user did not change writes
// nothing. The form calls a handler only for a control whose text or value
// differs from what it last showed, and "Finish" writes a field of the pages
// that carry the engine settings only when its control was changed, so that
// opening the wizard and pressing "Finish" leaves the job exactly as it was.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/job.h"
#include "app/gui/options_wizard/wizard_controls.h"
#include "mpegenc/avi/avi_codecs.h"

struct OutputProfile;

// What a handler tells the form.
struct WizardReply {
    bool accepted = true;             // false: refused, the record is as it was
    std::string message;              // shown in a box captioned "ERROR"
    std::optional<std::string> text;  // the control shows this text now
    std::optional<double> value;      // the spin edit shows this value now
    bool reload = false;              // show the whole record again
};

// What the first page shows: list positions (-1 none), boxes, the radio.
struct InputPageState {
    int segment = -1;
    int angle = -1;
    int frame_rate = -1;
    int track = -1;
    int subtitle = -1;
    bool dolby = false;
    bool av_synch = false;
    bool detect_24fps = false;
    double volume = 0;
    int deinterlace = -1;  // 0 None, 1 Odd, 2 Even, 3 Interpolate; -1 none checked
    bool operator==(const InputPageState&) const = default;
};

// What the two hidden pages show.
struct OutputPageState {
    int stream_kind = 0;      // OutputSettings MpegStream: kMpegStreamVcd, ...Svcd, ...Avi
    int video_bit_rate = 0;   // kbit/s
    int audio_bit_rate = -1;  // position in the audio bit-rate list
    int quality = -1;         // motion search position
    int avi_codec = -1;       // position among the listed compressors
    bool avi_video = false;
    bool second_pass = false;
    int avi_audio = -1;  // "Disable", "Store to WAV", "Use Lame", "Use ACM"
    int width = 0, height = 0;
    int ratio = -1;
    std::string output_file;  // LastOutput
    int split_mode = -1;      // "Infinite" ... "Custom size"
    int split_size = 0;       // MB, for "Custom size"
    bool operator==(const OutputPageState&) const = default;
};

// The values a choice of output kind puts on the hidden page.
struct StreamKindDefaults {
    bool mpeg_panel;     // MPEG settings shown (else the AVI settings)
    int video_bit_rate;  // kbit/s; 0 leaves the spin edit alone
    int audio_bit_rate;  // list position; -1 leaves it alone
    int width, height;
    const char* extension;
};
// `kind`: OutputSettings MpegStream (kMpegStreamVcd, ...Svcd, ...Avi).
StreamKindDefaults DefaultsOfStreamKind(int kind);

// The record's texts of the meta data edits.
enum class MetaField { kTitle, kAuthor, kCopyright, kComment };
// The two time edits of the hidden time group.
enum class TimeField { kStart, kDuration };
// The two matrix edits.
enum class MatrixField { kIntra, kInter };

// "%02d:%02d:%02d" of a time in microseconds (hours not limited to 24).
std::string DurationText(int64_t microseconds);
// The record's time stamp as the user reads it: local "YYYY-MM-DD HH:MM:SS";
// "" when none is set.
std::string TimeStampText(int64_t seconds);

class OptionsWizardModel {
public:
    explicit OptionsWizardModel(VobInfo& job);
    ~OptionsWizardModel();
    OptionsWizardModel(const OptionsWizardModel&) = delete;
    OptionsWizardModel& operator=(const OptionsWizardModel&) = delete;

    VobInfo& EditedJob() { return job_; }
    OPT_BLOCK& WorkingOptBlock() { return working_; }
    // The record the handlers write: the working copy, or null while the
    // controls are being loaded.
    OPT_BLOCK* EditedOptBlock() { return edited_; }
    void BeginLoad() { edited_ = nullptr; }
    void EndLoad() { edited_ = &working_; }

    // ---- the first page ----
    InputPageState InputPageShown() const { return input_shown_; }
    std::vector<std::string> TitleNames() const;
    std::vector<std::string> TrackNames(int title) const;     // the title's audio names
    std::vector<std::string> SubtitleNames(int title) const;  // "None", then its subpictures
    // The track and subtitle positions a title shows for the job's settings.
    int TrackShown(int title) const;
    int SubtitleShown(int title) const;

    // ---- the hidden pages ----
    OutputPageState OutputPageShown() const { return output_shown_; }
    const std::vector<AviVideoCodec>& Compressors() const { return compressors_; }
    // The compressor states of pass 1 and 2, carried to "Finish".
    const SettingsBlock& PassSettings(int pass) const { return pass_settings_[pass == 2 ? 1 : 0]; }
    // Shows the listed compressor's settings through `edit`; true when stored.
    bool ConfigureCompressor(int pass, int position, const AviCodecEditor& edit);

    // ---- the handlers of the notebook ----
    // The profile: applied to the working copy (its preset and output name).
    void ApplyProfile(const OutputProfile& profile);
    WizardReply OutputVideoFile(const std::string& text);
    WizardReply VideoFormat(const AVOutputFormat* format);
    WizardReply MetaText(MetaField field, const std::string& text);
    WizardReply TimeStamp(const std::string& text);
    WizardReply VideoCodec(const AVCodec* encoder);
    WizardReply AudioCodec(const AVCodec* encoder);
    // What the run's audio encoder would not take of the chosen sample rate
    // and channels ("" when it takes both), and which of them it is.
    enum class AudioField { kNone, kSampleRate, kChannels };
    std::string AudioRefusal(AudioField* field) const;
    WizardReply VideoBitrate(const std::string& text);
    WizardReply AudioBitrate(const std::string& text);
    WizardReply FrameRate(const std::string& rate);
    WizardReply FrameSize(const std::string& size);
    WizardReply Target(const std::string& target);
    WizardReply Aspect(bool enabled, const std::string& text);
    WizardReply Pad(const std::string& text);
    WizardReply Crop(const std::string& text);
    WizardReply PadColor(uint32_t rgb);
    WizardReply Pass(int pass);
    WizardReply SampleRate(const std::string& text);
    WizardReply Channels(const std::string& text);
    WizardReply Time(TimeField field, bool enabled, const std::string& text);
    WizardReply PixelFormat(bool enabled, const std::string& name);
    WizardReply MotionEstimation(int position);
    WizardReply RateControlEquation(const std::string& text);
    WizardReply RateControlOverride(bool enabled, const std::string& text);
    WizardReply Matrix(MatrixField field, bool enabled, const std::string& text);
    WizardReply Number(const NumberControl& control, bool enabled, double x);
    WizardReply Flag(const FlagControl& control, bool checked);
    WizardReply ExpertFlag(const ExpertFlagControl& control, bool checked);
    WizardReply ExpertValue(const ExpertValueControl& control, bool enabled, double x);

    // ---- "Finish" ----
    // The message when the output file is empty (nothing is written);
    // otherwise "" and the job holds the working copy and the pages' changes.
    // `loaded` is what the pages showed when they were loaded, `now` what they
    // show at "Finish": a box, the volume, the radio, the resolution, a text
    // is written only when it changed; a list position whenever one is chosen.
    std::string Finish(const InputPageState& loadedInput, const InputPageState& input,
                       const OutputPageState& loadedOutput, const OutputPageState& output);

private:
    InputPageState ShowInputPage() const;
    OutputPageState ShowOutputPage() const;
    void WriteInputPage(const InputPageState& shown, const InputPageState& now);
    void WriteOutputPage(const OutputPageState& shown, const OutputPageState& now);
    WizardReply Bands(const std::string& text, bool pad);
    WizardReply BitRate(const std::string& text, int& field, const char* message);
    WizardReply Setter(void (*setter)(OPT_BLOCK&, const char*), const std::string& text);
    WizardReply Codec(const AVCodec* encoder, int& id, int& streamCopy);

    VobInfo& job_;
    OPT_BLOCK working_;
    OPT_BLOCK* edited_ = nullptr;
    InputPageState input_shown_;
    std::vector<AviVideoCodec> compressors_;
    OutputPageState output_shown_;
    SettingsBlock pass_settings_[2];
};
