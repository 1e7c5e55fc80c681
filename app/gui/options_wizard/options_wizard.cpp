// The expert options wizard's form (see options_wizard.h).
#include "app/gui/options_wizard/options_wizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFocusEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QUrl>

#include <cstdlib>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "app/core/output_profiles.h"
#include "app/gui/lame_dialog/lame_dialog.h"
#include "app/gui/options_wizard/codec_config_dialog.h"
#include "app/gui/options_wizard/option_lists.h"
#include "app/gui/rect_dialog/rect_dialog.h"
#include "mpegenc/avi/avi_audio_choice.h"
#include "ui_options_wizard.h"

namespace {

// Indices of the OptionPageControl stack; Next and Back move only between kInputPage and
// kOutputPage.
enum WizardPage { kInputPage = 0, kOutputPage = 1, kWritePage = 2, kSplitPage = 3 };
// Tab indices of OutputPageControl, used to bring a control's tab forward.
enum NotebookTab { kGeneralTab = 0, kVideoTab = 1, kAudioTab = 2 };
// Index of the VolumeComboBox entry that enables the split size spin box.
constexpr int kCustomSizeSplit = 5;  // "Custom size"

// The form's caption for each page; the last page has none.
const char* const kWizardPageTitles[] = {"DVD Output Wizard - Inputting options",
                                         "DVD Output Wizard - Outputting options", "DVD Output Wizard"};

// UTF-8 conversions for the model's texts; file names go through QFile's local encoding instead.
QString Text(const std::string& s) { return QString::fromStdString(s); }
std::string Std(const QString& s) { return s.toStdString(); }

// Stores a pointer as an unsigned integer in an item's data; DataPointer reads it back.
QVariant PointerData(const void* p) { return QVariant::fromValue(reinterpret_cast<quintptr>(p)); }
template <typename T> const T* DataPointer(const QComboBox* box, int index)
{
    // A negative index, as with no selection, gives nullptr; an item without data converts to 0
    // and so also gives nullptr.
    return index < 0 ? nullptr : reinterpret_cast<const T*>(box->itemData(index).value<quintptr>());
}

// The colours of the pad colour list; the record keeps red in bits 0-7.
struct NamedColour {
    const char* name;
    int red, green, blue;
    // Packs red into bits 0-7, green into 8-15 and blue into 16-23: Maroon (128,0,0) gives
    // 0x000080, Navy (0,0,128) gives 0x800000.
    uint32_t Rgb() const { return static_cast<uint32_t>(red | green << 8 | blue << 16); }
};
// Sixteen entries, each stored as item data so LoadVideoTab can find a record's colour with
// findData.
const NamedColour kPadColours[] = {
    {"Black", 0, 0, 0},        {"Maroon", 128, 0, 0},    {"Green", 0, 128, 0},  {"Olive", 128, 128, 0},
    {"Navy", 0, 0, 128},       {"Purple", 128, 0, 128},  {"Teal", 0, 128, 128}, {"Gray", 128, 128, 128},
    {"Silver", 192, 192, 192}, {"Red", 255, 0, 0},       {"Lime", 0, 255, 0},   {"Yellow", 255, 255, 0},
    {"Blue", 0, 0, 255},       {"Fuchsia", 255, 0, 255}, {"Aqua", 0, 255, 255}, {"White", 255, 255, 255},
};

QIcon Swatch(uint32_t rgb)
{
    QPixmap swatch(14, 14);
    // Unpacks the colour in the same byte order as Rgb.
    swatch.fill(QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    QPainter p(&swatch);
    p.setPen(QColor(0x60, 0x60, 0x60));
    // A 13x13 outline drawn with a one-pixel pen covers pixels 0 to 13, the swatch's border.
    p.drawRect(0, 0, 13, 13);
    return QIcon(swatch);
}

// Controls whose options this FFmpeg no longer has: they would change nothing,
// so they stay disabled and say why.
struct LostOption {
    // Object names that LoadCodecTabs looks up with findChild; the option name goes into their
    // tool tip.
    const char* check;
    const char* spin;
    const char* option;
};
const LostOption kLostOptions[] = {
    {"METhresholdCheckBox", "METhresholdSpinEdit", "me_threshold"},
    {"MBThresholdCheckBox", "MBThresholdSpinEdit", "mb_threshold"},
};

// The value a control shows, as its exit handler would read it.
QVariant ShownValue(const QWidget* control)
{
    // Gives text for line edits and lists and numbers for spin boxes; other widgets give an
    // invalid QVariant, which Changed never sees change.
    if (auto* edit = qobject_cast<const QLineEdit*>(control))
        return edit->text();
    if (auto* box = qobject_cast<const QComboBox*>(control))
        return box->currentText();
    if (auto* spin = qobject_cast<const QSpinBox*>(control))
        return spin->value();
    if (auto* spin = qobject_cast<const QDoubleSpinBox*>(control))
        return spin->value();
    return {};
}

double SpinValue(const QAbstractSpinBox* spin)
{
    // Any spin box that is not a QSpinBox is taken to be a QDoubleSpinBox.
    if (auto* whole = qobject_cast<const QSpinBox*>(spin))
        return whole->value();
    return static_cast<const QDoubleSpinBox*>(spin)->value();
}

void SetSpinValue(QAbstractSpinBox* spin, double value)
{
    if (auto* whole = qobject_cast<QSpinBox*>(spin))
        whole->setValue(static_cast<int>(value));
    else
        static_cast<QDoubleSpinBox*>(spin)->setValue(value);
}

// The entry with that text, else the text itself in an editable list.
void ShowComboText(QComboBox* box, const QString& text)
{
    // findText gives -1 when nothing matches, and setting -1 clears the selection before the edit
    // text is put back.
    const int index = box->findText(text, Qt::MatchExactly);
    box->setCurrentIndex(index);
    // A list that is not editable then shows nothing.
    if (index < 0 && box->isEditable())
        box->setEditText(text);
}

// The entry of a list whose label is the box's text: what it carries. The
// typed text itself when no entry has it.
QString EntryDataOrText(const QComboBox* box)
{
    const int index = box->findText(box->currentText(), Qt::MatchExactly);
    // e.g. "29.97 - NTSC" yields "30000/1001", while a typed "30" comes back as typed.
    return index >= 0 ? box->itemData(index).toString() : box->currentText();
}

// The entry whose encoder has the codec id; none for id 0 or no such entry.
void SelectEncoder(QComboBox* box, int codecId)
{
    // Cleared first, so a missing codec leaves no earlier selection showing.
    box->setCurrentIndex(-1);
    // Each entry's data must hold an encoder pointer, as ShowTargetControls stores it; a zero id
    // skips the loop.
    for (int i = 0; codecId && i < box->count(); ++i)
        if (DataPointer<AVCodec>(box, i)->id == codecId) {
            box->setCurrentIndex(i);
            return;
        }
}

// The folder that holds an output file: "/" for the root, "." for a bare name.
QString OutputFolder(const std::string& file)
{
    // e.g. "/movie.mpg" gives "/", "dvd/out/a.mpg" gives "dvd/out", and "a.mpg" gives ".".
    const std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return QFile::decodeName(slash == 0 ? "/" : file.substr(0, slash).c_str());
}

// The picture of the panel at the left: a disc on a blue ground.
QPixmap WizardPicture(QSize size)
{
    // Drawn at the panel's content size on each show and resize, so it is repainted to fit rather
    // than stretched.
    QPixmap picture(size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, 0, size.height());
    ground.setColorAt(0, QColor(0x2c, 0x5d, 0xb4));
    ground.setColorAt(1, QColor(0x10, 0x27, 0x55));
    p.fillRect(picture.rect(), ground);
    // The disc's radius is 36% of the width and its centre sits at 30% of the height; the hub is a
    // fifth of that radius, in the ground colour.
    const qreal r = size.width() * 0.36;
    const QPointF centre(size.width() / 2.0, size.height() * 0.3);
    QRadialGradient disc(centre, r);
    disc.setColorAt(0, QColor(0xf6, 0xf8, 0xfc));
    disc.setColorAt(0.55, QColor(0xc2, 0xd3, 0xee));
    disc.setColorAt(0.8, QColor(0xe9, 0xd7, 0xf4));
    disc.setColorAt(1, QColor(0xb9, 0xe6, 0xe0));
    p.setPen(QPen(QColor(0x8d, 0xa3, 0xc8), 1.2));
    p.setBrush(disc);
    p.drawEllipse(centre, r, r);
    p.setBrush(QColor(0x2c, 0x5d, 0xb4));
    p.drawEllipse(centre, r * 0.2, r * 0.2);
    p.setPen(QColor(0xe8, 0xf0, 0xff));
    QFont font = p.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    p.setFont(font);
    // The caption box starts 16 pixels below the disc's bottom edge.
    const QRectF caption(0, centre.y() + r + 16, size.width(), 60);
    p.drawText(caption, Qt::AlignHCenter | Qt::AlignTop, "DVD Output\nWizard");
    return picture;
}

}  // namespace

TSarnevoOutputOptionForm::TSarnevoOutputOptionForm(VobInfo& job, QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TSarnevoOutputOptionForm>()),
      model_(job)
{
    // Builds the widgets before anything reads or connects them.
    ui_->setupUi(this);
    // Return confirms the field being edited; it presses no button.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // A click on "Finish" or "&Cancel" leaves the focus in the field being
    // edited: "Finish" checks every field itself, "&Cancel" checks nothing.
    ui_->FinishBtn->setFocusPolicy(Qt::TabFocus);
    ui_->CancelBtn->setFocusPolicy(Qt::TabFocus);
    // Created with the record's output width and height; ConfigureCompressor hands it to the
    // model.
    codec_editor_ = DialogCodecEditor(this, job.output_settings.Width, job.output_settings.Height);
    // Fills, loads and connects everything; model_ must already be bound to the job, so this comes
    // last.
    FormCreate();
}

TSarnevoOutputOptionForm::~TSarnevoOutputOptionForm() = default;

// ---- construction ----------------------------------------------------------------

void TSarnevoOutputOptionForm::FormCreate()
{
    // Keeps RunExit, CheckAudioChoices and the pass spin box handler from writing while lists are
    // filled and values are set.
    loading_ = true;
    FillProfileList();
    // Starts with every muxer and the full target list; ShowTargetControls narrows them to the
    // profile's family.
    FillVideoFormatList();
    ui_->FSSpinEdit->setToolTip("Set the limit file size(KB).");
    ui_->MaxMQSSpinEdit->setRange(1, 277);
    ui_->MinMQSSpinEdit->setRange(1, 277);
    ui_->BFramesSpinEdit->setRange(0, 8);
    ui_->BackBtn->setEnabled(false);
    // currentChanged is connected only later in ConnectPages, so the title comes from the explicit
    // OptionPageControlChange call below.
    ui_->OptionPageControl->setCurrentIndex(kInputPage);
    ui_->TimeGroup->setVisible(false);
    for (const NamedColour& c : kPadColours)
        ui_->PadColorComboBox->addItem(Swatch(c.Rgb()), c.name, c.Rgb());
    // The first two pages are loaded before any handler is connected, so their setters trigger
    // nothing.
    LoadInputPage();
    LoadOutputPages();
    // Connections come before the record load: the notebook's BindExit calls fill exit_order_,
    // which MarkAllShown walks at the end of LoadOptBlockIntoControls.
    ConnectPages();
    ConnectNotebook();
    OptionPageControlChange(kInputPage);
    loading_ = false;
    model_.EndLoad();
    // Selects the record's profile, refills its family's lists and shows every field; with no
    // edited record nothing changes.
    LoadOptBlockIntoControls(model_.EditedOptBlock());
    ui_->OutputPageControl->setCurrentIndex(kGeneralTab);
}

void TSarnevoOutputOptionForm::FillProfileList()
{
    QComboBox* box = ui_->OutputProfileComboBox;
    box->clear();
    // The table ends at the first entry with a null name; each item's data is its table index,
    // read back by SelectedProfile and LoadOptBlockIntoControls.
    for (int i = 0; OutputProfileTable[i].name; ++i)
        box->addItem(Text(ProfileLabel(OutputProfileTable[i])), i);
    box->setMaxVisibleItems(16);
    if (box->count() > 0)
        box->setCurrentIndex(0);
}

void TSarnevoOutputOptionForm::FillVideoFormatList()
{
    ui_->VideoFormatComboBox->clear();
    for (const FormatEntry& f : AllOutputFormats())
        ui_->VideoFormatComboBox->addItem(Text(f.label), PointerData(f.format));
    ui_->TargetComboBox->clear();
    for (const std::string& target : AllTargets())
        ui_->TargetComboBox->addItem(Text(target));
    // The encoder lists stay empty until a profile's family fills them.
    ui_->VideoCodecComboBox->clear();
    ui_->AudioComboBox->clear();
}

void TSarnevoOutputOptionForm::ShowTargetControls(const OutputProfile& profile)
{
    // Reset first, since an earlier family may have disabled the target list or locked the video
    // check box.
    ui_->TargetComboBox->setVisible(true);
    ui_->TargetComboBox->setEnabled(true);
    ui_->DVCheckBox->setEnabled(true);
    // Built once per family and reused on every profile change.
    const OptionPageLists& page = OptionPageFor(profile.family);
    ui_->VideoFormatComboBox->clear();
    for (const FormatEntry& f : page.formats)
        ui_->VideoFormatComboBox->addItem(Text(f.label), PointerData(f.format));
    ui_->TargetComboBox->clear();
    for (const std::string& target : page.targets)
        ui_->TargetComboBox->addItem(Text(target));
    // Only the two MPEG families have targets; every other family leaves the list empty and
    // disabled.
    ui_->TargetComboBox->setEnabled(!page.targets.empty());
    // Audio-only families check and lock "Disable Video"; other families leave its check state to
    // the record.
    if (page.video_disabled) {
        ui_->DVCheckBox->setChecked(true);
        ui_->DVCheckBox->setEnabled(false);
    }
    ui_->VideoCodecComboBox->clear();
    for (const EncoderEntry& e : page.video_encoders)
        ui_->VideoCodecComboBox->addItem(Text(e.label), PointerData(e.encoder));
    ui_->AudioComboBox->clear();
    for (const EncoderEntry& e : page.audio_encoders)
        ui_->AudioComboBox->addItem(Text(e.label), PointerData(e.encoder));
    // Only the audio bit rate list differs by family; the other lists are rebuilt from the shared
    // tables.
    FillCommonLists(page.audio_bitrates);
}

void TSarnevoOutputOptionForm::FillCommonLists(const std::vector<std::string>& audioBitrates)
{
    auto fill = [](QComboBox* box, const std::vector<std::string>& texts) {
        box->clear();
        for (const std::string& t : texts)
            box->addItem(Text(t), Text(t));
    };
    fill(ui_->BitrateComboBox, VideoBitrateList());
    fill(ui_->AudioBitrateComboBox, audioBitrates);
    fill(ui_->SampleRateComboBox, SampleRateList());
    fill(ui_->PFComboBox, PixelFormatList());
    fill(ui_->MEComboBox, MotionEstimationList());
    ui_->FrameRateComboBox->clear();
    for (const RateEntry& r : FrameRateList())
        ui_->FrameRateComboBox->addItem(Text(r.label), QString(r.rate));
    ui_->FrameSizeComboBox->clear();
    for (const SizeEntry& s : FrameSizeList())
        ui_->FrameSizeComboBox->addItem(s.label, QString(s.size));
    ui_->ChannelComboBox->clear();
    for (const ChannelEntry& c : ChannelList())
        ui_->ChannelComboBox->addItem(c.label, QString::number(c.channels));
}

// ---- the first page ----

void TSarnevoOutputOptionForm::LoadInputPage()
{
    const InputPageState s = model_.InputPageShown();
    ui_->SegmentComboBox->clear();
    int index = 0;
    for (const std::string& name : model_.TitleNames())
        ui_->SegmentComboBox->addItem(Text(name), index++);
    ui_->SegmentComboBox->setCurrentIndex(s.segment);
    // The track lists depend on the title, so they are filled after it is chosen.
    FillTrackLists(s.segment);
    ui_->AngleComboBox->setCurrentIndex(s.angle);
    ui_->FrameRateComboBox1->setCurrentIndex(s.frame_rate);
    ui_->DolbyCheckBox->setChecked(s.dolby);
    ui_->VolumeSpinEdit2->setValue(s.volume);
    QRadioButton* radios[] = {ui_->NoneRadioBox, ui_->OddRadioBox, ui_->EvenRadioBox, ui_->InterpolateRadioBox};
    // -1 leaves all four deinterlace buttons unchecked.
    if (s.deinterlace >= 0)
        radios[s.deinterlace]->setChecked(true);
    ui_->AVSYNCHCheckBox->setChecked(s.av_synch);
    ui_->Detect23fpsCheckBox->setChecked(s.detect_24fps);
    // Snapshot of the page as loaded; Finish compares it with the page at the end.
    input_loaded_ = InputPageNow();
}

void TSarnevoOutputOptionForm::FillTrackLists(int title)
{
    ui_->TrackComboBox->clear();
    ui_->SubTitleComboBox->clear();
    int position = 0;
    for (const std::string& name : model_.TrackNames(title))
        ui_->TrackComboBox->addItem(Text(name), position++);
    position = 0;
    for (const std::string& name : model_.SubtitleNames(title))
        ui_->SubTitleComboBox->addItem(Text(name), position++);
    // The model keeps a track and a subtitle per title; those are selected.
    ui_->TrackComboBox->setCurrentIndex(model_.TrackShown(title));
    ui_->SubTitleComboBox->setCurrentIndex(model_.SubtitleShown(title));
}

void TSarnevoOutputOptionForm::SegmentComboBoxChange(int index)
{
    // Passes over -1 and stray indices instead of refilling.
    if (index >= 0 && index < ui_->SegmentComboBox->count())
        FillTrackLists(index);
}

InputPageState TSarnevoOutputOptionForm::InputPageNow() const
{
    InputPageState s;
    s.segment = ui_->SegmentComboBox->currentIndex();
    s.angle = ui_->AngleComboBox->currentIndex();
    s.frame_rate = ui_->FrameRateComboBox1->currentIndex();
    s.track = ui_->TrackComboBox->currentIndex();
    s.subtitle = ui_->SubTitleComboBox->currentIndex();
    s.dolby = ui_->DolbyCheckBox->isChecked();
    s.av_synch = ui_->AVSYNCHCheckBox->isChecked();
    s.detect_24fps = ui_->Detect23fpsCheckBox->isChecked();
    s.volume = ui_->VolumeSpinEdit2->value();
    const QRadioButton* radios[] = {ui_->NoneRadioBox, ui_->OddRadioBox, ui_->EvenRadioBox, ui_->InterpolateRadioBox};
    // Stays -1 when no button is checked; with exclusive buttons at most one matches.
    s.deinterlace = -1;
    for (int i = 0; i < 4; ++i)
        if (radios[i]->isChecked())
            s.deinterlace = i;
    return s;
}

// ---- the hidden pages ----

void TSarnevoOutputOptionForm::LoadOutputPages()
{
    const OutputPageState s = model_.OutputPageShown();
    // Hidden until VCDRadioBoxClick shows the panel of the loaded stream kind.
    ui_->AVIPanel->setVisible(false);
    QRadioButton* kinds[] = {ui_->VCDRadioBox, ui_->SVCDRadioBox, ui_->AVIRadioBox};
    // stream_kind is taken as index 0, 1 or 2 into VCD, SVCD and AVI.
    kinds[s.stream_kind]->setChecked(true);
    // Applies the kind's defaults first; the saved values set next override the bit rates and
    // size, and the saved output file replaces the text the defaults renamed.
    VCDRadioBoxClick();
    ui_->VBRSpinEdit->setValue(s.video_bit_rate);
    ui_->ABRComboBox->setCurrentIndex(s.audio_bit_rate);
    ui_->VideoWidthSpinEdit->setValue(s.width);
    ui_->VideoHeightSpinEdit->setValue(s.height);
    ui_->QualityComboBox->setCurrentIndex(s.quality);
    ui_->RatioComboBox->setCurrentIndex(s.ratio);
    FillAviCodecList();
    ui_->VideoCheckBox->setChecked(s.avi_video);
    ui_->Check2ndCheckBox->setChecked(s.second_pass);
    ui_->AVIAudioComboBox->setCurrentIndex(s.avi_audio);
    ui_->OutputFileEdit->setText(QFile::decodeName(s.output_file.c_str()));
    ui_->VolumeComboBox->setCurrentIndex(s.split_mode);
    // Disabled first; VolumeComboBoxChange below enables it only for the custom size entry.
    ui_->VolumeSizeSpinEdit->setEnabled(false);
    ui_->VolumeSizeSpinEdit->setValue(s.split_size);
    // These three calls bring the dependent enabling and captions in line with the loaded values,
    // as their signals would.
    VolumeComboBoxChange(ui_->VolumeComboBox->currentIndex());
    Check2ndCheckBoxClick();
    AVIAudioComboBoxChange(ui_->AVIAudioComboBox->currentIndex());
    // Snapshot that Finish compares with the page at the end.
    output_loaded_ = OutputPageNow();
}

void TSarnevoOutputOptionForm::FillAviCodecList()
{
    ui_->AVIComboBox->clear();
    int index = 0;
    for (const AviVideoCodec& codec : model_.Compressors())
        ui_->AVIComboBox->addItem(Text(codec.description), index++);
    // The selection comes from the model's saved page, since the list has just been refilled.
    ui_->AVIComboBox->setCurrentIndex(model_.OutputPageShown().avi_codec);
}

OutputPageState TSarnevoOutputOptionForm::OutputPageNow() const
{
    OutputPageState s;
    // With neither SVCD nor AVI checked, the kind counts as VCD.
    s.stream_kind = ui_->SVCDRadioBox->isChecked()  ? kMpegStreamSvcd
                    : ui_->AVIRadioBox->isChecked() ? kMpegStreamAvi
                                                    : kMpegStreamVcd;
    s.video_bit_rate = ui_->VBRSpinEdit->value();
    s.audio_bit_rate = ui_->ABRComboBox->currentIndex();
    s.quality = ui_->QualityComboBox->currentIndex();
    s.avi_codec = ui_->AVIComboBox->currentIndex();
    s.avi_video = ui_->VideoCheckBox->isChecked();
    s.second_pass = ui_->Check2ndCheckBox->isChecked();
    s.avi_audio = ui_->AVIAudioComboBox->currentIndex();
    s.width = ui_->VideoWidthSpinEdit->value();
    s.height = ui_->VideoHeightSpinEdit->value();
    s.ratio = ui_->RatioComboBox->currentIndex();
    // Converted with the local 8-bit encoding, the inverse of the decodeName used on load.
    s.output_file = QFile::encodeName(ui_->OutputFileEdit->text()).toStdString();
    s.split_mode = ui_->VolumeComboBox->currentIndex();
    s.split_size = ui_->VolumeSizeSpinEdit->value();
    return s;
}

void TSarnevoOutputOptionForm::VCDRadioBoxClick()
{
    // Reads the kind from the radio buttons, so it follows the button just clicked.
    const StreamKindDefaults d = DefaultsOfStreamKind(OutputPageNow().stream_kind);
    ui_->AVIPanel->setVisible(!d.mpeg_panel);
    ui_->MPEGPanel->setVisible(d.mpeg_panel);
    // A default of zero or less keeps the current video bit rate, and a negative one keeps the
    // audio bit rate.
    if (d.video_bit_rate > 0)
        ui_->VBRSpinEdit->setValue(d.video_bit_rate);
    if (d.audio_bit_rate >= 0)
        ui_->ABRComboBox->setCurrentIndex(d.audio_bit_rate);
    ui_->VideoWidthSpinEdit->setValue(d.width);
    ui_->VideoHeightSpinEdit->setValue(d.height);
    const std::string file = QFile::encodeName(ui_->OutputFileEdit->text()).toStdString();
    // Only the extension changes; the rest of the path is kept.
    ui_->OutputFileEdit->setText(QFile::decodeName(ReplaceFileExtension(file, d.extension).c_str()));
}

void TSarnevoOutputOptionForm::RestoreBtnClick()
{
    // Re-applies the current kind's defaults and resets the ratio to its first entry.
    VCDRadioBoxClick();
    ui_->RatioComboBox->setCurrentIndex(0);
}

void TSarnevoOutputOptionForm::VolumeComboBoxChange(int index)
{
    ui_->VolumeSizeSpinEdit->setEnabled(index == kCustomSizeSplit);
}

void TSarnevoOutputOptionForm::Check2ndCheckBoxClick()
{
    ui_->AVI2ndBtn->setEnabled(ui_->Check2ndCheckBox->isChecked());
}

void TSarnevoOutputOptionForm::AVIAudioComboBoxChange(int index)
{
    static const char* const kCaptions[] = {"Audio", "Audio", "Audio Lame", "Audio ACM"};
    // Only entries from kAviAudioMp3 on have settings to open.
    ui_->AVIAudioBtn->setEnabled(index >= kAviAudioMp3);
    // Indices outside the four captions, -1 included, show "Audio".
    ui_->AVIAudioBtn->setText(index >= 0 && index < 4 ? kCaptions[index] : "Audio");
}

void TSarnevoOutputOptionForm::ConfigureCompressor(int pass)
{
    // Passes the chosen compressor's index and the codec editor; the two buttons use pass 1 and 2.
    model_.ConfigureCompressor(pass, ui_->AVIComboBox->currentIndex(), codec_editor_);
}

void TSarnevoOutputOptionForm::AVIBtnClick() { ConfigureCompressor(1); }
void TSarnevoOutputOptionForm::AVI2ndBtnClick() { ConfigureCompressor(2); }

void TSarnevoOutputOptionForm::AVIAudioBtnClick()
{
    const int kind = ui_->AVIAudioComboBox->currentIndex();
    int bitrate = 0, quality = 0, channelMode = 0, lowpass = 0, highpass = 0;
    // Only MP3 settings are edited here, starting from the current LAME settings; other kinds pass
    // all zeros.
    if (kind == kAviAudioMp3) {
        AviGetLameSettings(&bitrate, &quality, &channelMode, &lowpass, &highpass);
        TPivroLameForm lame(this, bitrate, channelMode, quality, lowpass, highpass);
        // Cancelling the LAME dialog chooses nothing.
        if (lame.exec() != QDialog::Accepted)
            return;
        bitrate = lame.Bitrate();
        quality = lame.Quality();
        channelMode = lame.ChannelMode();
        lowpass = lame.Lowpass();
        highpass = lame.Highpass();
    }
    AviChooseAudioFormat(kind, bitrate, quality, channelMode, lowpass, highpass);
}

// ---- navigation ----

void TSarnevoOutputOptionForm::ConnectPages()
{
    connect(ui_->NextBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::NextBtnClick);
    connect(ui_->BackBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::BackBtnClick);
    connect(ui_->FinishBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::FinishBtnClick);
    // "&Cancel" goes straight to reject, so no field is checked.
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::reject);
    connect(ui_->OptionPageControl, &QStackedWidget::currentChanged, this,
            &TSarnevoOutputOptionForm::OptionPageControlChange);
    // activated fires only on a user's choice, not on setCurrentIndex during loading.
    connect(ui_->SegmentComboBox, &QComboBox::activated, this, &TSarnevoOutputOptionForm::SegmentComboBoxChange);
    for (QRadioButton* kind : {ui_->VCDRadioBox, ui_->SVCDRadioBox, ui_->AVIRadioBox})
        connect(kind, &QRadioButton::clicked, this, &TSarnevoOutputOptionForm::VCDRadioBoxClick);
    connect(ui_->RestoreBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::RestoreBtnClick);
    connect(ui_->VolumeComboBox, &QComboBox::activated, this, &TSarnevoOutputOptionForm::VolumeComboBoxChange);
    connect(ui_->Check2ndCheckBox, &QCheckBox::clicked, this, &TSarnevoOutputOptionForm::Check2ndCheckBoxClick);
    connect(ui_->AVIAudioComboBox, &QComboBox::activated, this, &TSarnevoOutputOptionForm::AVIAudioComboBoxChange);
    connect(ui_->AVIBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::AVIBtnClick);
    connect(ui_->AVI2ndBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::AVI2ndBtnClick);
    connect(ui_->AVIAudioBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::AVIAudioBtnClick);
}

