// Controls that show a text too long for them cut in the middle ("AVI - Au...
// (*.avi)"), so that both ends stay readable, with the whole text as their
// tooltip (the tooltip the form gave them while they show no text). The
// texts themselves (currentText, text) stay whole.
#pragma once

#include <QComboBox>
#include <QLineEdit>

// A combo box whose shown entry and drop-down entries are cut in the middle.
class ElidedComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString form_tip_;
    bool tip_kept_ = false;
};

// A read-only line edit that shows its text cut in the middle while it does
// not fit; its tooltip is the whole text.
class ElidedLineEdit : public QLineEdit {
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRect TextArea() const;
    QString form_tip_;
    bool tip_kept_ = false;
};
