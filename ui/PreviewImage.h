#pragma once

#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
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

    // The picture shown, never null; replace it with SetPicture so the
    // halved copies follow. Shared: a run holds its own reference, so a
    // picture replaced meanwhile lives on until the run lets go of it.
    std::shared_ptr<const TPicture> Picture = std::make_shared<const TPicture>();
    void SetPicture(TPicture picture);

    // The halved copy k times halved (k >= 1), made when first asked for. A
    // two-colour picture (a scan held as its mask) keeps no copy halved once,
    // which would cost a quarter of the sheet again: its pieces are halved as
    // they are painted, and the copy halved twice is made from it directly.
    const QImage& Reduced(int k);
    // The size of the picture k times halved, and a part of it as painted.
    QSize LevelSize(int k) const;
    QImage Piece(int k, const QRect& area);

    // Draws what shows of the picture in area (preview pixels). Throws when
    // a copy or a conversion cannot be had; then the picture is not tried
    // again until another replaces it, so a failure is told once.
    void Paint(const QRect& area);
    // The paint event calls this with the exposed area (the window routes it
    // through its error guard), or Paint itself when unset.
    std::function<void(const QRect&)> OnPaint;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QImage> Levels; // Levels[k - 1] is halved k times
    bool Unpaintable = false;   // a painting of this picture failed
};

// One halving, darkest of each 2 x 2 block (of 2 x 1 or 1 x 1 at an odd edge).
QImage HalvedDarkest(const QImage& image);

} // namespace mapotvar
