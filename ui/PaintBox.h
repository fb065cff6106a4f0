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
    std::function<void(Qt::MouseButton, QPoint)> OnMouseDown;
    std::function<void(QPoint)> OnMouseMove;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

} // namespace mapotvar
