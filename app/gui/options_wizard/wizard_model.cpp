// The options wizard's model (see wizard_model.h).
#include "app/gui/options_wizard/wizard_model.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <cctype>
#include <map>

#include "app/core/output_profiles.h"

namespace {

// The hidden page's lists and how many entries each has.
constexpr int kAudioBitRateEntries = 14;  // "32" ... "384"
// List sizes used by InRange to turn stored settings into list positions. A stored value outside
// its list shows as no selection.
constexpr int kQualityEntries = 4;
constexpr int kAviAudioEntries = 4;
// Each count is one past the last enumerator with an entry.
constexpr int kRatioEntries = kRatioCrop + 1;
constexpr int kSplitModeEntries = kSplitCustomSize + 1;  // kSplitByCells has no entry
constexpr int kAngleEntries = 16;                        // "All", "1" ... "15"
constexpr int kFrameRateEntries = 5;
constexpr int kDeinterlaceModes = 4;

// Returns the value when it is a valid index for a list of `count` entries, and -1 otherwise,
// including for negative values. On "Finish", -1 means "nothing chosen" and leaves the setting
// alone.
int InRange(int value, int count) { return value >= 0 && value < count ? value : -1; }

// The compressors that take pictures of a size; probing opens every encoder,
// so each size is probed once a run.
const std::vector<AviVideoCodec>& CompressorsFor(int width, int height)
{
    // The function-local static cache outlives every model. Later wizards opened for an already
    // probed size reuse the list without opening the encoders again.
    static std::map<std::pair<int, int>, std::vector<AviVideoCodec>> probed;
    auto it = probed.find({width, height});
    if (it == probed.end())
        it = probed.emplace(std::pair{width, height}, AviListVideoCodecs(width, height, kAviInputRgb24)).first;
    return it->second;
}

// A leading decimal number of the text (blanks before it allowed, anything
// after it ignored); false when there is none.
bool LeadingNumber(const std::string& text, long long* value)
{
    // strtoll skips leading whitespace and accepts a sign. "128 kbps" yields 128, "-5" yields -5,
    // and "" or "abc" leave `end` at the start and return false.
    const char* p = text.c_str();
    char* end = nullptr;
    // errno is cleared first so an ERANGE left by an earlier call cannot cause a false refusal.
    errno = 0;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    *value = v;
    return true;
}

// Compares ASCII text ignoring case.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // Casts each char to unsigned char before tolower, since passing a negative char value to
    // tolower is undefined.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A default reply with accepted cleared and the user-facing message set. Callers may still add
// fields such as `value`.
WizardReply Refused(std::string message)
{
    WizardReply reply;
    reply.accepted = false;
    reply.message = std::move(message);
    return reply;
}

}  // namespace

// Per-kind defaults. VCD and SVCD each get their own numbers and a ".mpg" extension. Every other
// kind, AVI included, falls to the default row with ".avi".
StreamKindDefaults DefaultsOfStreamKind(int kind)
{
    switch (kind) {
    case kMpegStreamVcd:
        return {true, 1150, 10, 352, 288, ".mpg"};
    case kMpegStreamSvcd:
        return {true, 2376, 10, 480, 576, ".mpg"};
    default:
        return {false, 0, -1, 352, 288, ".avi"};
    }
}

// Formats a duration as hours:minutes:seconds, truncating to whole seconds. 3725000000 µs gives
// 3725 s and "01:02:05". Zero or negative gives "00:00:00". Hours do not wrap, so 100 hours prints
// "100:00:00".
std::string DurationText(int64_t microseconds)
{
    const int64_t seconds = microseconds > 0 ? microseconds / 1000000 : 0;
    char text[40];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

std::string TimeStampText(int64_t seconds)
{
    // Zero or negative means no time stamp and yields an empty string. The same happens when the
    // local time conversion or strftime fails.
    if (seconds <= 0)
        return "";
    const time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    char text[40];
    if (!localtime_r(&t, &local) || !std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local))
        return "";
    return text;
}

// ---- construction and the pages ----

