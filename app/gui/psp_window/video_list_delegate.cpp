// Drawing a video of the lists (see video_list_delegate.h).
#include "app/gui/psp_window/video_list_delegate.h"

#include <QImage>
#include <QPainter>

#include "app/psp/psp_names.h"

namespace {

// Rows are a fixed 40 pixels: the 36-pixel picture plus its 2-pixel inset above and below (2 + 36
// + 2), and the second text line ends exactly there (22 + 18).
constexpr int kItemHeight = 40;
constexpr int kPictureInset = 2;
// The picture spans x 2 to 66, so the text column starts a few pixels to its right.
constexpr int kTextLeft = 70;
constexpr int kLineHeight = 18;
constexpr int kSecondLineTop = 22;

}  // namespace

void VideoListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = option.state & QStyle::State_Selected;
    const QRect r = option.rect;
    // The pen is changed below, and the save/restore pair keeps that change from reaching later
    // rows.
    painter->save();
    // The whole row is painted here, so selection shows only through this fill and the pen colour.
    painter->fillRect(r, selected ? option.palette.highlight() : option.palette.base());
    // The picture is drawn at its own size; an item without a picture role gives a null image and
    // is left blank.
    const QImage picture = index.data(kVideoPictureRole).value<QImage>();
    if (!picture.isNull())
        painter->drawImage(r.left() + kPictureInset, r.top() + kPictureInset, picture);
    painter->setPen(selected ? option.palette.highlightedText().color() : option.palette.text().color());
    // The width left after the text column and a 2-pixel right margin, clamped at 0: a
    // 60-pixel-wide row gets 0 rather than -12.
    const int textWidth = std::max(0, r.width() - kTextLeft - kPictureInset);
    const QString name =
        painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, textWidth);
    painter->drawText(QRect(r.left() + kTextLeft, r.top() + kPictureInset, textWidth, kLineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, name);
    // A time of 0 comes back as "Length: N/A".
    const QString length = QString::fromStdString(VideoLengthText(index.data(kVideoSecondsRole).toUInt()));
    painter->drawText(QRect(r.left() + kTextLeft, r.top() + kSecondLineTop, textWidth, kLineHeight),
                      Qt::AlignLeft | Qt::AlignVCenter, length);
    painter->restore();
}

QSize VideoListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Only the height is fixed; the width stays what the base class reports.
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), kItemHeight);
}
