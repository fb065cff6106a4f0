/*
 * Turns an enhanced metafile into a raster picture. DecodeEmfBytes checks the header and works out
 * the output size from the frame. It then walks every record, checking its length and, through
 * libuemf, its contents, and keeps the positions of those it will play. Only then does it allocate
 * a white RGB32 image and replay the kept records through PlayEmfRecord onto a TGdiCanvas, which
 * owns all drawing state. The helpers above it read fields at fixed byte offsets of a TRecord and
 * turn them into Qt points, rectangles, transforms, fonts, text and decoded DIBs.
 */
#include "picture/metafile/EmfRecords.h"

#include <algorithm>
#include <QString>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <uemf.h>
#include <uemf_safe.h>
}

#include "base/Cp1250.h"
#include "picture/PictureDecoders.h"
#include "picture/metafile/GdiCanvas.h"
#include "picture/metafile/MetafileRecord.h"

namespace mapotvar::metafile {

namespace {

// A device-independent bitmap that a record carries: header at offBmi, pixels
// at offBits. One that cannot be drawn (JPEG or PNG inside, an unknown depth,
// cut short) is skipped, as the system's player does, and the rest is drawn.
QImage RecordBitmap(const TRecord& record, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                    std::uint32_t cbBits)
{
    // A zero header size, pixels placed before the header, or a header starting past the record
    // end all yield a null image; BITBLT and STRETCHBLT callers then fall back to a pattern fill.
    if (cbBmi == 0 || offBits < offBmi || offBmi > record.Bytes.size())
        return {};
    // The slice is clamped to the record so substr stays in range. Example: offBmi 100, offBits
    // 140, cbBits 1000, record 600 bytes gives end 600, a 500-byte slice and PixelOffset 40.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(offBits) + cbBits, record.Bytes.size());
    TDibOptions options;
    // The pixel offset is relative to the start of the slice, not of the record.
    options.PixelOffset = offBits - offBmi;
    options.HeaderAreaBytes = cbBmi; // writers often declare more colours than they store
    try {
        return DecodeDib(record.Bytes.substr(offBmi, static_cast<std::size_t>(end - offBmi)), options);
    } catch (const EPictureError&) {
        return {};
    }
}

// ---------------------------------------------------------------- EMF

// Records that carry a device-independent bitmap. libuemf refuses those whose
// bitmap is compressed in ways it does not know or cut short; such a record is
// left out and the rest of the drawing stands.
bool CarriesBitmap(std::uint32_t type)
{
    // DecodeEmfBytes uses this to choose between failing and skipping: a record of one of these
    // types that libuemf rejects is dropped instead of failing the file.
    switch (type) {
    case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT:
    case U_EMR_MASKBLT:
    case U_EMR_PLGBLT:
    case U_EMR_SETDIBITSTODEVICE:
    case U_EMR_STRETCHDIBITS:
    case U_EMR_CREATEMONOBRUSH:
    case U_EMR_CREATEDIBPATTERNBRUSHPT:
    case U_EMR_ALPHABLEND:
    case U_EMR_TRANSPARENTBLT:
        return true;
    default:
        return false;
    }
}

// The record types whose contents libuemf can check. For the others it only
// prints a warning on the terminal; none of them is played here, so their
// length, checked by the caller, is all that matters.
bool LibraryChecksRecord(std::uint32_t type)
{
    // A type outside libuemf's range, or one in this list, is reported as unchecked; the caller
    // then counts it as sound on its length alone.
    static constexpr std::uint32_t unchecked[] = {69, 96, 97, 102, 103, 105, 106, 107, 109, 110, 111, 112, 113, 117, 119, 120, 121};
    return type >= U_EMR_MIN && type <= U_EMR_MAX && std::find(std::begin(unchecked), std::end(unchecked), type) == std::end(unchecked);
}

// Reads four signed 32-bit values (left, top, right, bottom) as two corners; the rectangle is not
// normalized, so a reversed box keeps its negative width or height.
QRectF RectL(const TRecord& r, std::size_t at)
{
    return QRectF(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12)));
}

QPointF PointL(const TRecord& r, std::size_t at) { return QPointF(r.I32(at), r.I32(at + 4)); }

