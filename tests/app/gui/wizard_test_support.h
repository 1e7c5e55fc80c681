// For the wizard and dialog suites: every field of the options record and of
// the two settings records compared one by one, typing into and choosing in
// the real widgets, and answering a modal dialog when it shows.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/job.h"
#include "app/core/transcode_job.h"
#include "mpegenc/avi/avi_codecs.h"
#include "tests/support/driver_test_support.h"

namespace wizard_test {

// Each Show overload turns one field type into text, so Differences can compare values of any type
// and print them; integers print in decimal.
inline std::string Show(int v) { return std::to_string(v); }
inline std::string Show(int64_t v) { return std::to_string(v); }
inline std::string Show(uint32_t v) { return std::to_string(v); }
inline std::string Show(double v)
{
    char text[40];
    // Seventeen significant digits are enough to tell any two different doubles apart in text, so
    // small changes still show, e.g. 0.1 prints as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}
// Widening a float to double is exact, so two floats that differ still print differently.
inline std::string Show(float v) { return Show(static_cast<double>(v)); }
// The quotes make an empty string show as "" and keep leading or trailing spaces visible in a
// difference line.
inline std::string Show(const std::string& v) { return "\"" + v + "\""; }
// A null format prints "(none)"; any other format is compared by its short name alone.
inline std::string Show(const AVOutputFormat* f) { return f ? f->name : "(none)"; }
inline std::string Show(const std::optional<QuantMatrix>& m)
{
    // An absent matrix prints "(none)" while a present but empty one prints "", so the two cases
    // stay apart; each coefficient is followed by a comma.
    std::string text = m ? "" : "(none)";
    for (std::size_t i = 0; m && i < m->size(); ++i)
        text += std::to_string((*m)[i]) + ",";
    return text;
}
// Every element is printed with its own Show overload and followed by a comma, e.g. {1, 2} gives
// "1,2,"; element order counts.
template <typename T, std::size_t N> std::string Show(const std::array<T, N>& a)
{
    std::string text;
    for (const T& v : a)
        text += Show(v) + ",";
    return text;
}
template <typename T> std::string Show(const std::vector<T>& a)
{
    std::string text;
    for (const T& v : a)
        text += Show(v) + ",";
    return text;
}
// The capacity comes first, then every name=value pair in the list's order, so a reordered list
// counts as a difference.
inline std::string Show(const ExpertOptionList& list)
{
    std::string text = "capacity " + std::to_string(list.capacity) + ":";
    for (const ExpertOption& o : list.items)
        text += " " + o.name + "=" + o.value;
    return text;
}
inline std::string Show(const OwnedDictionary& d)
{
    std::string text;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // continues the walk, so all entries print in stored order; an empty dictionary prints "".
    while ((e = av_dict_get(d.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
        text += std::string(e->key) + "=" + e->value + ";";
    return text;
}
inline std::string Show(const SettingsBlock& block)
{
    std::string text;
    // A null block prints "(none)"; a block that AviStateBlockText cannot put into text prints
    // "binary block", so any two such blocks print the same.
    if (!block)
        return "(none)";
    return AviStateBlockText(block, &text) ? text : "binary block";
}

// Collects one line for each field whose printed values differ, in the order the fields were
// added.
class Differences {
public:
    // Both values must have the same type T for deduction to succeed, which is why enum fields are
    // cast to int before being passed in.
    template <typename T> void Add(const char* name, const T& a, const T& b)
    {
        const std::string x = Show(a), y = Show(b);
        // Values are compared by their printed text, not with ==, so a type only needs a Show
        // overload to be compared.
        if (x != y)
            list.push_back(std::string(name) + ": " + x + " -> " + y);
    }
    // Each difference ends with a newline; the result is empty when nothing differed.
    std::string Text() const
    {
        std::string text;
        for (const std::string& d : list)
            text += d + "\n";
        return text;
    }
    std::vector<std::string> list;
};

// Relies on the names d, a and b in the calling Compare function; #f puts the field's own name
// into the line, e.g. "frame_width: 720 -> 352".
#define WIZARD_FIELD(f) d.Add(#f, a.f, b.f)

// Every field of the options record except the containers and buffer of a run.
inline Differences Compare(const OPT_BLOCK& a, const OPT_BLOCK& b)
{
    // Fields are listed by hand, so a field added to the record is never compared until it is
    // listed here.
    Differences d;
    WIZARD_FIELD(nb_output_files);
    WIZARD_FIELD(file_oformat);
    WIZARD_FIELD(frame_width);
    WIZARD_FIELD(frame_height);
    WIZARD_FIELD(frame_aspect_ratio);
    WIZARD_FIELD(frame_pix_fmt);
    WIZARD_FIELD(frame_padtop);
    WIZARD_FIELD(frame_padbottom);
    WIZARD_FIELD(frame_padleft);
    WIZARD_FIELD(frame_padright);
    WIZARD_FIELD(padcolor);
    WIZARD_FIELD(pad_color_rgb);
    WIZARD_FIELD(frame_topBand);
    WIZARD_FIELD(frame_bottomBand);
    WIZARD_FIELD(frame_leftBand);
    WIZARD_FIELD(frame_rightBand);
    WIZARD_FIELD(max_frames);
    WIZARD_FIELD(frame_rate);
    WIZARD_FIELD(frame_rate_base);
    WIZARD_FIELD(video_bit_rate);
    WIZARD_FIELD(video_bit_rate_tolerance);
    WIZARD_FIELD(video_qscale);
    WIZARD_FIELD(video_qmin);
    WIZARD_FIELD(video_qmax);
    WIZARD_FIELD(video_lmin);
    WIZARD_FIELD(video_lmax);
    WIZARD_FIELD(video_mb_lmin);
    WIZARD_FIELD(video_mb_lmax);
    WIZARD_FIELD(video_qdiff);
    WIZARD_FIELD(video_qblur);
    WIZARD_FIELD(video_qsquish);
    WIZARD_FIELD(video_qcomp);
    WIZARD_FIELD(intra_matrix);
    WIZARD_FIELD(intra_matrix_text);
    WIZARD_FIELD(inter_matrix);
    WIZARD_FIELD(inter_matrix_text);
    WIZARD_FIELD(video_rc_override_string);
    WIZARD_FIELD(video_rc_eq);
    WIZARD_FIELD(video_rc_buffer_size);
    WIZARD_FIELD(video_rc_buffer_aggressivity);
    WIZARD_FIELD(video_rc_max_rate);
    WIZARD_FIELD(video_rc_min_rate);
    WIZARD_FIELD(video_rc_initial_cplx);
    WIZARD_FIELD(video_b_qfactor);
    WIZARD_FIELD(video_b_qoffset);
    WIZARD_FIELD(video_i_qfactor);
    WIZARD_FIELD(video_i_qoffset);
    WIZARD_FIELD(video_intra_quant_bias);
    WIZARD_FIELD(video_inter_quant_bias);
    WIZARD_FIELD(me_method);
    WIZARD_FIELD(video_disable);
    WIZARD_FIELD(video_codec_id);
    WIZARD_FIELD(video_codec_tag);
    WIZARD_FIELD(same_quality);
    WIZARD_FIELD(b_frames);
    WIZARD_FIELD(b_strategy);
    WIZARD_FIELD(pre_me);
    WIZARD_FIELD(do_deinterlace);
    WIZARD_FIELD(workaround_bugs);
    WIZARD_FIELD(packet_size);
    WIZARD_FIELD(error_rate);
    WIZARD_FIELD(strict);
    WIZARD_FIELD(top_field_first);
    WIZARD_FIELD(sc_threshold);
    WIZARD_FIELD(me_threshold);
    WIZARD_FIELD(mb_threshold);
    WIZARD_FIELD(intra_dc_precision);
    WIZARD_FIELD(me_penalty_compensation);
    WIZARD_FIELD(frame_skip_threshold);
    WIZARD_FIELD(frame_skip_factor);
    WIZARD_FIELD(frame_skip_exp);
    WIZARD_FIELD(loop_output);
    WIZARD_FIELD(genpts);
    WIZARD_FIELD(gop_size);
    WIZARD_FIELD(intra_only);
    WIZARD_FIELD(audio_sample_rate);
    WIZARD_FIELD(audio_bit_rate);
    WIZARD_FIELD(audio_qscale);
    WIZARD_FIELD(audio_disable);
    WIZARD_FIELD(audio_channels);
    WIZARD_FIELD(audio_codec_id);
    WIZARD_FIELD(audio_codec_tag);
    WIZARD_FIELD(audio_language);
    WIZARD_FIELD(mux_rate);
    WIZARD_FIELD(mux_packet_size);
    WIZARD_FIELD(mux_preload);
    WIZARD_FIELD(mux_max_delay);
    WIZARD_FIELD(recording_time);
    WIZARD_FIELD(start_time);
    WIZARD_FIELD(rec_timestamp);
    WIZARD_FIELD(file_overwrite);
    WIZARD_FIELD(str_title);
    WIZARD_FIELD(str_author);
    WIZARD_FIELD(str_copyright);
    WIZARD_FIELD(str_comment);
    WIZARD_FIELD(do_psnr);
    WIZARD_FIELD(do_vstats);
    WIZARD_FIELD(do_pass);
    WIZARD_FIELD(pass_logfilename);
    WIZARD_FIELD(audio_stream_copy);
    WIZARD_FIELD(video_stream_copy);
    WIZARD_FIELD(video_sync_method);
    WIZARD_FIELD(audio_sync_method);
    WIZARD_FIELD(video_global_header);
    WIZARD_FIELD(audio_volume);
    WIZARD_FIELD(using_vhook);
    WIZARD_FIELD(thread_count);
    WIZARD_FIELD(me_range);
    WIZARD_FIELD(video_size);
    WIZARD_FIELD(audio_size);
    WIZARD_FIELD(extra_size);
    WIZARD_FIELD(nb_frames_dup);
    WIZARD_FIELD(nb_frames_drop);
    WIZARD_FIELD(limit_filesize);
    WIZARD_FIELD(opt_names);
    WIZARD_FIELD(expert_options);
    WIZARD_FIELD(avctx_opts);
    WIZARD_FIELD(bit_buffer_size);
    WIZARD_FIELD(error_flag);
    WIZARD_FIELD(error_text);
    WIZARD_FIELD(profile_name);
    WIZARD_FIELD(output_file);
    WIZARD_FIELD(source_file);
    WIZARD_FIELD(error_code);
    WIZARD_FIELD(psp_thumbnail);
    return d;
}

inline Differences Compare(const InputSettings& a, const InputSettings& b)
{
    // Same scheme for the input settings record: one line per differing field.
    Differences d;
    WIZARD_FIELD(SourcePath);
    WIZARD_FIELD(AC3File);
    WIZARD_FIELD(FileCount);
    WIZARD_FIELD(FileNames);
    WIZARD_FIELD(AudioTrack);
    WIZARD_FIELD(Subtitle);
    WIZARD_FIELD(_48To44KHz);
    // The stream fields are cast to int so they use the integer Show overload and both sides share
    // one type.
    d.Add("AudioStream", static_cast<int>(a.AudioStream), static_cast<int>(b.AudioStream));
    d.Add("SubpictureStream", static_cast<int>(a.SubpictureStream), static_cast<int>(b.SubpictureStream));
    WIZARD_FIELD(SubOffset);
    WIZARD_FIELD(UseASPI);
    WIZARD_FIELD(FrameRate);
    WIZARD_FIELD(Detect24Fps);
    WIZARD_FIELD(Force24);
    WIZARD_FIELD(Volume);
    WIZARD_FIELD(Pgc);
    WIZARD_FIELD(Angle);
    WIZARD_FIELD(iDCT);
    WIZARD_FIELD(SubColor);
    WIZARD_FIELD(OverLap);
    WIZARD_FIELD(Shutdown);
    WIZARD_FIELD(LumFilter);
    WIZARD_FIELD(LumGain);
    WIZARD_FIELD(LumOffset);
    WIZARD_FIELD(AVSynch);
    WIZARD_FIELD(Deinterlace);
    WIZARD_FIELD(BuffSize);
    WIZARD_FIELD(BuffLoc);
    WIZARD_FIELD(Dolby);
    WIZARD_FIELD(TitleSeconds);
    WIZARD_FIELD(OutFrameRate);
    WIZARD_FIELD(OutWidth);
    WIZARD_FIELD(OutHeight);
    WIZARD_FIELD(OutChromaFormat);
    WIZARD_FIELD(AudioStreamCoding);
    WIZARD_FIELD(RenderMode);
    return d;
}

inline Differences Compare(const OutputSettings& a, const OutputSettings& b)
{
    // Same scheme for the output settings record; the order of lines follows the order listed
    // here.
    Differences d;
    WIZARD_FIELD(LastOutput);
    WIZARD_FIELD(MpegStream);
    WIZARD_FIELD(VideoBitRate);
    WIZARD_FIELD(MaxVideoBitRate);
    WIZARD_FIELD(AudioBitRate);
    WIZARD_FIELD(MotionSearch);
    WIZARD_FIELD(Cpu);
    WIZARD_FIELD(Width);
    WIZARD_FIELD(Height);
    WIZARD_FIELD(Ratio);
    WIZARD_FIELD(MaxFrames);
    WIZARD_FIELD(VideoResize);
    WIZARD_FIELD(Render);
    WIZARD_FIELD(PaddMin);
    WIZARD_FIELD(PaddMax);
    WIZARD_FIELD(OverWrite);
    WIZARD_FIELD(Dct);
    WIZARD_FIELD(Vbv);
    WIZARD_FIELD(MuxRate);
    WIZARD_FIELD(Plug);
    WIZARD_FIELD(MultiPass);
    WIZARD_FIELD(DoAviVideo);
    WIZARD_FIELD(DoAviAudio);
    WIZARD_FIELD(Pulldown);
    WIZARD_FIELD(ExportYUV);
    WIZARD_FIELD(AviVideoC1);
    WIZARD_FIELD(AvifccType);
    WIZARD_FIELD(AvifccHandler);
    WIZARD_FIELD(AviVideoP1Settings);
    WIZARD_FIELD(AviVideoP2Settings);
    WIZARD_FIELD(Volume);
    WIZARD_FIELD(SplitMode);
    WIZARD_FIELD(SplitCellCount);
    WIZARD_FIELD(SplitCells);
    WIZARD_FIELD(PreviewFullFrame);
    WIZARD_FIELD(CropInUse);
    WIZARD_FIELD(x1);
    WIZARD_FIELD(y1);
    WIZARD_FIELD(y2);
    WIZARD_FIELD(x2);
    WIZARD_FIELD(UseVcdWizard);
    WIZARD_FIELD(QuantMat);
    WIZARD_FIELD(Enable2Pass);
    return d;
}

#undef WIZARD_FIELD

// What a job holds, kept to compare with it later.
struct JobSnapshot {
    // The two settings records are copied directly; the options record is filled through
    // DuplicateOptBlockData.
    explicit JobSnapshot(const VobInfo& job) : input(job.input_settings), output(job.output_settings)
    {
        DuplicateOptBlockData(opt, job.opt_block);
    }
    // The fields of the job that differ from the snapshot, one per line.
    std::string Changes(const VobInfo& job) const
    {
        // Options, input and output differences are joined in that order; an empty result means
        // the job matches the snapshot.
        return Compare(opt, job.opt_block).Text() + Compare(input, job.input_settings).Text() +
               Compare(output, job.output_settings).Text();
    }
    OPT_BLOCK opt;
    InputSettings input;
    OutputSettings output;
};

// Types a text into an edit, an editable list or a spin edit, replacing what
// it showed, and confirms it with Return as a user would.
inline void TypeInto(QWidget* control, const std::string& text)
{
    // An ASSERT here returns only from this helper, so a caller that must stop on failure wraps
    // the call in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(control);
    QWidget* target = control;
    // An editable combo box is typed into through its line edit; a non-editable one has none, and
    // the next assertion fails.
    if (auto* box = qobject_cast<QComboBox*>(control))
        target = box->lineEdit();
    ASSERT_TRUE(target) << "not editable: " << control->objectName().toStdString();
    target->setFocus();
    // Selecting everything first lets the Delete key clear the old text, so the typed text
    // replaces it instead of being inserted into it.
    if (auto* edit = qobject_cast<QLineEdit*>(target))
        edit->selectAll();
    else if (auto* spin = qobject_cast<QAbstractSpinBox*>(target))
        spin->selectAll();
    QTest::keyClick(target, Qt::Key_Delete);
    QTest::keyClicks(target, QString::fromStdString(text));
    // Return confirms the entry the way a user ends typing, so the widget acts on it as on a
    // finished edit.
    QTest::keyClick(target, Qt::Key_Return);
}

// Chooses the entry with that text in a list with the arrow keys, as a user
// would (the list reports the choice as the user's).
inline void Choose(QComboBox* box, const std::string& text)
{
    ASSERT_TRUE(box);
    // Exact, whole-text match; findText gives -1 when the entry is absent, which fails the
    // assertion.
    const int target = box->findText(QString::fromStdString(text), Qt::MatchExactly);
    ASSERT_GE(target, 0) << text << " is not in " << box->objectName().toStdString();
    box->setFocus();
    // With nothing chosen, Home picks the first entry so the arrow loops start from a real index.
    if (box->currentIndex() < 0)
        QTest::keyClick(box, Qt::Key_Home);
    // Arrow keys instead of setCurrentIndex make the change arrive as a user's; e.g. from index 1
    // to target 3 it sends Down twice.
    while (box->currentIndex() < target)
        QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > target)
        QTest::keyClick(box, Qt::Key_Up);
}

inline void Click(QAbstractButton* button)
{
    ASSERT_TRUE(button);
    // Clicks 8 pixels from the left edge at half height, a point inside any button wider than 8
    // pixels.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// Runs `act` on the next modal dialog of type T as soon as it is shown (it
// gives up after about three seconds).
template <typename T> void WhenModal(std::function<void(T*)> act, int triesLeft = 600)
{
    // Polls every 5 ms; 600 tries give about three seconds. It must be called before the action
    // that opens the dialog, because that action blocks in the dialog's modal loop, where these
    // timers still fire.
    QTimer::singleShot(5, [act, triesLeft] {
        // A modal of another type is passed over and polling goes on; act runs at most once.
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            act(dialog);
            return;
        }
        // When the tries run out, act never runs and nothing is reported, so callers set a flag
        // inside act and check it afterwards.
        if (triesLeft > 0)
            WhenModal<T>(act, triesLeft - 1);
    });
}

// Answers the real message boxes the program shows, from a timer while the
// box runs its modal loop: notes each box's caption and text, counts the
// times two boxes were open at once, and clicks the box's button with the mouse.
class BoxWatcher : public QObject {
public:
    struct Seen {
        std::string caption, text;
    };
    // The timer runs for the watcher's whole life, so the watcher must exist before the boxes are
    // shown and last until they are gone.
    BoxWatcher()
    {
        connect(&timer_, &QTimer::timeout, this, &BoxWatcher::Look);
        timer_.start(5);
    }
    // Runs while the box is open, before its button is clicked (pictures).
    std::function<void(QMessageBox*)> on_show;
    // One entry per box answered, in the order they were answered.
    std::vector<Seen> seen;
    // Counted once per poll, so two boxes open together for several polls add several counts.
    int stacked = 0;

    std::string Texts() const
    {
        std::string all;
        for (const Seen& s : seen)
            all += "[" + s.caption + "] " + s.text + "\n";
        return all;
    }

private:
    void Look()
    {
        // Only visible message boxes among the top-level windows are counted.
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                ++open;
        if (open > 1)
            ++stacked;
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Boxes without buttons are left alone, and answering_ keeps a second poll from recording
        // or clicking the box that is already being answered.
        if (!box || !box->isVisible() || box->buttons().isEmpty() || box == answering_)
            return;
        answering_ = box;
        seen.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
        if (on_show)
            on_show(box);
        // The first button in the box's list is clicked, whatever its role.
        QAbstractButton* button = box->buttons().front();
        // The window under the box gets the keyboard back once the box is
        // gone, as a window manager gives it (the offscreen platform does not).
        QPointer<QWidget> owner = box->parentWidget() ? box->parentWidget()->window() : nullptr;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        answering_ = nullptr;
        // Deferred by a zero timer so it runs after the box has closed; it is skipped if another
        // message box has become modal meanwhile.
        QTimer::singleShot(0, [owner] {
            if (owner && owner->isVisible() && !qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                owner->activateWindow();
        });
    }
    QTimer timer_;
    QMessageBox* answering_ = nullptr;
};

// A picture of a window with the box it shows drawn over its middle.
inline QImage WindowWithBox(QWidget* window, QWidget* box)
{
    QImage picture = window->grab().toImage();
    const QImage front = box->grab().toImage();
    QPainter p(&picture);
    // The box is centred on the window, e.g. a 300x120 box on a 760x420 window is drawn at (230,
    // 150).
    p.drawImage((picture.width() - front.width()) / 2, (picture.height() - front.height()) / 2, front);
    p.setPen(QColor(0x40, 0x40, 0x40));
    // Width and height minus one keep the outline on the box's own edge pixels.
    p.drawRect((picture.width() - front.width()) / 2, (picture.height() - front.height()) / 2, front.width() - 1,
               front.height() - 1);
    return picture;
}

// Converts `job` as its wizard left it, from `frames` pictures of a moving
// 720x576 picture at 25 frames a second with stereo PCM at 48 kHz, through
// the transcoding driver.
inline EncodeJobResult ConvertSynthetic(VobInfo& job, int frames)
{
    // Title length in seconds at 25 pictures a second, e.g. 50 frames give 2.0 seconds.
    const double seconds = frames / 25.0;
    SyntheticFrameSource source(720, 576, 25, 1, frames, 48000, 2);
    RecordingView view;
    EncodeJob encode;
    // The job holds pointers to the options record and to the local source and view, which stay
    // alive because RunEncodeJob returns before they go out of scope.
    encode.record = &job.opt_block;
    encode.source = &source;
    encode.view = &view;
    encode.frame_rate_index = 2;
    encode.title_seconds = seconds;
    // One clip range, ending at the title's full length, so every synthetic picture is converted.
    encode.ranges = {ClipRange{0, 0, seconds}};
    return RunEncodeJob(encode);
}

}  // namespace wizard_test