void TSarnevoOutputOptionForm::NextBtnClick()
{
    // Moves only from the first page to the second, and the buttons mirror that two-page walk.
    if (ui_->OptionPageControl->currentIndex() != kInputPage)
        return;
    ui_->OptionPageControl->setCurrentIndex(kOutputPage);
    ui_->NextBtn->setEnabled(false);
    ui_->BackBtn->setEnabled(true);
}

void TSarnevoOutputOptionForm::BackBtnClick()
{
    if (ui_->OptionPageControl->currentIndex() != kOutputPage)
        return;
    ui_->OptionPageControl->setCurrentIndex(kInputPage);
    ui_->BackBtn->setEnabled(false);
    ui_->NextBtn->setEnabled(true);
}

void TSarnevoOutputOptionForm::OptionPageControlChange(int index)
{
    const int titles = static_cast<int>(std::size(kWizardPageTitles));
    // Indices past the three titles, kSplitPage among them, get an empty caption.
    setWindowTitle(index >= 0 && index < titles ? kWizardPageTitles[index] : "");
}

void TSarnevoOutputOptionForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Reset on each show, so a form shown again after Finish or Cancel takes input again.
    closing_ = false;
    ui_->Panel1->setPixmap(WizardPicture(ui_->Panel1->contentsRect().size()));
    // focus_ asks once for a field to be shown on opening; with kNone the form opens as loaded.
    if (focus_ == FocusControl::kNone)
        return;
    // kFrameSize and kFrameRate pick the video lists; any other request picks the sample rate
    // list.
    QWidget* control = focus_ == FocusControl::kFrameSize   ? static_cast<QWidget*>(ui_->FrameSizeComboBox)
                       : focus_ == FocusControl::kFrameRate ? static_cast<QWidget*>(ui_->FrameRateComboBox)
                                                            : static_cast<QWidget*>(ui_->SampleRateComboBox);
    // Cleared so a later show opens normally.
    focus_ = FocusControl::kNone;
    ui_->OptionPageControl->setCurrentIndex(kOutputPage);
    ui_->OutputPageControl->setCurrentIndex(control == ui_->SampleRateComboBox ? kAudioTab : kVideoTab);
    control->setFocus();
    ui_->NextBtn->setEnabled(false);
    ui_->BackBtn->setEnabled(true);
}

void TSarnevoOutputOptionForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Before the first show the panel's size is not final; showEvent paints it then.
    if (isVisible())
        ui_->Panel1->setPixmap(WizardPicture(ui_->Panel1->contentsRect().size()));
}

void TSarnevoOutputOptionForm::FinishBtnClick()
{
    // Ignored while a message box is open or the form is closing; a refused field stops here after
    // its own message is shown.
    if (box_open_ || closing_ || !CommitShownControls())
        return;
    // The model gets both page snapshots from load time and both pages as they are now.
    const std::string message = model_.Finish(input_loaded_, InputPageNow(), output_loaded_, OutputPageNow());
    if (!message.empty()) {
        ShowError(message);
        // On refusal the general tab is shown and its output file takes the focus.
        ui_->OptionPageControl->setCurrentIndex(kOutputPage);
        ui_->OutputPageControl->setCurrentIndex(kGeneralTab);
        ui_->NextBtn->setEnabled(false);
        ui_->BackBtn->setEnabled(true);
        ui_->OutputVideoFileEdit->setFocus();
        return;
    }
    closing_ = true;
    // 1 tells the caller the wizard finished; reject uses 2.
    done(1);
}

// "&Cancel", Escape and the window's close button discard the working copy
// without checking anything.
void TSarnevoOutputOptionForm::reject()
{
    // Set before done, so focus changes during closing write nothing.
    closing_ = true;
    done(2);
}