// The count sits at countAt and the points follow it, as 16-bit pairs (4 bytes) or 32-bit pairs (8
// bytes).
std::vector<QPointF> EmfPoints(const TRecord& r, std::size_t countAt, bool sixteen)
{
    const std::uint32_t count = r.U32(countAt);
    const std::size_t size = sixteen ? 4 : 8;
    // The product is taken in 64 bits and bounded by the record size before reserve allocates. A
    // count of 0x40000000 with 8-byte points would ask for 8 GiB and fails here.
    if (std::uint64_t(count) * size > r.Bytes.size())
        Fail("počet bodů přesahuje záznam metasouboru");
    std::vector<QPointF> points;
    points.reserve(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        const std::size_t at = countAt + 4 + k * size;
        points.push_back(sixteen ? QPointF(r.I16(at), r.I16(at + 2)) : PointL(r, at));
    }
    return points;
}

// Layout: the polygon count at 24, the total point count at 28, one count per polygon from 32,
// then all the points packed together.
std::vector<std::vector<QPointF>> EmfPolyPoints(const TRecord& r, bool sixteen)
{
    const std::uint32_t polygons = r.U32(24), total = r.U32(28);
    const std::size_t size = sixteen ? 4 : 8;
    // This bounds the declared counts against the record. The running sum below keeps the
    // per-polygon counts within total, so every point read stays inside this bound.
    if (std::uint64_t(polygons) * 4 + std::uint64_t(total) * size > r.Bytes.size())
        Fail("počet bodů přesahuje záznam metasouboru");
    std::vector<std::vector<QPointF>> result(polygons);
    // The points start right after the array of per-polygon counts.
    std::size_t at = 32 + std::size_t(polygons) * 4;
    std::uint64_t used = 0;
    for (std::uint32_t p = 0; p < polygons; ++p) {
        const std::uint32_t count = r.U32(32 + p * 4);
        used += count;
        // Example: total 6 with polygon counts 3 and 4 fails at the second polygon, when used
        // reaches 7.
        if (used > total)
            Fail("počty bodů mnohoúhelníků nesouhlasí");
        for (std::uint32_t k = 0; k < count; ++k, at += size)
            result[p].push_back(sixteen ? QPointF(r.I16(at), r.I16(at + 2)) : PointL(r, at));
    }
    return result;
}

QTransform XForm(const TRecord& r, std::size_t at)
{
    // The six XFORM floats map one to one onto QTransform's m11, m12, m21, m22, dx, dy, since both
    // use row vectors with the translation last.
    const U_XFORM x = r.Get<U_XFORM>(at);
    return QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
}

TGdiCanvas::TFontSpec EmfFont(const TRecord& r)
{
    // The LOGFONT follows the record header (8 bytes) and the object index (4 bytes).
    const U_LOGFONT font = r.Get<U_LOGFONT>(12);
    TGdiCanvas::TFontSpec result;
    result.Height = font.lfHeight;
    result.Escapement = font.lfEscapement;
    result.Weight = font.lfWeight;
    result.Italic = font.lfItalic;
    result.Underline = font.lfUnderline;
    result.StrikeOut = font.lfStrikeOut;
    result.CharSet = font.lfCharSet;
    std::size_t length = 0;
    // The face name need not be terminated: it ends at the first zero or after U_LF_FACESIZE
    // UTF-16 units.
    while (length < U_LF_FACESIZE && font.lfFaceName[length] != 0)
        ++length;
    result.Face = QString::fromUtf16(reinterpret_cast<const char16_t*>(font.lfFaceName), static_cast<qsizetype>(length));
    return result;
}

