/*
 * Passes the paint and mouse events of a transparent widget to optional handlers, and does nothing
 * for a handler that is not set. paintEvent stores the exposed rectangle in PaintArea before
 * calling OnPaint, so the handler can skip what lies outside it. A wheel event is accepted only
 * when OnWheel returns true, and is otherwise ignored so that it reaches the parent.
 */
#include "ui/PaintBox.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>

namespace mapotvar {

TPaintBox::TPaintBox(QWidget* parent) : QWidget(parent)
{
    // Together these keep Qt from filling the widget, so the picture beneath shows wherever
    // nothing is painted.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true); // pointer moves without a button held feed the readout
}

void TPaintBox::paintEvent(QPaintEvent* event)
{
    PaintArea = event->rect();
    if (OnPaint)
        OnPaint();
}

void TPaintBox::mousePressEvent(QMouseEvent* event)
{
    if (OnMouseDown)
        OnMouseDown(event->button(), event->position().toPoint());
}

void TPaintBox::mouseMoveEvent(QMouseEvent* event)
{
    if (OnMouseMove)
        OnMouseMove(event->position().toPoint());
}

void TPaintBox::wheelEvent(QWheelEvent* event)
{
    if (OnWheel && OnWheel(event->angleDelta().y(), event->modifiers(), event->position().toPoint()))
        event->accept();
    else
        event->ignore();
}

} // namespace mapotvar