OptionsWizardModel::OptionsWizardModel(VobInfo& job) : job_(job)
{
    // The handlers edit a private copy of the job's options. The job's record is only replaced in
    // Finish, so closing without finishing leaves it as it was.
    DuplicateOptBlockData(working_, job.opt_block);
    input_shown_ = ShowInputPage();
    // The compressor list must be filled before ShowOutputPage, which finds the shown codec by
    // searching it.
    compressors_ = CompressorsFor(job.output_settings.Width, job.output_settings.Height);
    output_shown_ = ShowOutputPage();
    // Copies both passes' codec settings so ConfigureCompressor can edit them. WriteOutputPage
    // copies them back only on "Finish".
    pass_settings_[0] = job.output_settings.AviVideoP1Settings;
    pass_settings_[1] = job.output_settings.AviVideoP2Settings;
}

// Frees the working copy made in the constructor. The job's record is released and replaced only
// by Finish.
OptionsWizardModel::~OptionsWizardModel() { ReleaseOptBlockData(working_); }

std::vector<std::string> OptionsWizardModel::TitleNames() const
{
    std::vector<std::string> names;
    for (const TitleInfo& title : job_.title_table.Titles)
        names.push_back(title.LengthText);
    return names;
}

std::vector<std::string> OptionsWizardModel::TrackNames(int title) const
{
    std::vector<std::string> names;
    // An out-of-range title, including -1 for an empty table, gives an empty list.
    if (title < 0 || title >= static_cast<int>(job_.title_table.Titles.size()))
        return names;
    const TitleInfo& t = job_.title_table.Titles[static_cast<std::size_t>(title)];
    // Lists no more entries than both the declared count and the names actually held, so a count
    // larger than the vector never indexes past it.
    const int n = std::clamp(t.AudioCount, 0, static_cast<int>(t.AudioNames.size()));
    for (int i = 0; i < n; ++i)
        names.push_back(t.AudioNames[static_cast<std::size_t>(i)]);
    return names;
}

std::vector<std::string> OptionsWizardModel::SubtitleNames(int title) const
{
    // "None" is always entry 0, even for an invalid title, so the subtitle with stored index 1 is
    // the first name.
    std::vector<std::string> names = {"None"};
    if (title < 0 || title >= static_cast<int>(job_.title_table.Titles.size()))
        return names;
    const TitleInfo& t = job_.title_table.Titles[static_cast<std::size_t>(title)];
    const int n = std::clamp(t.SubpictureCount, 0, static_cast<int>(t.SubpictureNames.size()));
    for (int i = 0; i < n; ++i)
        names.push_back(t.SubpictureNames[static_cast<std::size_t>(i)]);
    return names;
}

int OptionsWizardModel::TrackShown(int title) const
{
    // Checks the job's stored track against the chosen title's list. The stored value is the same
    // whichever title is passed.
    return InRange(job_.input_settings.AudioTrack, static_cast<int>(TrackNames(title).size()));
}

int OptionsWizardModel::SubtitleShown(int title) const
{
    return InRange(job_.input_settings.Subtitle, static_cast<int>(SubtitleNames(title).size()));
}

InputPageState OptionsWizardModel::ShowInputPage() const
{
    const InputSettings& in = job_.input_settings;
    const int titles = static_cast<int>(job_.title_table.Titles.size());
    InputPageState s;
    // A title index past the table shows (and on "Finish" becomes) the first title.
    s.segment = titles == 0 ? -1 : (in.Pgc >= 0 && in.Pgc < titles ? in.Pgc : 0);
    s.angle = InRange(in.Angle, kAngleEntries);
    s.frame_rate = InRange(in.FrameRate, kFrameRateEntries);
    s.track = TrackShown(s.segment);
    s.subtitle = SubtitleShown(s.segment);
    s.dolby = in.Dolby != 0;
    s.av_synch = in.AVSynch != 0;
    s.detect_24fps = in.Detect24Fps != 0;
    s.volume = in.Volume;
    s.deinterlace = InRange(in.Deinterlace, kDeinterlaceModes);
    return s;
}

