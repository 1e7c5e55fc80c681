// The output setting dialog (see output_setting.h).
#include "app/gui/output_setting/output_setting.h"

#include "ui_output_setting.h"

TPivroOutputSettingForm::TPivroOutputSettingForm(QWidget* parent, const OutputSettings&)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TPivroOutputSettingForm>())
{
    ui_->setupUi(this);
    connect(ui_->OkBtn, &QPushButton::clicked, this, [this] { done(1); });
    connect(ui_->CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
}

TPivroOutputSettingForm::~TPivroOutputSettingForm() = default;

// Escape and the title bar's close button both come through reject(), so every way of dismissing
// without OK gives the same result 2 as the Cancel button.
void TPivroOutputSettingForm::reject() { done(2); }
