// Tool bar pictures (see tool_icons.h).
#include "app/gui/main_window/tool_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace {

constexpr int kSize = 48;  // drawn large, shown at the tool bar's size

// A round badge of `colour` with a white sign drawn by `sign` on it.
QIcon Badge(const QColor& colour, const std::function<void(QPainter&)>& sign)
{
    QPixmap picture(kSize, kSize);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 0, kSize);
    shade.setColorAt(0, colour.lighter(125));
    shade.setColorAt(1, colour.darker(115));
    p.setPen(QPen(colour.darker(140), 2));
    p.setBrush(shade);
    p.drawEllipse(QRectF(3, 3, kSize - 6, kSize - 6));
    sign(p);
    return QIcon(picture);
}

}  // namespace

QIcon ConvertIcon()
{
    return Badge(QColor(46, 157, 72), [](QPainter& p) {
        QPainterPath play;
        play.moveTo(19, 14);
        play.lineTo(35, 24);
        play.lineTo(19, 34);
        play.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(play);
    });
}

QIcon ClipIcon()
{
    return Badge(QColor(224, 123, 26), [](QPainter& p) {
        p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(17, 13), QPointF(30, 31));  // the blades cross
        p.drawLine(QPointF(31, 13), QPointF(18, 31));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(16, 34), 4.5, 4.5);  // the handles
        p.drawEllipse(QPointF(32, 34), 4.5, 4.5);
    });
}
