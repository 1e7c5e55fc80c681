// The MP3 settings dialog (see lame_dialog.h).
#include "app/gui/lame_dialog/lame_dialog.h"

#include <algorithm>
#include <iterator>

#include "ui_lame_dialog.h"

namespace {
constexpr int kQualities = 8;     // "Q1 Very High" ... "Q8 Poor"
constexpr int kChannelModes = 2;  // "Stereo", "Join Stereo"
}  // namespace

// Linear search over the ascending table: 100 gives index 2 (112), 128 gives 3, any rate below 80
// gives 0, and 400 gives the last index, 8 (320).
int LameBitrateIndex(int bitrate)
{
    const int count = static_cast<int>(std::size(kLameBitrates));
    for (int i = 0; i < count; ++i)
        if (kLameBitrates[i] >= bitrate)
            return i;
    return count - 1;
}

TPivroLameForm::TPivroLameForm(QWidget* parent, int bitrate, int channelMode, int quality, int lowpass, int highpass)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TPivroLameForm>()),
      bitrate_(bitrate),
      channel_mode_(channelMode),
      quality_(quality),
      lowpass_(lowpass),
      highpass_(highpass)
{
    ui_->setupUi(this);
    connect(ui_->OKBtn, &QPushButton::clicked, this, &TPivroLameForm::OKBtnClick);
    connect(ui_->CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    FormCreate();
}

TPivroLameForm::~TPivroLameForm() = default;

void TPivroLameForm::FormCreate()
{
    ui_->BitrateComboBox->setCurrentIndex(LameBitrateIndex(bitrate_));
    // Quality is 1-based but the list is 0-based; out-of-range values clamp to the ends, e.g. 0
    // shows Q1 and 12 shows Q8.
    ui_->QualityComboBox->setCurrentIndex(std::clamp(quality_ - 1, 0, kQualities - 1));
    ui_->ChannelComboBox->setCurrentIndex(std::clamp(channel_mode_, 0, kChannelModes - 1));
    ui_->LowpassSpinEdit->setValue(lowpass_);
    ui_->HighpassSpinEdit->setValue(highpass_);
}

void TPivroLameForm::OKBtnClick()
{
    // interpretText commits a number still being typed in a spin box, so value() below includes it
    // even if focus never left the field.
    ui_->LowpassSpinEdit->interpretText();
    ui_->HighpassSpinEdit->interpretText();
    // The chosen entry is mapped back through kLameBitrates by position, so the list's entries
    // must stay in the table's order.
    bitrate_ = kLameBitrates[ui_->BitrateComboBox->currentIndex()];
    channel_mode_ = ui_->ChannelComboBox->currentIndex();
    quality_ = ui_->QualityComboBox->currentIndex() + 1;
    lowpass_ = ui_->LowpassSpinEdit->value();
    highpass_ = ui_->HighpassSpinEdit->value();
    accept();
}
