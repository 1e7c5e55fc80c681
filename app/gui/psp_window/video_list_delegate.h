// Draws one video of the transfer window's lists: its picture at (2, 2), the
// file name at (70, 2) and "Length: hh:mm:ss" at (70, 22), 40 pixels high.
#pragma once

#include <QStyledItemDelegate>

// Item data the delegate reads beside the display text (the file name).
constexpr int kVideoPathRole = Qt::UserRole;         // QString: the full path
constexpr int kVideoSecondsRole = Qt::UserRole + 1;  // uint: playing time, 0 = unknown
constexpr int kVideoPictureRole = Qt::UserRole + 2;  // QImage: 64 x 36

class VideoListDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
