// The compressor settings dialog (see codec_config_dialog.h).
#include "app/gui/options_wizard/codec_config_dialog.h"

#include <QStringList>

#include "engine/engine.h"
#include "ui_codec_config_dialog.h"

namespace {

// Options that have their own field in the dialog.
constexpr const char* kBitRate = "b";
// The options below are filled from spin boxes. Any other name goes to the free-text field as a
// name=value word.
constexpr const char* kKeyFrames = "g";
constexpr const char* kBFrames = "bf";

}  // namespace

AviCodecConfigDialog::AviCodecConfigDialog(QWidget* parent, const AviVideoCodec& codec,
                                           const std::vector<AviCodecOption>& options, int width, int height)
    : QDialog(parent),
      ui_(std::make_unique<Ui::AviCodecConfigDialog>()),
      codec_(codec),
      options_(options),
      width_(width),
      height_(height)
{
    ui_->setupUi(this);
    setWindowTitle(QString::fromStdString(codec.description + " Settings"));
    ui_->CodecLabel->setText(QString::fromStdString(
        "Codec: " + codec.description + "  (" + AviFourCCText(codec.fcc_handler) + ", encoder " + codec.encoder + ")"));
    QStringList others;
    for (const AviCodecOption& option : options) {
        // Bit rate is kept in bits per second but shown in thousands. "1500000" shows 1500.
        // Integer division drops the rest, so "1500999" also shows 1500 and is written back as
        // 1500000 on OK.
        const int number = SettingsParseInt(option.value);
        if (option.name == kBitRate)
            ui_->BitRateSpinEdit->setValue(number / 1000);
        else if (option.name == kKeyFrames)
            ui_->KeyFrameSpinEdit->setValue(number);
        else if (option.name == kBFrames)
            ui_->BFramesSpinEdit->setValue(number);
        else
            others << QString::fromStdString(option.name + "=" + option.value);
    }
    // ReadOptions splits this text on spaces, so each name=value word becomes one option again.
    ui_->OtherEdit->setText(others.join(' '));
    connect(ui_->OkBtn, &QPushButton::clicked, this, &AviCodecConfigDialog::OkBtnClick);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

AviCodecConfigDialog::~AviCodecConfigDialog() = default;

// Rebuilds the list from scratch: the fields first, then each free-text word. Bit rate and key
// frames are left out when 0. B-frames are written even at 0.
bool AviCodecConfigDialog::ReadOptions(std::vector<AviCodecOption>* options, std::string* error) const
{
    options->clear();
    if (ui_->BitRateSpinEdit->value() > 0)
        options->push_back({kBitRate, std::to_string(ui_->BitRateSpinEdit->value() * 1000)});
    if (ui_->KeyFrameSpinEdit->value() > 0)
        options->push_back({kKeyFrames, std::to_string(ui_->KeyFrameSpinEdit->value())});
    if (ui_->BFramesSpinEdit->value() >= 0)
        options->push_back({kBFrames, std::to_string(ui_->BFramesSpinEdit->value())});
    for (const QString& word : ui_->OtherEdit->text().split(' ', Qt::SkipEmptyParts)) {
        const qsizetype eq = word.indexOf('=');
        // Rejects a word with no '=' (eq is -1) and one starting with '=' (eq is 0, an empty
        // name). "bf=" passes with an empty value.
        if (eq <= 0) {
            *error = "\"" + word.toStdString() + "\" is not of the form name=value.";
            return false;
        }
        options->push_back({word.left(eq).toStdString(), word.mid(eq + 1).toStdString()});
    }
    // The limit counts the field options and the free-text words together.
    if (static_cast<int>(options->size()) > kAviCodecOptionLimit) {
        *error = "Too many options.";
        return false;
    }
    return AviCheckCodecOptions(codec_, *options, width_, height_, error);
}

void AviCodecConfigDialog::OkBtnClick()
{
    // Commits text typed but not yet confirmed in the spin boxes, so the values read match what
    // the user sees.
    for (QSpinBox* spin : {ui_->BitRateSpinEdit, ui_->KeyFrameSpinEdit, ui_->BFramesSpinEdit})
        spin->interpretText();
    std::vector<AviCodecOption> options;
    std::string error;
    if (!ReadOptions(&options, &error)) {
        // The dialog stays open with its fields as typed, and options_ is left unchanged.
        HostMessageBox(this, error.c_str(), "ERROR", MB_OK | MB_ICONERROR);
        return;
    }
    options_ = std::move(options);
    accept();
}

AviCodecEditor DialogCodecEditor(QWidget* parent, int width, int height)
{
    // Captures parent and picture size by value. Each call builds a fresh modal dialog. The
    // caller's options are rewritten only on OK; on cancel they stay as they were and false is
    // returned.
    return [parent, width, height](const AviVideoCodec& codec, std::vector<AviCodecOption>& options) {
        AviCodecConfigDialog dialog(parent, codec, options, width, height);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        options = dialog.Options();
        return true;
    };
}