// ---- the profile and the notebook ----

const OutputProfile& TSarnevoOutputOptionForm::SelectedProfile() const
{
    const QVariant entry = ui_->OutputProfileComboBox->currentData();
    // An item with no data counts as index 0, and an index out of range falls back to the table's
    // first profile.
    const int index = entry.isValid() ? entry.toInt() : 0;
    return index >= 0 && index < kOutputProfileCount ? OutputProfileTable[index] : OutputProfileTable[0];
}

void TSarnevoOutputOptionForm::OutputProfileComboBoxChange(int)
{
    const OutputProfile& profile = SelectedProfile();
    // With no edited record the lists are not refilled either.
    if (!model_.EditedOptBlock())
        return;
    // The lists are refilled before the profile is applied and the record reloaded, so the load
    // finds the family's entries.
    ShowTargetControls(profile);
    model_.ApplyProfile(profile);
    LoadOptBlockIntoControls(model_.EditedOptBlock());
}

void TSarnevoOutputOptionForm::LoadOptBlockIntoControls(const OPT_BLOCK* record)
{
    if (!record)
        return;
    // Saved and restored, so a load inside another load, as from FormCreate, leaves loading_ as it
    // was.
    const bool wasLoading = loading_;
    loading_ = true;
    model_.BeginLoad();
    const OPT_BLOCK& r = *record;
    QComboBox* profiles = ui_->OutputProfileComboBox;
    // No profile is selected if none matches the record's name, and the lists then stay as they
    // were.
    profiles->setCurrentIndex(-1);
    for (int i = 0; i < profiles->count(); ++i)
        if (OutputProfileTable[profiles->itemData(i).toInt()].name == r.profile_name) {
            profiles->setCurrentIndex(i);
            // Refills the family's lists before the tabs select entries in them.
            ShowTargetControls(SelectedProfile());
            break;
        }
    LoadGeneralTab(r);
    LoadVideoTab(r);
    LoadAudioTab(r);
    LoadCodecTabs(r);
    model_.EndLoad();
    loading_ = wasLoading;
    // Every value just shown counts as unchanged, so leaving a control writes only later edits.
    MarkAllShown();
}

