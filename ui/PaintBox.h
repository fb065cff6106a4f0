#pragma once

#include <QWidget>
#include <functional>

namespace mapotvar {

// The transparent paint box in front of the picture: it paints only what its
// paint handler draws, and hands the mouse to its handlers.
class TPaintBox : public QWidget {
public:
    explicit TPaintBox(QWidget* parent);

    std::function<void()> OnPaint;
    QRect PaintArea; // what the paint event being handled covers
    std::function<void(Qt::MouseButton, QPoint)> OnMouseDown;
    std::function<void(QPoint)> OnMouseMove;
    // A wheel turn (angle in eighths of a degree); true when it was taken, so
    // that it does not also scroll the view.
    std::function<bool(int, Qt::KeyboardModifiers, QPoint)> OnWheel;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace mapotvar
