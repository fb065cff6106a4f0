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

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace mapotvar
