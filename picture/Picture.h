#pragma once

#include <QImage>
#include <cstdint>
#include <string>

namespace mapotvar {

// The input picture at its natural size: what the preview draws, the colour
// of each pixel, and a packed mask of its pure-black pixels (red = green =
// blue = 0, fully opaque) that the run tests at one bit read per sample.
class TPicture {
public:
    TPicture() = default;
    explicit TPicture(QImage decoded); // builds the mask; may share its memory with Image
    // A copy shares the pixels (nothing is copied until one side writes, and
    // nothing here writes); MaskBits always points into the picture's own mask,
    // and a picture moved from is empty.
    TPicture(const TPicture& other);
    TPicture(TPicture&& other) noexcept;
    TPicture& operator=(const TPicture& other);
    TPicture& operator=(TPicture&& other) noexcept;

    std::int32_t Width = 0;
    std::int32_t Height = 0;
    QImage Image;

    // A 1-bit image whose set bits are the pure-black pixels (most significant
    // bit first; colour table white, black). For a black-and-white scan it is
    // the same image as Image, so the sheet is held once.
    QImage BlackMask;
    const std::uint8_t* MaskBits = nullptr;
    std::size_t MaskStride = 0;

    bool IsBlack(std::int64_t column, std::int64_t row) const
    {
        if (column < 0 || row < 0 || column >= Width || row >= Height)
            return false;
        return MaskBits[static_cast<std::size_t>(row) * MaskStride + static_cast<std::size_t>(column >> 3)] &
               (0x80 >> (column & 7));
    }

    // The colour as red, green, blue; outside the picture white (not black).
    QRgb PixelColour(std::int64_t column, std::int64_t row) const;

    std::int64_t BlackCount() const;

private:
    void PointAtMask();
};

// Loads a picture by the extension of its name alone (bmp, ico, wmf, emf,
// jpg, jpeg, gif, tif, tiff, png; letter case ignored). Throws EPictureError
// naming the file. A header is judged before the file's body is read.
TPicture LoadPicture(const std::string& fileName);

// The lower-case extension: the text after the last point, or "" without one.
std::string PictureExtension(const std::string& fileName);

} // namespace mapotvar