OutputPageState OptionsWizardModel::ShowOutputPage() const
{
    const OutputSettings& out = job_.output_settings;
    OutputPageState s;
    // Any value at or above the AVI kind shows as AVI, and any value other than SVCD below it,
    // negatives included, shows as VCD.
    s.stream_kind = out.MpegStream == kMpegStreamSvcd  ? kMpegStreamSvcd
                    : out.MpegStream >= kMpegStreamAvi ? kMpegStreamAvi
                                                       : kMpegStreamVcd;
    s.video_bit_rate = out.VideoBitRate;
    // The stored audio bit rate is one-based and the list zero-based: a stored 1 is position 0,
    // and 0 or 15 show no selection. WriteOutputPage adds the 1 back.
    s.audio_bit_rate = InRange(out.AudioBitRate - 1, kAudioBitRateEntries);
    s.quality = InRange(out.MotionSearch, kQualityEntries);
    // Matches the stored compressor description without regard to case. If several entries match,
    // the last one wins.
    for (std::size_t i = 0; i < compressors_.size(); ++i)
        if (SameText(compressors_[i].description, out.AviVideoC1))
            s.avi_codec = static_cast<int>(i);
    s.avi_video = out.DoAviVideo != 0;
    s.second_pass = out.Enable2Pass != 0;
    s.avi_audio = InRange(out.DoAviAudio, kAviAudioEntries);
    s.width = out.Width;
    s.height = out.Height;
    s.ratio = InRange(out.Ratio, kRatioEntries);
    s.output_file = out.LastOutput;
    s.split_mode = InRange(out.SplitMode, kSplitModeEntries);
    s.split_size = out.Volume;
    return s;
}

bool OptionsWizardModel::ConfigureCompressor(int pass, int position, const AviCodecEditor& edit)
{
    // A position outside the probed list is refused before any codec is touched.
    if (position < 0 || position >= static_cast<int>(compressors_.size()))
        return false;
    // Pass 2 edits the second pass's settings and any other number edits the first. Only the
    // model's copies change here.
    return AviConfigureVideoCodec(compressors_[static_cast<std::size_t>(position)], pass_settings_[pass == 2 ? 1 : 0],
                                  edit);
}

// ---- handlers ----

void OptionsWizardModel::ApplyProfile(const OutputProfile& profile)
{
    // With no edited record the profile is ignored.
    if (edited_)
        RunProfileApply(profile, edited_);
}

// Runs an option setter on the edited record; its message refuses the text.
// The record's error state stays as it was: the message goes to the user.
WizardReply OptionsWizardModel::Setter(void (*setter)(OPT_BLOCK&, const char*), const std::string& text)
{
    // Saves the record's error state, clears it so only this setter's error counts, and restores
    // it afterwards. The setter's error becomes the reply's refusal instead of staying on the
    // record.
    OPT_BLOCK& r = *edited_;
    const int flag = r.error_flag;
    std::string before = r.error_text;
    ClearOptError(r);
    setter(r, text.c_str());
    WizardReply reply;
    if (r.error_flag)
        reply = Refused(r.error_text);
    r.error_flag = flag;
    r.error_text = std::move(before);
    return reply;
}

WizardReply OptionsWizardModel::OutputVideoFile(const std::string& text)
{
    if (edited_ && text != edited_->output_file)
        edited_->output_file = text;
    return {};
}

WizardReply OptionsWizardModel::VideoFormat(const AVOutputFormat* format)
{
    if (edited_ && format)
        edited_->file_oformat = format;
    return {};
}

WizardReply OptionsWizardModel::MetaText(MetaField field, const std::string& text)
{
    if (!edited_)
        return {};
    std::string* target = field == MetaField::kTitle       ? &edited_->str_title
                          : field == MetaField::kAuthor    ? &edited_->str_author
                          : field == MetaField::kCopyright ? &edited_->str_copyright
                                                           : &edited_->str_comment;
    *target = text;
    return {};
}

