// A widget that its owner paints: the conversion window's preview area
// (VideoShow) and clip-mark panel are paint boxes whose pictures come from
// the window's model, so the widget itself holds no state. A PreviewPanel
// holds the preview area at a size of whole multiples of 16 pixels (black
// around it), the size the preview pictures are made at, so that they are
// drawn without scaling.
#pragma once

#include <QWidget>

#include <functional>

class QPainter;

class PaintBox : public QWidget {
    Q_OBJECT

public:
    explicit PaintBox(QWidget* parent = nullptr);
    // Called on every paint with a painter on the widget.
    std::function<void(QPainter&)> on_paint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PreviewPanel : public QWidget {
    Q_OBJECT

public:
    explicit PreviewPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};
