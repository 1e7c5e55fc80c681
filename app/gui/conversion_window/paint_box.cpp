// A widget painted by its owner (see paint_box.h).
#include "app/gui/conversion_window/paint_box.h"

#include <QPainter>

#include <algorithm>

// The widget paints every pixel itself, so Qt skips erasing the background first.
PaintBox::PaintBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (on_paint)
        on_paint(painter);
    else
        painter.fillRect(rect(), Qt::black);
}

PreviewPanel::PreviewPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void PreviewPanel::resizeEvent(QResizeEvent*)
{
    // The one child, centred, rounded down to multiples of 16.
    const int w = std::max(width() / 16 * 16, 16), h = std::max(height() / 16 * 16, 16);
    // Each direct child gets the same centred rectangle: a 650×490 panel places a 640×480 child at
    // (5,5); a panel smaller than 16 still gets a 16×16 child.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}