void EmfText(TGdiCanvas& canvas, const TRecord& r, bool wide)
{
    // emr(8) rclBounds(16) iGraphicsMode(4) exScale(4) eyScale(4), then the text block at 36
    const QPointF reference = PointL(r, 36);
    // Character count, offset of the string, and the option flags.
    const std::uint32_t count = r.U32(44), offString = r.U32(48), options = r.U32(52);
    std::size_t at = 56;
    std::optional<QRectF> box;
    // The clipping/opaque rectangle is present unless NO_RECT is set; it becomes the box only with
    // OPAQUE, but is stepped over either way so that at lands on offDx.
    if (!(options & U_ETO_NO_RECT)) {
        if (options & U_ETO_OPAQUE)
            box = RectL(r, at);
        at += 16;
    }
    const std::uint32_t offDx = r.U32(at);
    // The string occupies two bytes a character for the W record and one byte for the A record;
    // the single-byte text is converted from code page 1250.
    const std::string_view text = r.Sub(offString, std::size_t(count) * (wide ? 2 : 1));
    QString string = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), static_cast<qsizetype>(count))
                          : QString::fromStdString(Cp1250ToUtf8(text));
    std::vector<double> advances;
    // Explicit advances are used only when the offset is nonzero and the whole array fits in the
    // record; otherwise the vector stays empty.
    if (offDx != 0 && std::uint64_t(offDx) + std::uint64_t(count) * 4 <= r.Bytes.size())
        for (std::uint32_t k = 0; k < count; ++k)
            advances.push_back(r.I32(offDx + k * 4));
    canvas.Text(reference, string, advances, box);
}

