#pragma once

// One decoder per accepted picture format. Each takes the file's bytes and
// returns the picture at its natural size, or throws EPictureError with the
// reason; none allocates before it has checked the claimed size.

#include <QImage>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/Errors.h"
#include "picture/DecodeLimits.h"

namespace mapotvar {

class EPictureError : public EFormatError {
public:
    using EFormatError::EFormatError;
};

// Throws EPictureError unless width x height is a size we are willing to hold.
void CheckPictureSize(std::int64_t width, std::int64_t height);

// A QImage of that size, or EPictureError when the memory cannot be had.
QImage AllocateImage(int width, int height, QImage::Format format);

QImage DecodeBmp(std::string_view bytes);

// Where the rows of a plain 1-bit BMP lie in its file (no compression, two
// colours), so that they can be read straight into the picture, which then is
// what DecodeBmp makes of the file. head holds the file's first bytes (64 KiB
// or all it has). nullopt for any other BMP, a malformed one, or one whose
// file is too short for its rows: DecodeBmp reads those, and says what is wrong.
struct TPlainMonoBmp {
    int Width = 0, Height = 0;
    bool TopDown = false;
    QList<QRgb> Colours;
    std::uint64_t PixelOffset = 0;        // of the first stored row, in the file
    std::size_t Stride = 0, RowBytes = 0; // a stored row with its padding, and without
};
std::optional<TPlainMonoBmp> PlainMonoBmpLayout(std::string_view head, std::uint64_t fileSize);
QImage DecodeIco(std::string_view bytes);
QImage DecodeGif(std::string_view bytes);
QImage DecodeJpeg(std::string_view bytes);
QImage DecodeWmf(std::string_view bytes);
QImage DecodeEmf(std::string_view bytes);

// The device-independent bitmap inside a BMP file, an icon or a metafile.
// dib starts at the info header; pixelOffset is where the pixels start,
// counted from dib (0: right after the colour table). An icon's DIB holds
// the colour image and the transparency mask below it, at twice the height.
struct TDibOptions {
    std::size_t PixelOffset = 0;
    bool Icon = false;
    // A metafile's bitmap states how many bytes its header and colour table
    // take (0: not stated); a colour table declared longer is cut to that.
    std::size_t HeaderAreaBytes = 0;
};
QImage DecodeDib(std::string_view dib, const TDibOptions& options);

} // namespace mapotvar
