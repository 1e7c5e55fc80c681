// The skin chooser: lists the stored skins; a click applies one to every
// window at once and stores its name. Closing keeps the skin clicked last.
#pragma once

#include <QDialog>

#include <memory>

class QListWidgetItem;
namespace Ui {
// The form of the skin chooser; the class keeps the form's own name.
class TZorvikSelSkinForm;
}  // namespace Ui

class TZorvikSelSkinForm : public QDialog {
    Q_OBJECT

public:
    explicit TZorvikSelSkinForm(QWidget* parent = nullptr);
    ~TZorvikSelSkinForm() override;

public slots:
    void SkinListBoxListBoxClick(QListWidgetItem* item);

private:
    std::unique_ptr<Ui::TZorvikSelSkinForm> ui_;
};
