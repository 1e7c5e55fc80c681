// A widget painted by its owner (see paint_box.h).
#include "app/gui/conversion_window/paint_box.h"

#include <QPainter>

PaintBox::PaintBox(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void PaintBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (on_paint)
        on_paint(painter);
    else
        painter.fillRect(rect(), Qt::black);
}
