#pragma once

#include <QImage>
#include <QWidget>
#include <vector>

#include "picture/Picture.h"

namespace mapotvar {

// The picture control of the preview: owns the input picture and draws it
// stretched to its own size. Only the part being painted is converted and
// scaled, so a 20000 x 20000 scan scrolls as lightly as a small one. Reduced
// views are drawn from halved copies made once per picture, in which a pixel
// is the darkest of the four it covers: a one-pixel black line stays visible
// at every zoom.
class TPreviewImage : public QWidget {
public:
    explicit TPreviewImage(QWidget* parent);

    // The picture shown; replace it with SetPicture so the halved copies follow.
    TPicture Picture;
    void SetPicture(TPicture picture);

    // The halved copy k times halved (k >= 1), made when first asked for. A
    // two-colour picture (a scan held as its mask) keeps no copy halved once,
    // which would cost a quarter of the sheet again: its pieces are halved as
    // they are painted, and the copy halved twice is made from it directly.
    const QImage& Reduced(int k);
    // The size of the picture k times halved, and a part of it as painted.
    QSize LevelSize(int k) const;
    QImage Piece(int k, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QImage> Levels; // Levels[k - 1] is halved k times
};

// One halving, darkest of each 2 x 2 block (of 2 x 1 or 1 x 1 at an odd edge).
QImage HalvedDarkest(const QImage& image);

} // namespace mapotvar
