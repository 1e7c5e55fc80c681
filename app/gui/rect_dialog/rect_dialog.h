// "Set Rectangle": four band sizes (left, top, right, bottom) edited as a
// cross of spin edits. Any integers are taken; the caller checks them.
#pragma once

#include <QDialog>

#include <array>
#include <memory>

namespace Ui {
// The form of the wizard's rectangle dialog (crop and pad sizes); the class keeps the form's own name.
class TZorvikRectForm;
}  // namespace Ui

class TZorvikRectForm : public QDialog {
    Q_OBJECT

public:
    TZorvikRectForm(QWidget* parent, int left, int top, int right, int bottom);
    ~TZorvikRectForm() override;

    // The values given, or those confirmed with OK.
    int Left() const { return values_[0]; }
    int Top() const { return values_[1]; }
    int Right() const { return values_[2]; }
    int Bottom() const { return values_[3]; }

public slots:
    void OkButtonClick();

private:
    std::unique_ptr<Ui::TZorvikRectForm> ui_;
    std::array<int, 4> values_;  // left, top, right, bottom
};
