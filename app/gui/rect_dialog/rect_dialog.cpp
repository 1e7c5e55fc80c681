// The rectangle dialog (see rect_dialog.h).
#include "app/gui/rect_dialog/rect_dialog.h"

#include "ui_rect_dialog.h"

// values_ starts with the given values, so Left() and the other getters still return them after
// Cancel.
TZorvikRectForm::TZorvikRectForm(QWidget* parent, int left, int top, int right, int bottom)
    : QDialog(parent),
      ui_(std::make_unique<Ui::TZorvikRectForm>()),
      values_{left, top, right, bottom}
{
    ui_->setupUi(this);
    ui_->LeftSpinEdit->setValue(left);
    ui_->TopSpinEdit->setValue(top);
    ui_->RightSpinEdit->setValue(right);
    ui_->BottomSpinEdit->setValue(bottom);
    connect(ui_->OkButton, &QPushButton::clicked, this, &TZorvikRectForm::OkButtonClick);
    // Cancel goes straight to reject and never touches values_.
    connect(ui_->CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TZorvikRectForm::~TZorvikRectForm() = default;

void TZorvikRectForm::OkButtonClick()
{
    // A value typed but not yet confirmed by leaving its field counts too.
    for (QSpinBox* spin : {ui_->LeftSpinEdit, ui_->TopSpinEdit, ui_->RightSpinEdit, ui_->BottomSpinEdit})
        spin->interpretText();
    // values_ is replaced only here, just before accept, so after an accepted dialog the getters
    // report exactly the spin values confirmed with OK.
    values_ = {ui_->LeftSpinEdit->value(), ui_->TopSpinEdit->value(), ui_->RightSpinEdit->value(),
               ui_->BottomSpinEdit->value()};
    accept();
}
