/*
 * A sunken-panel label that keeps the whole text and its detail, shows both in the tooltip, and
 * elides the shown text again whenever the text is set or the label resized.
 */
#include "ui/StripLabel.h"

#include <QResizeEvent>

namespace mapotvar {

TStripLabel::TStripLabel(QWidget* parent) : QLabel(parent)
{
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

void TStripLabel::SetFullText(const QString& text, const QString& detail)
{
    FullText = text;
    Detail = detail;
    setToolTip(Detail.isEmpty() ? FullText : FullText.isEmpty() ? Detail : FullText + QLatin1Char('\n') + Detail);
    Elide();
}

void TStripLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void TStripLabel::Elide()
{
    const QString shown = fontMetrics().elidedText(FullText, Qt::ElideRight, contentsRect().width());
    // Setting only a changed text avoids needless relayout on each resize.
    if (shown != text())
        setText(shown);
}

} // namespace mapotvar