WizardReply OptionsWizardModel::TimeStamp(const std::string& text)
{
    if (!edited_)
        return {};
    // An edit holding only blanks and tabs clears the time stamp instead of going to the setter.
    if (text.find_first_not_of(" \t") == std::string::npos)
        edited_->rec_timestamp = 0;  // an empty edit: no time stamp
    else
        Setter(SetRecTimestamp, text);
    WizardReply reply;
    // The reply text always shows the time stamp the record holds after the call, blank when it is
    // zero or negative.
    reply.text = TimeStampText(edited_->rec_timestamp);
    return reply;
}

// A chosen encoder means encoding: its codec id, and no stream copy.
WizardReply OptionsWizardModel::Codec(const AVCodec* encoder, int& id, int& streamCopy)
{
    // A null encoder leaves both the codec id and the stream copy setting unchanged.
    if (encoder) {
        id = encoder->id;
        streamCopy = 0;
    }
    return {};
}

WizardReply OptionsWizardModel::VideoCodec(const AVCodec* encoder)
{
    return edited_ ? Codec(encoder, edited_->video_codec_id, edited_->video_stream_copy) : WizardReply{};
}

WizardReply OptionsWizardModel::AudioCodec(const AVCodec* encoder)
{
    return edited_ ? Codec(encoder, edited_->audio_codec_id, edited_->audio_stream_copy) : WizardReply{};
}

std::string OptionsWizardModel::AudioRefusal(AudioField* field) const
{
    *field = AudioField::kNone;
    // No record, or disabled audio, gives no refusal and kNone.
    if (!edited_ || edited_->audio_disable)
        return "";
    std::string why;
    // The sample rate is checked first. The channel count is checked only when the rate passes, so
    // at most one field is named.
    if (!AudioSampleRateTaken(*edited_, edited_->audio_sample_rate, &why))
        *field = AudioField::kSampleRate;
    else if (!AudioChannelsKept(*edited_, edited_->audio_channels, &why))
        *field = AudioField::kChannels;
    return why;
}

// kbit/s text into bit/s; a text without a positive number that fits is refused.
WizardReply OptionsWizardModel::BitRate(const std::string& text, int& field, const char* message)
{
    long long kbits = 0;
    // Refuses zero, negatives, unparsable text and anything above INT_MAX / 1000 (2147483), so the
    // multiplication below fits an int. "192" stores 192000.
    if (!LeadingNumber(text, &kbits) || kbits <= 0 || kbits > INT_MAX / 1000)
        return Refused(message);
    field = static_cast<int>(kbits * 1000);
    return {};
}

WizardReply OptionsWizardModel::VideoBitrate(const std::string& text)
{
    return edited_ ? BitRate(text, edited_->video_bit_rate, "Invalid Video Bitrate!") : WizardReply{};
}

WizardReply OptionsWizardModel::AudioBitrate(const std::string& text)
{
    return edited_ ? BitRate(text, edited_->audio_bit_rate, "Invalid Audio Bitrate!") : WizardReply{};
}

WizardReply OptionsWizardModel::FrameRate(const std::string& rate)
{
    return edited_ ? Setter(SetFrameRate, rate) : WizardReply{};
}

WizardReply OptionsWizardModel::FrameSize(const std::string& size)
{
    if (!edited_)
        return {};
    const int width = edited_->frame_width, height = edited_->frame_height;
    // Records the old size first so a change can be detected after the setter runs.
    WizardReply reply = Setter(SetFrameSize, size);
    // An odd size is taken rounded down to even, with the setter's message.
    if (edited_->frame_width != width || edited_->frame_height != height)
        reply.accepted = true;
    return reply;
}

WizardReply OptionsWizardModel::Target(const std::string& target)
{
    if (!edited_)
        return {};
    // The setter's message is dropped.
    Setter(SetTarget, target);  // a target that does not apply stays silent
    WizardReply reply;
    // Always sets reload, whether or not the target applied.
    reply.reload = true;
    return reply;
}

