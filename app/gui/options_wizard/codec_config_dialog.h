// The settings of an AVI video compressor: bit rate, key frame distance,
// B-frames and further encoder options by name, which make up the option
// string the compressor's state keeps. OK checks them against the encoder
// and refuses what it does not take.
#pragma once

#include <QDialog>

#include <memory>
#include <vector>

#include "mpegenc/avi/avi_codecs.h"

namespace Ui {
class AviCodecConfigDialog;
}

class AviCodecConfigDialog : public QDialog {
    Q_OBJECT

public:
    // The options shown; width x height is the picture the encoder is checked at.
    AviCodecConfigDialog(QWidget* parent, const AviVideoCodec& codec, const std::vector<AviCodecOption>& options,
                         int width, int height);
    ~AviCodecConfigDialog() override;

    // The options confirmed with OK.
    const std::vector<AviCodecOption>& Options() const { return options_; }

public slots:
    void OkBtnClick();

private:
    bool ReadOptions(std::vector<AviCodecOption>* options, std::string* error) const;

    std::unique_ptr<Ui::AviCodecConfigDialog> ui_;
    AviVideoCodec codec_;
    std::vector<AviCodecOption> options_;
    int width_, height_;
};

// The dialog as the wizard's compressor editor, owned by `parent`.
AviCodecEditor DialogCodecEditor(QWidget* parent, int width, int height);