void TSarnevoOutputOptionForm::LoadGeneralTab(const OPT_BLOCK& r)
{
    ui_->OutputVideoFileEdit->setText(QFile::decodeName(r.output_file.c_str()));
    QComboBox* formats = ui_->VideoFormatComboBox;
    // A format missing from the family's list shows no selection.
    formats->setCurrentIndex(r.file_oformat ? formats->findData(PointerData(r.file_oformat)) : -1);
    ui_->TargetComboBox->setCurrentIndex(-1);
    if (r.file_oformat) {
        const std::string name = r.file_oformat->name;
        const std::string prefix = TargetPrefix(r.frame_rate, r.frame_rate_base);
        // e.g. a dvd format at 25/1 selects "pal-dvd"; other formats or rates, or a target the
        // family lacks, leave no target selected.
        if (!prefix.empty() && (name == "vcd" || name == "svcd" || name == "dvd"))
            ui_->TargetComboBox->setCurrentIndex(ui_->TargetComboBox->findText(Text(prefix + name)));
    }
    ui_->CopyrightEdit->setText(Text(r.str_copyright));
    ui_->TitileEdit->setText(Text(r.str_title));
    ui_->AuthorEdit->setText(Text(r.str_author));
    ui_->CommentEdit->setText(Text(r.str_comment));
    ui_->TimeStampTimeEdit->setText(Text(TimeStampText(r.rec_timestamp)));
}

void TSarnevoOutputOptionForm::LoadVideoTab(const OPT_BLOCK& r)
{
    SelectEncoder(ui_->VideoCodecComboBox, r.video_codec_id);
    ui_->DVCheckBox->setChecked(r.video_disable != 0);
    // The record holds bits per second and the list kbit/s: 1150000 shows as "1150".
    ShowComboText(ui_->BitrateComboBox, QString::number(r.video_bit_rate / 1000));
    // A zero base gives 0, shown as "0.00".
    const double rate = r.frame_rate_base ? static_cast<double>(r.frame_rate) / r.frame_rate_base : 0;
    int rateIndex = -1;
    // Exact comparison works because each entry's value is computed the same way from the same
    // integers, e.g. 30000/1001.
    for (std::size_t i = 0; i < FrameRateList().size(); ++i)
        if (FrameRateList()[i].value == rate)
            rateIndex = static_cast<int>(i);
    ui_->FrameRateComboBox->setCurrentIndex(rateIndex);
    // e.g. 30/1 matches no entry and shows "30.00".
    if (rateIndex < 0)
        ui_->FrameRateComboBox->setEditText(QString::asprintf("%.2f", rate));
    int sizeIndex = -1;
    // Stops at the first entry whose parsed size equals the record's, so 352x240 shows as the VCD
    // NTSC entry; entries that fail to parse are passed over.
    for (std::size_t i = 0; i < FrameSizeList().size() && sizeIndex < 0; ++i) {
        int w = 0, h = 0;
        if (av_parse_video_size(&w, &h, FrameSizeList()[i].size) >= 0 && w == r.frame_width && h == r.frame_height)
            sizeIndex = static_cast<int>(i);
    }
    ui_->FrameSizeComboBox->setCurrentIndex(sizeIndex);
    if (sizeIndex < 0)
        ui_->FrameSizeComboBox->setEditText(QString::asprintf("%dx%d", r.frame_width, r.frame_height));
    ui_->SQCheckBox->setChecked(r.same_quality != 0);
    // Left;top;right;bottom, the order EditBands hands to the rectangle dialog.
    ui_->PadEdit->setText(
        QString::asprintf("%d;%d;%d;%d", r.frame_padleft, r.frame_padtop, r.frame_padright, r.frame_padbottom));
    int colour = ui_->PadColorComboBox->findData(r.pad_color_rgb);
    // A colour outside the sixteen is added as an entry labelled with its value in six hex digits;
    // it stays in the list, so findData finds it on later loads.
    if (colour < 0) {
        ui_->PadColorComboBox->addItem(Swatch(r.pad_color_rgb), QString::asprintf("#%06X", r.pad_color_rgb),
                                       r.pad_color_rgb);
        colour = ui_->PadColorComboBox->count() - 1;
    }
    ui_->PadColorComboBox->setCurrentIndex(colour);
    ui_->CropEdit->setText(
        QString::asprintf("%d;%d;%d;%d", r.frame_leftBand, r.frame_topBand, r.frame_rightBand, r.frame_bottomBand));
    ui_->AspectCheckBox->setChecked(r.frame_aspect_ratio != 0);
    // The edit is usable only while an aspect ratio is set; zero leaves it disabled, showing
    // "0.00".
    ui_->AspectEdit->setEnabled(r.frame_aspect_ratio != 0);
    ui_->AspectEdit->setText(QString::asprintf("%.2f", static_cast<double>(r.frame_aspect_ratio)));
    ui_->PassSpinEdit->setValue(r.do_pass);
}

void TSarnevoOutputOptionForm::LoadAudioTab(const OPT_BLOCK& r)
{
    SelectEncoder(ui_->AudioComboBox, r.audio_codec_id);
    ui_->DACheckBox->setChecked(r.audio_disable != 0);
    // Bits per second shown as kbit/s, e.g. 192000 as "192".
    ShowComboText(ui_->AudioBitrateComboBox, QString::number(r.audio_bit_rate / 1000));
    ShowComboText(ui_->SampleRateComboBox, QString::number(r.audio_sample_rate));
    // Channels are matched by entry data, so 6 selects "5.1 (5.1)"; an unlisted count is typed
    // into the edit.
    const int channel = ui_->ChannelComboBox->findData(QString::number(r.audio_channels));
    ui_->ChannelComboBox->setCurrentIndex(channel);
    if (channel < 0)
        ui_->ChannelComboBox->setEditText(QString::number(r.audio_channels));
    ui_->StartTimeCheckBox->setChecked(r.start_time != 0);
    ui_->StartTimeEdit->setEnabled(r.start_time != 0);
    ui_->StartTimeEdit->setText(Text(DurationText(r.start_time)));
    // A zero recording time checks "Full Time" and disables the duration edit.
    ui_->FullTimeCheckRadioBox->setChecked(r.recording_time == 0);
    ui_->DurationCheckBox->setChecked(r.recording_time != 0);
    ui_->DurationTimeEdit->setEnabled(r.recording_time != 0);
    ui_->DurationTimeEdit->setText(Text(DurationText(r.recording_time)));
    const bool pixelFormat = !r.frame_pix_fmt.empty();
    ui_->PFCheckBox->setChecked(pixelFormat);
    ui_->PFComboBox->setEnabled(pixelFormat);
    // An empty or unlisted format name selects nothing.
    ui_->PFComboBox->setCurrentIndex(ui_->PFComboBox->findData(Text(r.frame_pix_fmt)));
}