WizardReply OptionsWizardModel::Aspect(bool enabled, const std::string& text)
{
    if (!edited_)
        return {};
    if (!enabled) {
        // A cleared box stores 0 and reports nothing.
        edited_->frame_aspect_ratio = 0;
        return {};
    }
    WizardReply reply = Setter(SetAspectRatio, text);
    if (reply.accepted) {
        char shown[32];
        // Shows the stored ratio to two decimals: a stored 1.7777 shows as "1.78".
        std::snprintf(shown, sizeof shown, "%.2f", static_cast<double>(edited_->frame_aspect_ratio));
        reply.text = shown;
    }
    return reply;
}

WizardReply OptionsWizardModel::Bands(const std::string& text, bool pad)
{
    if (!edited_)
        return {};
    const char* refusal = pad ? "Invalidate Pad value!" : "Invalidate Crop value!";
    int values[4];
    // ParsePadCrop only checks the text's syntax here. The parsed values are not used, and the
    // setters below parse the text again.
    if (!ParsePadCrop(text.c_str(), values))
        return Refused(refusal);
    // Text that parses can still be refused by the setter. The reply then adds the band rules to
    // the basic refusal.
    if (!(pad ? SetPadBands(*edited_, text.c_str()) : SetCropBands(*edited_, text.c_str())))
        return Refused(std::string(refusal) + " Each band must be even and not below 0" +
                       (pad ? ", and the padded picture one the video encoder can code."
                            : ", and the bands of a side together smaller than the source picture."));
    return {};
}

WizardReply OptionsWizardModel::Pad(const std::string& text) { return Bands(text, true); }
WizardReply OptionsWizardModel::Crop(const std::string& text) { return Bands(text, false); }

WizardReply OptionsWizardModel::PadColor(uint32_t rgb)
{
    // Keeps only the low 24 bits: 0xFF123456 stores 0x123456.
    if (edited_)
        edited_->pad_color_rgb = rgb & 0xFFFFFF;
    return {};
}

WizardReply OptionsWizardModel::Pass(int pass)
{
    if (!edited_)
        return {};
    // 0 is "Off": no two-pass encoding.
    if (pass < 0 || pass > 2) {
        WizardReply reply = Refused("pass number can be only 1 or 2.");
        reply.value = 1;
        return reply;
    }
    edited_->do_pass = pass;
    return {};
}

WizardReply OptionsWizardModel::SampleRate(const std::string& text)
{
    if (!edited_)
        return {};
    WizardReply reply = Setter(SetAudioSampleRate, text);
    // Shows the rate the record holds after the setter, which may differ from the typed text.
    if (reply.accepted)
        reply.text = std::to_string(edited_->audio_sample_rate);
    return reply;
}

WizardReply OptionsWizardModel::Channels(const std::string& text)
{
    if (!edited_)
        return {};
    long long channels = 0;
    // Accepts a leading number from 1 to 8, so "2ch" gives 2 channels.
    if (!LeadingNumber(text, &channels) || channels < 1 || channels > 8)
        return Refused("Invalid channel count! Choose 1 to 8 channels.");
    std::string why;
    // The encoder check runs only while audio is enabled. With audio disabled, any count from 1 to
    // 8 is stored.
    if (!edited_->audio_disable && !AudioChannelsKept(*edited_, static_cast<int>(channels), &why))
        return Refused(why);
    edited_->audio_channels = static_cast<int>(channels);
    WizardReply reply;
    reply.text = std::to_string(channels);
    return reply;
}

WizardReply OptionsWizardModel::Time(TimeField field, bool enabled, const std::string& text)
{
    if (!edited_)
        return {};
    // A cleared box sends "00:00:00" to the setter, and any refusal from the setter is discarded.
    const std::string value = enabled ? text : "00:00:00";
    Setter(field == TimeField::kStart ? SetStartTime : SetRecordingTime, value);
    return {};
}

WizardReply OptionsWizardModel::PixelFormat(bool enabled, const std::string& name)
{
    if (edited_)
        edited_->frame_pix_fmt = enabled ? name : std::string();
    return {};
}

WizardReply OptionsWizardModel::MotionEstimation(int position)
{
    // Converts a list position to a stored method by adding one, so position 0 stores 1. No
    // selection (-1) stores 5.
    if (edited_)
        edited_->me_method = position < 0 ? 5 : position + 1;
    return {};
}

