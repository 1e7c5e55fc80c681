// Controls that cut long texts in the middle (see elided_text.h).
#include "app/gui/elided_text.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QStylePainter>

#include <algorithm>

namespace {

// Before a tooltip shows: the whole text, or the form's tooltip without one.
void TipOfText(QWidget* widget, const QString& text, QString& formTip, bool& kept)
{
    // The form's own tooltip is read only on the first tooltip event, before this function has
    // overwritten it; kept then stops later calls from saving the whole text in its place.
    if (!kept) {
        formTip = widget->toolTip();
        kept = true;
    }
    // An empty text shows the saved form tip instead, e.g. a combo box with no entry chosen keeps
    // the tip the form gave it.
    widget->setToolTip(text.isEmpty() ? formTip : text);
}

}  // namespace

ElidedComboBox::ElidedComboBox(QWidget* parent) : QComboBox(parent) { view()->setTextElideMode(Qt::ElideMiddle); }

bool ElidedComboBox::event(QEvent* event)
{
    // The tooltip is set just before the base class handles the event, so it shows the text as it
    // is at that moment.
    if (event->type() == QEvent::ToolTip)
        TipOfText(this, currentText(), form_tip_, tip_kept_);
    return QComboBox::event(event);
}

void ElidedComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow are drawn first; the label is drawn afterwards, by hand, with the elided
    // text.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // With nothing chosen the placeholder text shows, in its own colour, as
    // QComboBox draws it.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
        option.currentText = placeholderText();
    }
    // The label's width is the style's edit field less the icon and a 4-pixel gap, e.g. a
    // 150-pixel field with a 16-pixel icon leaves 130 pixels; negative room is clamped to 0.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width();
    if (!option.currentIcon.isNull())
        room -= option.iconSize.width() + 4;
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, std::max(room, 0));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool ElidedLineEdit::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip)
        TipOfText(this, text(), form_tip_, tip_kept_);
    return QLineEdit::event(event);
}

// This area must match where QLineEdit places its text, since paintEvent compares the text's width
// with it to decide which painter runs.
QRect ElidedLineEdit::TextArea() const
{
    QStyleOptionFrame option;
    initStyleOption(&option);
    // QLineEdit keeps 2 pixels free on either side of its text.
    return style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, this)
        .marginsRemoved(textMargins())
        .adjusted(2, 0, -2, 0);
}

void ElidedLineEdit::paintEvent(QPaintEvent* event)
{
    const QRect area = TextArea();
    // Texts that fit are painted by QLineEdit itself; only a text wider than the area takes this
    // path, which draws just the panel and the elided text.
    if (fontMetrics().horizontalAdvance(text()) <= area.width()) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame option;
    initStyleOption(&option);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
    // A disabled edit takes the disabled text colour.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}