void PlayEmfRecord(TGdiCanvas& canvas, const TRecord& r, std::uint32_t type)
{
    switch (type) {
    // Every single-polyline record has its count at 24, after the type, size and 16-byte bounds.
    case U_EMR_POLYBEZIER: canvas.PolyBezier(EmfPoints(r, 24, false)); break;
    case U_EMR_POLYGON: canvas.Polygon(EmfPoints(r, 24, false)); break;
    case U_EMR_POLYLINE: canvas.Polyline(EmfPoints(r, 24, false)); break;
    case U_EMR_POLYBEZIERTO: canvas.PolyBezierTo(EmfPoints(r, 24, false)); break;
    case U_EMR_POLYLINETO: canvas.PolylineTo(EmfPoints(r, 24, false)); break;
    case U_EMR_POLYPOLYLINE: canvas.PolyPolyline(EmfPolyPoints(r, false)); break;
    case U_EMR_POLYPOLYGON: canvas.PolyPolygon(EmfPolyPoints(r, false)); break;
    case U_EMR_POLYBEZIER16: canvas.PolyBezier(EmfPoints(r, 24, true)); break;
    case U_EMR_POLYGON16: canvas.Polygon(EmfPoints(r, 24, true)); break;
    case U_EMR_POLYLINE16: canvas.Polyline(EmfPoints(r, 24, true)); break;
    case U_EMR_POLYBEZIERTO16: canvas.PolyBezierTo(EmfPoints(r, 24, true)); break;
    case U_EMR_POLYLINETO16: canvas.PolylineTo(EmfPoints(r, 24, true)); break;
    case U_EMR_POLYPOLYLINE16: canvas.PolyPolyline(EmfPolyPoints(r, true)); break;
    case U_EMR_POLYPOLYGON16: canvas.PolyPolygon(EmfPolyPoints(r, true)); break;
    case U_EMR_SETWINDOWEXTEX: canvas.SetWindowExt(QSizeF(r.I32(8), r.I32(12))); break;
    case U_EMR_SETWINDOWORGEX: canvas.SetWindowOrg(PointL(r, 8)); break;
    case U_EMR_SETVIEWPORTEXTEX: canvas.SetViewportExt(QSizeF(r.I32(8), r.I32(12))); break;
    case U_EMR_SETVIEWPORTORGEX: canvas.SetViewportOrg(PointL(r, 8)); break;
    case U_EMR_SCALEVIEWPORTEXTEX: canvas.ScaleViewportExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case U_EMR_SCALEWINDOWEXTEX: canvas.ScaleWindowExt(r.I32(8), r.I32(12), r.I32(16), r.I32(20)); break;
    case U_EMR_SETMAPMODE: canvas.SetMapMode(static_cast<int>(r.U32(8))); break;
    case U_EMR_SETBKMODE: canvas.SetBkMode(static_cast<int>(r.U32(8))); break;
    case U_EMR_SETPOLYFILLMODE: canvas.SetPolyFillMode(static_cast<int>(r.U32(8))); break;
    case U_EMR_SETTEXTALIGN: canvas.SetTextAlign(r.U32(8)); break;
    case U_EMR_SETTEXTCOLOR: canvas.SetTextColour(r.Colour(8)); break;
    case U_EMR_SETBKCOLOR: canvas.SetBkColour(r.Colour(8)); break;
    case U_EMR_MOVETOEX: canvas.MoveTo(PointL(r, 8)); break;
    case U_EMR_LINETO: canvas.LineTo(PointL(r, 8)); break;
    case U_EMR_EXCLUDECLIPRECT: canvas.ExcludeClipRect(RectL(r, 8)); break;
    case U_EMR_INTERSECTCLIPRECT: canvas.IntersectClipRect(RectL(r, 8)); break;
    case U_EMR_EXTSELECTCLIPRGN:
        // Only a selection with no region data in copy mode is played, and it resets the clip;
        // selections that carry a region are ignored.
        if (r.U32(8) == 0 && r.U32(12) == U_RGN_COPY)
            canvas.ResetClip();
        break;
    case U_EMR_SAVEDC: canvas.SaveDC(); break;
    case U_EMR_RESTOREDC: canvas.RestoreDC(r.I32(8)); break;
    case U_EMR_SETWORLDTRANSFORM: canvas.SetWorldTransform(XForm(r, 8)); break;
    case U_EMR_MODIFYWORLDTRANSFORM: canvas.ModifyWorldTransform(XForm(r, 8), static_cast<int>(r.U32(32))); break;
    case U_EMR_SELECTOBJECT: {
        const std::uint32_t object = r.U32(8);
        // A set top bit marks a stock object; its index is the remaining 31 bits.
        if (object & 0x80000000u)
            canvas.SelectStockObject(object & 0x7FFFFFFFu);
        else
            canvas.SelectObject(object);
        break;
    }
    case U_EMR_DELETEOBJECT: canvas.DeleteObject(r.U32(8)); break;
    case U_EMR_CREATEPEN:
        // Fields: handle at 8, style at 12, width taken from the x of the width point at 16,
        // colour at 24.
        canvas.CreateObject(r.U32(8), TGdiCanvas::TPenSpec{r.U32(12), static_cast<double>(r.I32(16)), r.Colour(24)});
        break;
    case U_EMR_EXTCREATEPEN: {
        // emr(8) ihPen offBmi cbBmi offBits cbBits (28), then style, width, brush style, colour
        const std::uint32_t style = r.U32(28);
        const bool geometric = style & U_PS_GEOMETRIC;
        // Only geometric pens take the stored width; cosmetic pens get width 0.
        TGdiCanvas::TPenSpec pen{style, geometric ? static_cast<double>(r.U32(32)) : 0.0, r.Colour(40)};
        if (r.U32(36) == U_BS_NULL)
            pen.Style = (pen.Style & ~0xFu) | 5;
        canvas.CreateObject(r.U32(8), pen);
        break;
    }
    case U_EMR_CREATEBRUSHINDIRECT:
        // Fields: style at 12, colour at 16, hatch at 20; a plain brush carries no bitmap.
        canvas.CreateObject(r.U32(8), TGdiCanvas::TBrushSpec{r.U32(12), r.Colour(16), r.U32(20), {}});
        break;
    case U_EMR_CREATEDIBPATTERNBRUSHPT: {
        // The bitmap offsets follow the handle (8) and usage (12). If the bitmap cannot be
        // decoded, the brush holds a null image.
        TGdiCanvas::TBrushSpec brush{5, Qt::black, 0, RecordBitmap(r, r.U32(16), r.U32(20), r.U32(24), r.U32(28))};
        canvas.CreateObject(r.U32(8), brush);
        break;
    }
    case U_EMR_EXTCREATEFONTINDIRECTW: canvas.CreateObject(r.U32(8), EmfFont(r)); break;
    case U_EMR_ELLIPSE: canvas.Ellipse(RectL(r, 8)); break;
    case U_EMR_RECTANGLE: canvas.Rectangle(RectL(r, 8)); break;
    case U_EMR_ROUNDRECT: canvas.RoundRect(RectL(r, 8), QSizeF(r.I32(24), r.I32(28))); break;
    case U_EMR_ARC: canvas.ArcShape(RectL(r, 8), PointL(r, 24), PointL(r, 32), TGdiCanvas::TArcKind::Arc); break;
    case U_EMR_CHORD: canvas.ArcShape(RectL(r, 8), PointL(r, 24), PointL(r, 32), TGdiCanvas::TArcKind::Chord); break;
    case U_EMR_PIE: canvas.ArcShape(RectL(r, 8), PointL(r, 24), PointL(r, 32), TGdiCanvas::TArcKind::Pie); break;
    case U_EMR_SETPIXELV: canvas.SetPixel(PointL(r, 8), r.Colour(16)); break;
    case U_EMR_BEGINPATH: canvas.BeginPath(); break;
    case U_EMR_ENDPATH: canvas.EndPath(); break;
    case U_EMR_CLOSEFIGURE: canvas.CloseFigure(); break;
    case U_EMR_FILLPATH: canvas.FillPath(); break;
    case U_EMR_STROKEANDFILLPATH: canvas.StrokeAndFillPath(); break;
    case U_EMR_STROKEPATH: canvas.StrokePath(); break;
    case U_EMR_EXTTEXTOUTW: EmfText(canvas, r, true); break;
    case U_EMR_EXTTEXTOUTA: EmfText(canvas, r, false); break;
    case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT: {
        // emr rclBounds Dest(24) cDest(32) dwRop(40) Src(44) xformSrc(52) crBk(76) iUsage(80)
        // offBmi(84) cbBmi(88) offBits(92) cbBits(96) [cSrc(100)]
        const QRectF destination(PointL(r, 24), QSizeF(r.I32(32), r.I32(36)));
        const std::uint32_t rop = r.U32(40);
        const QImage bitmap = RecordBitmap(r, r.U32(84), r.U32(88), r.U32(92), r.U32(96));
        // With no usable bitmap, the raster operation is applied as a pattern fill over the
        // destination.
        if (bitmap.isNull()) {
            canvas.PatternBlt(destination, rop);
            break;
        }
        // StretchBlt stores its own source size at 100; BitBlt copies one to one, so its source
        // size equals the destination size.
        const QSizeF sourceSize = type == U_EMR_STRETCHBLT ? QSizeF(r.I32(100), r.I32(104)) : QSizeF(r.I32(32), r.I32(36));
        canvas.Bitmap(destination, bitmap, QRectF(PointL(r, 44), sourceSize), rop);
        break;
    }
    case U_EMR_STRETCHDIBITS: {
        // rclBounds Dest(24) Src(32) cSrc(40) offBmi(48) cbBmi(52) offBits(56) cbBits(60) iUsage(64) dwRop(68) cDest(72)
        const QImage bitmap = RecordBitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        const QRectF source(PointL(r, 32), QSizeF(r.I32(40), r.I32(44)));
        // DIB rows are stored bottom-up while the decoded image is top-down, so the source
        // rectangle is flipped. Example: image height 100, source y 10, height 20 gives top-down y
        // 70.
        const QRectF sourceTopDown(source.x(), bitmap.height() - source.y() - source.height(), source.width(), source.height());
        canvas.Bitmap(QRectF(PointL(r, 24), QSizeF(r.I32(72), r.I32(76))), bitmap, sourceTopDown, r.U32(68));
        break;
    }
    case U_EMR_SETDIBITSTODEVICE: {
        // rclBounds Dest(24) Src(32) cSrc(40) offBmi(48) cbBmi(52) offBits(56) cbBits(60)
        const QImage bitmap = RecordBitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        const QSizeF size(r.I32(40), r.I32(44));
        // A plain source copy (SRCCOPY) at the source size, with no stretching.
        canvas.Bitmap(QRectF(PointL(r, 24), size), bitmap, QRectF(PointL(r, 32), size), 0x00CC0020);
        break;
    }
    default: break; // comments (EMF+ dual records), palettes, and records without a visible effect
    }
}

} // namespace