void TSarnevoOutputOptionForm::LoadCodecTabs(const OPT_BLOCK& r)
{
    for (const NumberControl& c : NumberControls()) {
        auto* spin = findChild<QAbstractSpinBox*>(c.spin);
        auto* check = c.check ? findChild<QCheckBox*>(c.check) : nullptr;
        // A spin box without a check box is always enabled and always counts as set.
        const bool set = !check || NumberIsSet(c, r);
        if (check)
            check->setChecked(set);
        spin->setEnabled(set);
        SetSpinValue(spin, NumberShown(c, r));
    }
    // Runs after the number controls, so these controls end every load disabled and carrying the
    // tip, whatever the record holds.
    for (const LostOption& lost : kLostOptions) {
        const QString tip =
            QString("This version of FFmpeg has no %1 option any more: the value changes nothing.").arg(lost.option);
        for (const char* name : {lost.check, lost.spin}) {
            QWidget* control = findChild<QWidget*>(name);
            control->setEnabled(false);
            control->setToolTip(tip);
        }
    }
    for (const FlagControl& c : FlagControls())
        if (std::string(c.check) != "DVCheckBox")
            findChild<QCheckBox*>(c.check)->setChecked(r.*c.field != 0);
    for (const ExpertFlagControl& c : ExpertFlagControls())
        findChild<QCheckBox*>(c.check)->setChecked(HasExpertOption(r, c.option) != 0);
    for (const ExpertValueControl& c : ExpertValueControls()) {
        // Both names are built from the prefix, followed by "CheckBox" and "SpinEdit".
        auto* check = findChild<QCheckBox*>(QString(c.prefix) + "CheckBox");
        auto* spin = findChild<QAbstractSpinBox*>(QString(c.prefix) + "SpinEdit");
        std::string value;
        const bool set = GetExpertOption(r, c.option, value) != 0;
        check->setChecked(set);
        spin->setEnabled(set);
        // An unset option shows 0; a set one parses its text as a real or as a base-10 integer,
        // and unparsable text gives 0.
        SetSpinValue(spin, !set     ? 0
                           : c.real ? std::strtod(value.c_str(), nullptr)
                                    : static_cast<double>(std::strtol(value.c_str(), nullptr, 10)));
    }
    ui_->RCEQEdit->setText(Text(r.video_rc_eq));
    const bool overrides = !r.video_rc_override_string.empty();
    ui_->RCOverrideCheckBox->setChecked(overrides);
    ui_->RCOverrideEdit->setEnabled(overrides);
    if (overrides)
        ui_->RCOverrideEdit->setText(Text(r.video_rc_override_string));
    // me_method 1 selects the first entry; zero, negative values and values past the list select
    // none.
    ui_->MEComboBox->setCurrentIndex(r.me_method >= 1 && r.me_method <= ui_->MEComboBox->count() ? r.me_method - 1
                                                                                                 : -1);
    const std::pair<QCheckBox*, QLineEdit*> matrices[] = {{ui_->IntrMaxtrixCheckBox, ui_->IntrMaxtrixEdit},
                                                          {ui_->InterMatrixCheckBox, ui_->InterMatrixEdit}};
    const std::string* texts[] = {&r.intra_matrix_text, &r.inter_matrix_text};
    for (int i = 0; i < 2; ++i) {
        // An empty matrix text unchecks the box and disables its edit.
        matrices[i].first->setChecked(!texts[i]->empty());
        matrices[i].second->setEnabled(!texts[i]->empty());
        matrices[i].second->setText(Text(*texts[i]));
    }
}

// ---- handlers ----

void TSarnevoOutputOptionForm::ConnectNotebook()
{
    // The audio codec list is watched for focus loss so its choice is checked against rate and
    // channels (see eventFilter).
    ui_->AudioComboBox->installEventFilter(this);
    connect(ui_->OutputProfileComboBox, &QComboBox::activated, this,
            &TSarnevoOutputOptionForm::OutputProfileComboBoxChange);
    // The order of these calls sets the order of exit_order_, in which CommitShownControls checks
    // changed fields and stops at the first one refused.
    ConnectGeneralTab();
    ConnectVideoTab();
    ConnectAudioTab();
    ConnectCodecTabs();
    ConnectNumberControls();
    ConnectExpertControls();
}

// A check box and the edit it enables: a click enables the edit and writes
// at once; leaving the edit writes its text while the box is checked.
void TSarnevoOutputOptionForm::BindTextPair(QAbstractButton* check, QLineEdit* edit,
                                            std::function<WizardReply(bool on, const std::string& text)> write)
{
    // A click writes even when the text is unchanged, since turning the option on or off changes
    // the record.
    connect(check, &QAbstractButton::clicked, this, [this, check, edit, write] {
        edit->setEnabled(check->isChecked());
        Apply(edit, write(check->isChecked(), Std(edit->text())));
    });
    // Leaving the edit goes through RunExit, which writes only if the text changed since it was
    // last shown and was not just refused.
    BindExit(edit, [check, edit, write] { return write(check->isChecked(), Std(edit->text())); });
}

void TSarnevoOutputOptionForm::ConnectGeneralTab()
{
    BindExit(ui_->OutputVideoFileEdit, [this] {
        // The file name goes to the model in the local 8-bit encoding.
        return model_.OutputVideoFile(QFile::encodeName(ui_->OutputVideoFileEdit->text()).toStdString());
    });
    connect(ui_->OutputVideoFileButton, &QToolButton::clicked, this,
            &TSarnevoOutputOptionForm::OutputVideoFileButtonClick);
    connect(ui_->VideoFormatComboBox, &QComboBox::activated, this, [this](int i) {
        // The item's muxer pointer is passed on; index -1 gives nullptr.
        Apply(ui_->VideoFormatComboBox, model_.VideoFormat(DataPointer<AVOutputFormat>(ui_->VideoFormatComboBox, i)));
    });
    connect(ui_->GotoFolderBtn, &QPushButton::clicked, this, &TSarnevoOutputOptionForm::GotoFolderBtnClick);
    const std::pair<QLineEdit*, MetaField> metas[] = {{ui_->TitileEdit, MetaField::kTitle},
                                                      {ui_->AuthorEdit, MetaField::kAuthor},
                                                      {ui_->CopyrightEdit, MetaField::kCopyright},
                                                      {ui_->CommentEdit, MetaField::kComment}};
    for (const auto& [edit, field] : metas)
        BindExit(edit, [this, edit = edit, field = field] { return model_.MetaText(field, Std(edit->text())); });
    BindExit(ui_->TimeStampTimeEdit, [this] { return model_.TimeStamp(Std(ui_->TimeStampTimeEdit->text())); });
}

void TSarnevoOutputOptionForm::ConnectVideoTab()
{
    connect(ui_->VideoCodecComboBox, &QComboBox::activated, this, [this](int i) {
        Apply(ui_->VideoCodecComboBox, model_.VideoCodec(DataPointer<AVCodec>(ui_->VideoCodecComboBox, i)));
    });
    BindExit(ui_->BitrateComboBox, [this] { return model_.VideoBitrate(Std(ui_->BitrateComboBox->currentText())); });
    // A chosen entry hands over the rate or size it stands for, not its label.
    BindExit(ui_->FrameRateComboBox, [this] { return model_.FrameRate(Std(EntryDataOrText(ui_->FrameRateComboBox))); });
    BindExit(ui_->FrameSizeComboBox, [this] {
        WizardReply reply = model_.FrameSize(Std(EntryDataOrText(ui_->FrameSizeComboBox)));
        // When the model accepts with a message, the edit shows the record's width and height as
        // WxH in place of the typed text.
        if (reply.accepted && !reply.message.empty() && model_.EditedOptBlock())
            reply.text = Std(QString::asprintf("%dx%d", model_.EditedOptBlock()->frame_width,
                                               model_.EditedOptBlock()->frame_height));
        return reply;
    });
    connect(ui_->TargetComboBox, &QComboBox::activated, this, [this](int i) {
        // A negative index writes nothing.
        if (i >= 0)
            Apply(ui_->TargetComboBox, model_.Target(Std(ui_->TargetComboBox->itemText(i))));
    });
    BindTextPair(ui_->AspectCheckBox, ui_->AspectEdit,
                 [this](bool on, const std::string& text) { return model_.Aspect(on, text); });
    BindExit(ui_->PadEdit, [this] { return model_.Pad(Std(ui_->PadEdit->text())); });
    BindExit(ui_->CropEdit, [this] { return model_.Crop(Std(ui_->CropEdit->text())); });
    connect(ui_->PadEditButton, &QToolButton::clicked, this, &TSarnevoOutputOptionForm::PadEditButtonClick);
    connect(ui_->CropEditButton, &QToolButton::clicked, this, &TSarnevoOutputOptionForm::CropEditButtonClick);
    connect(ui_->PadColorComboBox, &QComboBox::activated, this, [this](int i) {
        // Passes the packed colour stored in the item.
        Apply(ui_->PadColorComboBox, model_.PadColor(ui_->PadColorComboBox->itemData(i).toUInt()));
    });
    // The pass count is written on each change rather than on leaving, except while a load or
    // Apply sets it or when it equals the value last marked shown.
    connect(ui_->PassSpinEdit, &QSpinBox::valueChanged, this, [this](int pass) {
        if (!loading_ && Changed(ui_->PassSpinEdit))
            Apply(ui_->PassSpinEdit, model_.Pass(pass));
    });
}

