// The job list's view (see job_list_view.h).
#include "app/gui/main_window/job_list_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QResizeEvent>
#include <QStyledItemDelegate>

namespace {

constexpr int kPictureSize = 96;

// A disc drawn with a rainbow sheen: the picture of the empty list.
QPixmap DiscPicture(qreal ratio)
{
    // The pixmap is made at device resolution, e.g. 192 by 192 pixels at ratio 2, while painting
    // still uses 96-unit logical coordinates.
    QPixmap picture(QSize(kPictureSize, kPictureSize) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer(2, 2, kPictureSize - 4, kPictureSize - 4);
    // The conical sheen starts at 30 degrees and ends on its first colour at 1.0, so the ring
    // shows no seam.
    QConicalGradient sheen(outer.center(), 30);
    sheen.setColorAt(0.0, QColor(210, 220, 235));
    sheen.setColorAt(0.2, QColor(240, 200, 230));
    sheen.setColorAt(0.4, QColor(200, 235, 245));
    sheen.setColorAt(0.6, QColor(245, 240, 190));
    sheen.setColorAt(0.8, QColor(200, 215, 245));
    sheen.setColorAt(1.0, QColor(210, 220, 235));
    QPainterPath disc;
    disc.addEllipse(outer);
    // The second, 11-unit ellipse cuts the centre hole: with the path's default odd-even fill the
    // overlap stays unpainted.
    disc.addEllipse(outer.center(), 11, 11);
    p.setPen(QPen(QColor(120, 130, 150), 1.5));
    p.setBrush(sheen);
    p.drawPath(disc);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(150, 160, 180), 1));
    p.drawEllipse(outer.center(), 20, 20);
    return picture;
}

// Rows with a little air above and below the text.
class RoomyRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // Six pixels are added to whatever height the style computes for the row.
        size.setHeight(size.height() + 6);
        return size;
    }
};

}  // namespace

JobListView::JobListView(QWidget* parent) : QTreeWidget(parent) { setItemDelegate(new RoomyRowDelegate(this)); }

void JobListView::paintEvent(QPaintEvent* event)
{
    // With any row present the normal tree drawing runs; the picture and hint appear only for an
    // empty list.
    if (topLevelItemCount() > 0) {
        QTreeWidget::paintEvent(event);
        return;
    }
    QPainter p(viewport());
    const qreal ratio = devicePixelRatioF();
    // The picture is cached and redrawn only when the pixel ratio changes, e.g. after the window
    // moves to a screen of different density.
    if (empty_picture_.isNull() || empty_picture_.devicePixelRatio() != ratio)
        empty_picture_ = DiscPicture(ratio);
    // The picture centred, 10 pixels below the centre, the hint under it.
    const QRect area = viewport()->rect();
    // With a 400 by 300 viewport the centre is (199, 149), moved to (199, 159), so the picture's
    // top-left lands at (151, 111).
    const QPoint centre = area.center() + QPoint(0, 10);
    const QRect pictureRect(centre - QPoint(kPictureSize / 2, kPictureSize / 2), QSize(kPictureSize, kPictureSize));
    p.drawPixmap(pictureRect.topLeft(), empty_picture_);
    p.setPen(palette().color(QPalette::PlaceholderText));
    // The hint starts 8 pixels under the picture and is centred across the whole viewport width.
    const QRect textRect(area.left(), pictureRect.bottom() + 8, area.width(), fontMetrics().height() * 2 + 4);
    p.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, tr("Open DVD video files or a disc, or drop a file here"));
}

void JobListView::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    // The picture's position depends on the viewport's size, so the whole viewport is repainted on
    // each resize while the list is empty.
    if (topLevelItemCount() == 0)
        viewport()->update();  // the picture stays centred
}
