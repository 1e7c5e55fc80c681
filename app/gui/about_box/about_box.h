// The about box: the program's name, its version as built, and the
// libraries it runs with (their versions as loaded).
#pragma once

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

namespace Ui {
// The form of the about box; the class keeps the form's own name.
class TAboutForm;
}  // namespace Ui

class TAboutForm : public QDialog {
    Q_OBJECT

public:
    explicit TAboutForm(QWidget* parent = nullptr);
    ~TAboutForm() override;

private:
    void FormCreate();

    std::unique_ptr<Ui::TAboutForm> ui_;
};

// "Version: <version of the build> (<build type> build)".
std::string AboutVersionText();
// One line per library the program uses, with the version loaded:
// "libavcodec 59.37.100", ..., "Qt 6.4.2".
std::vector<std::string> AboutLibraryLines();