QImage DecodeEmfBytes(std::string_view bytes)
{
    // 88 bytes covers every header field read below, up to the device size in millimetres at 84.
    if (bytes.size() < 88)
        Fail("soubor je příliš krátký pro metasoubor EMF");
    const TRecord header{bytes};
    const std::uint32_t headerSize = header.U32(4);
    // Type, signature at 40, and a header size that fits both the fields read and the buffer.
    if (header.U32(0) != U_EMR_HEADER || header.U32(40) != U_ENHMETA_SIGNATURE || headerSize < 88 || headerSize > bytes.size())
        Fail("neplatná hlavička metasouboru EMF");
    // The declared file size at 48 may not exceed what was given.
    if (header.U32(48) > bytes.size())
        Fail("metasoubor EMF je zkrácený");

    // The frame in 0.01 mm gives the natural size at 96 dots per inch.
    const QRectF frame = RectL(header, 24);
    const double widthMm = frame.width() / 100, heightMm = frame.height() / 100;
    // Example: a frame 21000 units wide is 210 mm, and 210 / 25.4 × 96 ≈ 793.7, rounded to 794
    // pixels.
    const double width = std::round(widthMm / MmPerInch * OutputDpi), height = std::round(heightMm / MmPerInch * OutputDpi);
    // Written as a negation so that NaN fails too, along with empty, reversed or huge frames.
    if (!(width >= 1 && height >= 1 && width < 1e9 && height < 1e9))
        Fail("metasoubor EMF má neplatný rámec");
    CheckMetafileSize(width, height, bytes.size());

    const double deviceWidth = header.I32(72), deviceHeight = header.I32(76);
    const double deviceWidthMm = header.I32(80), deviceHeightMm = header.I32(84);
    // Millimetres per reference-device pixel, from the device size in pixels (72) and in
    // millimetres (80). If either is not positive, the output resolution is used instead.
    const double mmPerPixelX = deviceWidth > 0 && deviceWidthMm > 0 ? deviceWidthMm / deviceWidth : MmPerInch / OutputDpi;
    const double mmPerPixelY = deviceHeight > 0 && deviceHeightMm > 0 ? deviceHeightMm / deviceHeight : MmPerInch / OutputDpi;
    // Device pixels -> millimetres -> output pixels, with the frame's corner at the origin.
    const double sx = width / (widthMm / mmPerPixelX), sy = height / (heightMm / mmPerPixelY);
    // Shifts the frame's left and top edge, converted to device pixels and scaled, onto the image
    // origin.
    const QTransform deviceToOutput(sx, 0, 0, sy, -frame.left() / 100 / mmPerPixelX * sx, -frame.top() / 100 / mmPerPixelY * sy);

    // Every record is checked before any memory is taken for the picture.
    std::vector<std::pair<std::size_t, std::uint32_t>> records; // position, size
    for (std::size_t at = headerSize;;) {
        // Running out of bytes before an EOF record fails the file.
        if (at + 8 > bytes.size())
            Fail("metasoubor EMF je zkrácený (chybí záznam konce)");
        const TRecord head{bytes.substr(at, 8)};
        const std::uint32_t type = head.U32(0), size = head.U32(4);
        // The size must be at least the 8-byte head and a multiple of 4. Comparing against
        // bytes.size() - at cannot overflow, since at never exceeds the size here.
        if (size < 8 || size % 4 != 0 || size > bytes.size() - at)
            Fail("záznam metasouboru EMF na pozici " + std::to_string(at) + " má neplatnou délku " + std::to_string(size));
        const bool sound = !LibraryChecksRecord(type) || U_emf_record_safe(bytes.data() + at);
        if (!sound && !CarriesBitmap(type))
            Fail("záznam metasouboru EMF typu " + std::to_string(type) + " na pozici " + std::to_string(at) + " je poškozený");
        // EOF is validated like any other record before it stops the walk, and is not stored.
        if (type == U_EMR_EOF)
            break;
        // Records that passed are replayed later by position and size alone.
        if (sound) // a bitmap record that is not is skipped, as the system's player does
            records.emplace_back(at, size);
        at += size;
    }

    QImage image = AllocateImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The canvas takes device pixels per millimetre, the inverse of the mean of the two axes.
        TGdiCanvas canvas(image, deviceToOutput, 1 / ((mmPerPixelX + mmPerPixelY) / 2));
        // The canvas lives in this block so that its destructor ends the painter before the image
        // is returned.
        for (const auto& [at, size] : records)
            PlayEmfRecord(canvas, TRecord{bytes.substr(at, size)}, TRecord{bytes.substr(at, 8)}.U32(0));
    }
    return image;
}

bool IsEmf(std::string_view bytes)
{
    // 44 bytes are just enough to read the signature at 40.
    return bytes.size() >= 44 && TRecord{bytes}.U32(0) == U_EMR_HEADER && TRecord{bytes}.U32(40) == U_ENHMETA_SIGNATURE;
}

} // namespace mapotvar::metafile