WizardReply OptionsWizardModel::RateControlEquation(const std::string& text)
{
    if (edited_)
        edited_->video_rc_eq = text;  // empty: not set, the encoder's own equation
    return {};
}

WizardReply OptionsWizardModel::RateControlOverride(bool enabled, const std::string& text)
{
    if (edited_)
        edited_->video_rc_override_string = enabled ? text : std::string();
    return {};
}

WizardReply OptionsWizardModel::Matrix(MatrixField field, bool enabled, const std::string& text)
{
    if (edited_)
        (field == MatrixField::kIntra ? edited_->intra_matrix_text : edited_->inter_matrix_text) =
            enabled ? text : std::string();
    return {};
}

WizardReply OptionsWizardModel::Number(const NumberControl& control, bool enabled, double x)
{
    if (!edited_)
        return {};
    double stored = 0;
    std::string message;
    // A refused value leaves the field as it was, and the reply carries the row's message.
    if (!NumberToStore(control, enabled, x, &stored, &message))
        return Refused(message);
    StoreNumber(control, *edited_, stored);
    return {};
}

WizardReply OptionsWizardModel::Flag(const FlagControl& control, bool checked)
{
    if (edited_)
        edited_->*control.field = checked ? 1 : 0;
    return {};
}

WizardReply OptionsWizardModel::ExpertFlag(const ExpertFlagControl& control, bool checked)
{
    if (!edited_)
        return {};
    // A flag option is set with a null value, which is how the flag options differ from valued
    // ones.
    if (checked)
        SetExpertOption(*edited_, control.option, nullptr);
    else
        RemoveExpertOption(*edited_, control.option);
    return {};
}

WizardReply OptionsWizardModel::ExpertValue(const ExpertValueControl& control, bool enabled, double x)
{
    if (!edited_)
        return {};
    if (!enabled) {
        RemoveExpertOption(*edited_, control.option);
        return {};
    }
    char value[64];
    // A real value is written with "%f", so 0.5 becomes "0.500000". A whole value is truncated
    // toward zero, so -2.7 becomes "-2".
    if (control.real)
        std::snprintf(value, sizeof value, "%f", x);
    else
        std::snprintf(value, sizeof value, "%d", static_cast<int>(std::trunc(x)));
    SetExpertOption(*edited_, control.option, value);
    return {};
}

// ---- "Finish" ----

void OptionsWizardModel::WriteInputPage(const InputPageState& shown, const InputPageState& now)
{
    InputSettings& in = job_.input_settings;
    // A list position is written whenever one is chosen (-1 never is): an
    // unchanged position writes the value it was loaded from.
    if (now.segment >= 0)
        in.Pgc = now.segment;
    if (now.angle >= 0)
        in.Angle = now.angle;
    if (now.frame_rate >= 0)
        in.FrameRate = now.frame_rate;
    if (now.track >= 0)
        in.AudioTrack = now.track;
    if (now.subtitle >= 0)
        in.Subtitle = now.subtitle;
    // Boxes, the volume and the radio only when changed: they show a value
    // that may stand for several (any non-zero Dolby is "checked").
    if (now.dolby != shown.dolby)
        in.Dolby = now.dolby ? 1 : 0;
    if (now.av_synch != shown.av_synch)
        in.AVSynch = now.av_synch ? 1 : 0;
    if (now.detect_24fps != shown.detect_24fps)
        in.Detect24Fps = now.detect_24fps ? 1 : 0;
    if (now.volume != shown.volume)
        in.Volume = now.volume;
    // The deinterlace radio is written only when a mode is chosen and it differs from what was
    // loaded.
    if (now.deinterlace >= 0 && now.deinterlace != shown.deinterlace)
        in.Deinterlace = now.deinterlace;
}