void TSarnevoOutputOptionForm::ConnectAudioTab()
{
    connect(ui_->AudioComboBox, &QComboBox::activated, this, [this](int i) {
        Apply(ui_->AudioComboBox, model_.AudioCodec(DataPointer<AVCodec>(ui_->AudioComboBox, i)));
    });
    BindExit(ui_->AudioBitrateComboBox,
             [this] { return model_.AudioBitrate(Std(ui_->AudioBitrateComboBox->currentText())); });
    BindExit(ui_->SampleRateComboBox,
             [this] { return model_.SampleRate(Std(ui_->SampleRateComboBox->currentText())); });
    BindExit(ui_->ChannelComboBox, [this] { return model_.Channels(Std(EntryDataOrText(ui_->ChannelComboBox))); });
    // The hidden time group: "Duration: " and "Full Time" are one radio group.
    BindTextPair(ui_->StartTimeCheckBox, ui_->StartTimeEdit,
                 [this](bool on, const std::string& text) { return model_.Time(TimeField::kStart, on, text); });
    BindTextPair(ui_->DurationCheckBox, ui_->DurationTimeEdit,
                 [this](bool on, const std::string& text) { return model_.Time(TimeField::kDuration, on, text); });
    // Clicking "Full Time" emits the Duration box's clicked signal, so the pair's handler runs
    // with Duration now unchecked, disabling its edit and writing the duration as off.
    connect(ui_->FullTimeCheckRadioBox, &QRadioButton::clicked, ui_->DurationCheckBox, &QRadioButton::clicked);
}

void TSarnevoOutputOptionForm::ConnectCodecTabs()
{
    // The check box and a list choice both write the whole pair: on or off, with the selected
    // entry's name.
    auto pixelFormat = [this] {
        const bool on = ui_->PFCheckBox->isChecked();
        ui_->PFComboBox->setEnabled(on);
        Apply(ui_->PFComboBox, model_.PixelFormat(on, Std(ui_->PFComboBox->currentData().toString())));
    };
    connect(ui_->PFCheckBox, &QCheckBox::clicked, this, pixelFormat);
    connect(ui_->PFComboBox, &QComboBox::activated, this, pixelFormat);
    connect(ui_->MEComboBox, &QComboBox::activated, this,
            [this](int i) { Apply(ui_->MEComboBox, model_.MotionEstimation(i)); });
    BindExit(ui_->RCEQEdit, [this] { return model_.RateControlEquation(Std(ui_->RCEQEdit->text())); });
    BindTextPair(ui_->RCOverrideCheckBox, ui_->RCOverrideEdit,
                 [this](bool on, const std::string& text) { return model_.RateControlOverride(on, text); });
    BindTextPair(ui_->IntrMaxtrixCheckBox, ui_->IntrMaxtrixEdit,
                 [this](bool on, const std::string& text) { return model_.Matrix(MatrixField::kIntra, on, text); });
    BindTextPair(ui_->InterMatrixCheckBox, ui_->InterMatrixEdit,
                 [this](bool on, const std::string& text) { return model_.Matrix(MatrixField::kInter, on, text); });
}

void TSarnevoOutputOptionForm::ConnectNumberControls()
{
    for (const NumberControl& c : NumberControls()) {
        auto* spin = findChild<QAbstractSpinBox*>(c.spin);
        auto* check = c.check ? findChild<QCheckBox*>(c.check) : nullptr;
        // The writer reads the check state and spin value when it runs; with no check box the
        // value is always written as set.
        auto write = [this, &c, spin, check] {
            return model_.Number(c, !check || check->isChecked(), SpinValue(spin));
        };
        // Leaving the spin box writes a changed value; clicking the check box writes at once and
        // enables or disables the spin box.
        BindExit(spin, write);
        if (check)
            connect(check, &QCheckBox::clicked, this, [this, spin, write](bool on) {
                spin->setEnabled(on);
                Apply(spin, write());
            });
    }
    for (const FlagControl& c : FlagControls()) {
        auto* check = findChild<QCheckBox*>(c.check);
        // Flag check boxes write on each click, outside the exit bookkeeping.
        connect(check, &QCheckBox::clicked, this, [this, &c, check](bool on) { Apply(check, model_.Flag(c, on)); });
    }
}

void TSarnevoOutputOptionForm::ConnectExpertControls()
{
    for (const ExpertFlagControl& c : ExpertFlagControls()) {
        auto* check = findChild<QCheckBox*>(c.check);
        connect(check, &QCheckBox::clicked, this,
                [this, &c, check](bool on) { Apply(check, model_.ExpertFlag(c, on)); });
    }
    for (const ExpertValueControl& c : ExpertValueControls()) {
        // Each expert value has both a check box and a spin box named after its prefix; unlike
        // number controls, none stands alone.
        auto* check = findChild<QCheckBox*>(QString(c.prefix) + "CheckBox");
        auto* spin = findChild<QAbstractSpinBox*>(QString(c.prefix) + "SpinEdit");
        auto write = [this, &c, spin, check] { return model_.ExpertValue(c, check->isChecked(), SpinValue(spin)); };
        BindExit(spin, write);
        connect(check, &QCheckBox::clicked, this, [this, spin, write](bool on) {
            spin->setEnabled(on);
            Apply(spin, write());
        });
    }
}

void TSarnevoOutputOptionForm::GotoFolderBtnClick()
{
    const OPT_BLOCK* r = model_.EditedOptBlock();
    // Uses the record's file, so a typed name not yet written is not followed; an empty name opens
    // nothing.
    if (!r || r->output_file.empty())
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(OutputFolder(r->output_file)));
}

void TSarnevoOutputOptionForm::OutputVideoFileButtonClick()
{
    const QString file =
        QFileDialog::getSaveFileName(this, "Output Video File", ui_->OutputVideoFileEdit->text(), "All files (*)");
    if (file.isEmpty())
        return;
    ui_->OutputVideoFileEdit->setText(file);
    // Written at once, as leaving the edit would write it.
    RunExit(ui_->OutputVideoFileEdit);
}

// The rectangle dialog on a pad or crop text; what it confirms is written at
// once, as if the user had typed it and left the edit.
void TSarnevoOutputOptionForm::EditBands(QLineEdit* edit)
{
    int v[4] = {0, 0, 0, 0};
    // Unparsable text opens the dialog at all zeros.
    if (!ParsePadCrop(Std(edit->text()).c_str(), v))
        v[0] = v[1] = v[2] = v[3] = 0;
    TZorvikRectForm rect(this, v[0], v[1], v[2], v[3]);
    if (rect.exec() != QDialog::Accepted)
        return;
    edit->setText(QString::asprintf("%d;%d;%d;%d", rect.Left(), rect.Top(), rect.Right(), rect.Bottom()));
    RunExit(edit);
}

void TSarnevoOutputOptionForm::PadEditButtonClick() { EditBands(ui_->PadEdit); }
void TSarnevoOutputOptionForm::CropEditButtonClick() { EditBands(ui_->CropEdit); }

