// "Audio Option": the MP3 settings of the AVI output (bit rate, channel mode,
// quality, lowpass and highpass filters). Values that no entry shows are
// shown as the nearest entry, so OK always gives back values of the lists.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
// The form of the MP3 (LAME) settings dialog; the class keeps the form's own name.
class TPivroLameForm;
}  // namespace Ui

class TPivroLameForm : public QDialog {
    Q_OBJECT

public:
    TPivroLameForm(QWidget* parent, int bitrate, int channelMode, int quality, int lowpass, int highpass);
    ~TPivroLameForm() override;

    // The values given, or those confirmed with OK.
    int Bitrate() const { return bitrate_; }           // kbit/s
    int ChannelMode() const { return channel_mode_; }  // 0 stereo, 1 joint stereo
    int Quality() const { return quality_; }           // 1 .. 8
    int Lowpass() const { return lowpass_; }           // Hz, -1 off
    int Highpass() const { return highpass_; }         // Hz, -1 off

public slots:
    void OKBtnClick();

private:
    void FormCreate();

    std::unique_ptr<Ui::TPivroLameForm> ui_;
    int bitrate_, channel_mode_, quality_, lowpass_, highpass_;
};

// The bit rates of the list, in kbit/s.
constexpr int kLameBitrates[] = {80, 96, 112, 128, 160, 192, 224, 256, 320};
// The list position that shows a bit rate: the first not below it, the last
// for rates above the list.
int LameBitrateIndex(int bitrate);