void OptionsWizardModel::WriteOutputPage(const OutputPageState& shown, const OutputPageState& now)
{
    OutputSettings& out = job_.output_settings;
    // A changed stream kind also sets the disc format's multiplex rate and buffer. Switching to
    // AVI leaves both as they were.
    if (now.stream_kind != shown.stream_kind) {
        out.MpegStream = now.stream_kind;
        // The multiplex rate and buffer of the chosen disc format.
        if (out.MpegStream == kMpegStreamVcd) {
            out.MuxRate = 1.4;
            out.Vbv = 20;
        } else if (out.MpegStream == kMpegStreamSvcd) {
            out.MuxRate = 5.6;
            out.Vbv = 112;
        }
    }
    if (now.video_bit_rate != shown.video_bit_rate)
        out.VideoBitRate = now.video_bit_rate;
    if (now.audio_bit_rate >= 0)
        out.AudioBitRate = now.audio_bit_rate + 1;
    if (now.quality >= 0)
        out.MotionSearch = now.quality;
    if (now.avi_codec != shown.avi_codec) {
        // A position outside the probed list writes "None" and zero FourCC codes.
        if (now.avi_codec >= 0 && now.avi_codec < static_cast<int>(compressors_.size())) {
            const AviVideoCodec& codec = compressors_[static_cast<std::size_t>(now.avi_codec)];
            out.AviVideoC1 = codec.description;
            out.AvifccType = static_cast<int32_t>(codec.fcc_type);
            out.AvifccHandler = static_cast<int32_t>(codec.fcc_handler);
        } else {
            out.AviVideoC1 = "None";
            out.AvifccType = 0;
            out.AvifccHandler = 0;
        }
    }
    // Computed before the writes below, from what the user changed on the page.
    const bool aviStreamsChanged = now.avi_video != shown.avi_video || now.avi_audio != shown.avi_audio;
    if (now.avi_video != shown.avi_video)
        out.DoAviVideo = now.avi_video ? 1 : 0;
    if (now.second_pass != shown.second_pass)
        out.Enable2Pass = now.second_pass ? 1 : 0;
    if (now.avi_audio >= 0)
        out.DoAviAudio = now.avi_audio;
    // An AVI file needs at least one stream.
    if (aviStreamsChanged && out.DoAviAudio == 0 && out.DoAviVideo == 0)
        out.DoAviVideo = 1;
    if (now.width != shown.width)
        out.Width = now.width;
    if (now.height != shown.height)
        out.Height = now.height;
    if (now.ratio >= 0)
        out.Ratio = now.ratio;
    if (now.output_file != shown.output_file)
        out.LastOutput = now.output_file;
    if (now.split_mode >= 0)
        out.SplitMode = now.split_mode;
    if (now.split_size != shown.split_size)
        out.Volume = now.split_size;
    // The pass settings are compared with the job's current values and copied only when
    // ConfigureCompressor changed them.
    if (pass_settings_[0] != out.AviVideoP1Settings)
        out.AviVideoP1Settings = pass_settings_[0];
    if (pass_settings_[1] != out.AviVideoP2Settings)
        out.AviVideoP2Settings = pass_settings_[1];
}

std::string OptionsWizardModel::Finish(const InputPageState& loadedInput, const InputPageState& input,
                                       const OutputPageState& loadedOutput, const OutputPageState& output)
{
    // An empty output file name refuses "Finish" before anything is written to the job.
    if (working_.output_file.empty())
        return "The output filename is empty. Please input the output filename!";
    // Compared before the copy below, while the job still holds its original options.
    const bool sizeChanged =
        working_.frame_width != job_.opt_block.frame_width || working_.frame_height != job_.opt_block.frame_height;
    WriteInputPage(loadedInput, input);
    WriteOutputPage(loadedOutput, output);
    // The job's old record is released before the working copy is duplicated into it. The model
    // keeps working_ and frees it in its destructor.
    ReleaseOptBlockData(job_.opt_block);
    DuplicateOptBlockData(job_.opt_block, working_);
    // The built-in encoder's picture follows a frame size chosen here.
    if (sizeChanged) {
        job_.output_settings.Width = job_.opt_block.frame_width;
        job_.output_settings.Height = job_.opt_block.frame_height;
    }
    // An empty string means "Finish" succeeded.
    return "";
}