// ---- exit handling ----

// Leaving a control checks it whatever it held before: the focus leaving it
// is watched, as the edit's own signal comes only after typing.
void TSarnevoOutputOptionForm::AddExit(QWidget* control, std::function<WizardReply()> write)
{
    // exits_ holds the writer and exit_order_ the binding order, which CommitShownControls and
    // MarkAllShown follow.
    exits_[control] = std::move(write);
    exit_order_.push_back(control);
    // An editable list takes the focus itself or through its edit.
    auto* box = qobject_cast<QComboBox*>(control);
    for (QWidget* editor : {control, box ? static_cast<QWidget*>(box->lineEdit()) : nullptr})
        if (editor) {
            // The list and its line edit both map back to the list, so focus leaving either one
            // checks the list.
            exit_editors_[editor] = control;
            editor->installEventFilter(this);
        }
}

bool TSarnevoOutputOptionForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A popup of the control or another window taking the keyboard is no leaving.
        const auto it = exit_editors_.constFind(watched);
        // Opening the list's popup or switching to another window leaves the value unchecked until
        // the focus really moves on.
        const bool leaving = reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason;
        if (it != exit_editors_.constEnd() && leaving)
            RunExit(it.value());
        // The codec list may be stepped through with the arrow keys; the
        // chosen codec is checked against the rate and channels when it is left.
        if (watched == ui_->AudioComboBox && leaving)
            CheckAudioChoices();
    }
    // The event is never consumed, so the focus change goes ahead.
    return QDialog::eventFilter(watched, event);
}

void TSarnevoOutputOptionForm::BindExit(QLineEdit* edit, std::function<WizardReply()> write)
{
    AddExit(edit, std::move(write));
    // Return and focus loss can both report the same exit; Changed stops the second report from
    // writing again.
    connect(edit, &QLineEdit::editingFinished, this, [this, edit] { RunExit(edit); });
}

void TSarnevoOutputOptionForm::BindExit(QComboBox* box, std::function<WizardReply()> write)
{
    AddExit(box, std::move(write));
    // Typing into the list's edit and choosing an entry both check the list.
    connect(box->lineEdit(), &QLineEdit::editingFinished, this, [this, box] { RunExit(box); });
    connect(box, &QComboBox::activated, this, [this, box] { RunExit(box); });
}

void TSarnevoOutputOptionForm::BindExit(QAbstractSpinBox* spin, std::function<WizardReply()> write)
{
    AddExit(spin, std::move(write));
    // editingFinished comes on Return and on losing focus.
    connect(spin, &QAbstractSpinBox::editingFinished, this, [this, spin] { RunExit(spin); });
}

// Leaving a control writes it. Nothing is checked while a box is open (the
// box takes the focus), while the form closes, or when the focus went to
// "&Cancel", which discards everything anyway.
void TSarnevoOutputOptionForm::RunExit(QWidget* control)
{
    if (loading_ || box_open_ || closing_ || QApplication::focusWidget() == ui_->CancelBtn)
        return;
    const auto it = exits_.constFind(control);
    // Unchanged values, and a value just refused with nothing written since, are skipped.
    if (it != exits_.constEnd() && Changed(control) && !RefusedAgain(control))
        Apply(control, it.value()());
}

// Records what the control shows as its last written or loaded state.
void TSarnevoOutputOptionForm::MarkShown(QWidget* control) { shown_[control] = ShownValue(control); }

void TSarnevoOutputOptionForm::MarkAllShown()
{
    for (QWidget* control : exit_order_)
        MarkShown(control);
    // The pass spin box writes through valueChanged, not through exit_order_, so it is marked here
    // separately.
    MarkShown(ui_->PassSpinEdit);
}

// A control never marked compares against an invalid QVariant and so counts as changed, unless it
// also gives one.
bool TSarnevoOutputOptionForm::Changed(QWidget* control) const { return ShownValue(control) != shown_.value(control); }

// Leaving a control again with the value just refused shows no second box as
// long as nothing else was written: once the record changed, the value may
// have become valid (a sample rate after a codec change) and is checked again.
bool TSarnevoOutputOptionForm::RefusedAgain(QWidget* control) const
{
    const auto it = refused_.constFind(control);
    return it != refused_.constEnd() && ShownValue(control) == it.value();
}

void TSarnevoOutputOptionForm::Apply(QWidget* control, const WizardReply& reply)
{
    if (reply.reload) {
        // A reload redraws every field from the record and marks them shown, and it takes
        // precedence over a reply text.
        LoadOptBlockIntoControls(model_.EditedOptBlock());
    } else if (reply.text) {
        // The control shows the text the model returns instead of the one typed.
        if (auto* edit = qobject_cast<QLineEdit*>(control))
            edit->setText(Text(*reply.text));
        else if (auto* box = qobject_cast<QComboBox*>(control)) {
            // A list whose entries carry values shows the entry of the value taken.
            const int entry = box->findData(Text(*reply.text));
            if (entry >= 0)
                box->setCurrentIndex(entry);
            else
                ShowComboText(box, Text(*reply.text));
        }
    }
    // Only spin boxes take a reply value.
    if (reply.value) {
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(control)) {
            const bool wasLoading = loading_;
            loading_ = true;  // setting the value back writes nothing
            SetSpinValue(spin, *reply.value);
            loading_ = wasLoading;
        }
    }
    if (reply.accepted) {
        MarkShown(control);
        // Any accepted write may make earlier refusals valid, so all of them are forgotten.
        refused_.clear();
    } else {
        // Remembers the refused value, so RunExit shows no second box for it.
        refused_[control] = ShownValue(control);
    }
    if (!reply.message.empty()) {
        ShowError(reply.message);
        // A refused control gets the focus back so it is corrected before moving on, except while
        // the form closes.
        if (!reply.accepted && !closing_)
            control->setFocus();
    }
}

void TSarnevoOutputOptionForm::ShowError(const std::string& text)
{
    // A second error while a box is open is dropped.
    if (box_open_)
        return;
    // Set for the duration of the modal box, so the focus changes it causes check nothing.
    box_open_ = true;
    HostMessageBox(this, text.c_str(), "ERROR", MB_OK | MB_ICONERROR);
    box_open_ = false;
}

void TSarnevoOutputOptionForm::Reveal(QWidget* control)
{
    QTabWidget* tabs = ui_->OutputPageControl;
    // Finds the notebook tab holding the control and shows it on the output page; a control
    // outside the notebook changes nothing.
    for (int tab = 0; tab < tabs->count(); ++tab)
        if (tabs->widget(tab)->isAncestorOf(control)) {
            ui_->OptionPageControl->setCurrentIndex(kOutputPage);
            tabs->setCurrentIndex(tab);
            ui_->NextBtn->setEnabled(false);
            ui_->BackBtn->setEnabled(true);
            return;
        }
}

bool TSarnevoOutputOptionForm::CommitShownControls()
{
    // Checks changed controls in binding order and calls each writer directly, so RunExit's guards
    // and refusal memory do not apply and a value already refused is reported again.
    for (QWidget* control : exit_order_) {
        if (!Changed(control))
            continue;
        const WizardReply reply = exits_.value(control)();
        // Revealed before Apply, so the error box appears over the refused field.
        if (!reply.accepted)
            Reveal(control);
        Apply(control, reply);
        if (!reply.accepted)
            return false;
    }
    // With every field accepted, the audio codec must still fit the sample rate and channels.
    return CheckAudioChoices();
}

bool TSarnevoOutputOptionForm::CheckAudioChoices()
{
    // Passes while loading, while a box is open, while closing, or when the focus has gone to
    // "&Cancel".
    if (loading_ || box_open_ || closing_ || QApplication::focusWidget() == ui_->CancelBtn)
        return true;
    OptionsWizardModel::AudioField field = OptionsWizardModel::AudioField::kNone;
    const std::string refusal = model_.AudioRefusal(&field);
    if (refusal.empty())
        return true;
    // A refusal about anything other than the sample rate focuses the channel list.
    QWidget* control = field == OptionsWizardModel::AudioField::kSampleRate
                           ? static_cast<QWidget*>(ui_->SampleRateComboBox)
                           : ui_->ChannelComboBox;
    Reveal(control);
    ShowError(refusal);
    control->setFocus();
    return false;
}
