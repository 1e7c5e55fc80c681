// "Output Setting": the built-in encoder's output choices as the conversion
// window's menu shows them. The dialog shows its designed contents; it
// neither reads nor changes the settings record it is given, and both
// buttons only close it (OK with result 1, Cancel with 2).
#pragma once

#include <QDialog>

#include <memory>

#include "engine/engine.h"

namespace Ui {
// The form of the output setting dialog of the built-in encoder; the class keeps the form's own name.
class TPivroOutputSettingForm;
}  // namespace Ui

class TPivroOutputSettingForm : public QDialog {
    Q_OBJECT

public:
    TPivroOutputSettingForm(QWidget* parent, const OutputSettings& settings);
    ~TPivroOutputSettingForm() override;

    void reject() override;

private:
    std::unique_ptr<Ui::TPivroOutputSettingForm> ui_;
};
