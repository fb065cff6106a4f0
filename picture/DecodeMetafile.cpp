/*
 * Turns WMF and EMF metafiles into a raster image by replaying their records onto a TGdiCanvas.
 * DecodeMetafile chooses EMF by its header signature, or WMF by its header shape. Each decoder
 * first walks every record, checking its length (and, for EMF, libuemf's checks) and remembering
 * where it lies. It derives the picture size at 96 dpi from the EMF frame, the WMF placeable box
 * or the WMF window, and checks that size against the limits before any pixel memory is taken. It
 * then fills a white RGB32 image and plays the remembered records in file order through
 * PlayEmfRecord or PlayWmfRecord. Every field read goes through TRecord, which throws
 * EPictureError outside the record. Embedded bitmaps that cannot be decoded are skipped rather
 * than failing the file.
 */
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
#include "picture/GdiCanvas.h"
#include "picture/PictureDecoders.h"

namespace mapotvar {

namespace {

[[noreturn]] void Fail(const std::string& reason) { throw EPictureError(reason); }

constexpr double OutputDpi = 96;

// The canvas is drawn in full colour (4 bytes a pixel) and paid for by the
// file's bytes as a raster picture is.
void CheckMetafileSize(double width, double height, std::size_t fileBytes)
{
    // The area is tested in double before any cast to integer, so a frame of 1e9 x 1e9 cannot wrap
    // the int64 conversions below.
    if (width * height > static_cast<double>(MaxMetafilePixels))
        Fail("metasoubor by měl " + std::to_string(static_cast<std::int64_t>(width)) + " × " +
             std::to_string(static_cast<std::int64_t>(height)) + " bodů, více než povolených " +
             std::to_string(MaxMetafilePixels) + " bodů");
    // A valid drawing may ask for any size, so one its file cannot pay for is
    // too large for that file, not damaged.
    const auto columns = static_cast<std::int64_t>(width), rows = static_cast<std::int64_t>(height);
    CheckPictureSize(columns, rows);
    // The canvas is counted at 32 bits a pixel. For example, 2000 x 2000 pixels is 16,000,000
    // bytes, which is above the 4 MiB floor, so the file must hold at least 16,000,000 / 1024 =
    // 15,625 bytes.
    if (!PlausibleSize(columns, rows, 32, fileBytes, MaxMetafileExpansion))
        Fail("metasoubor by měl " + std::to_string(columns) + " × " + std::to_string(rows) +
             " bodů, příliš mnoho pro soubor o " + std::to_string(fileBytes) + " bajtech");
}
constexpr double MmPerInch = 25.4;

// Little-endian fields of a record whose size has already been checked.
struct TRecord {
    std::string_view Bytes;

    template <typename T> T Get(std::size_t at) const
    {
        // A read that would run past the record throws, so every offset the players use is safe to
        // try even on a short record.
        if (at + sizeof(T) > Bytes.size())
            Fail("záznam metasouboru je kratší, než jeho obsah žádá");
        T value;
        std::memcpy(&value, Bytes.data() + at, sizeof(T));
        return value;
    }
    std::int32_t I32(std::size_t at) const { return Get<std::int32_t>(at); }
    std::uint32_t U32(std::size_t at) const { return Get<std::uint32_t>(at); }
    std::int16_t I16(std::size_t at) const { return Get<std::int16_t>(at); }
    std::uint16_t U16(std::size_t at) const { return Get<std::uint16_t>(at); }
    QColor Colour(std::size_t at) const
    {
        const U_COLORREF c = Get<U_COLORREF>(at);
        return QColor(c.Red, c.Green, c.Blue);
    }
    std::string_view Sub(std::size_t at, std::size_t size) const
    {
        // The test is ordered so that no sum can wrap: the start is checked first, then the size
        // against what remains after it.
        if (at > Bytes.size() || size > Bytes.size() - at)
            Fail("data záznamu metasouboru leží mimo záznam");
        return Bytes.substr(at, size);
    }
};

// A device-independent bitmap that a record carries: header at offBmi, pixels
// at offBits. One that cannot be drawn (JPEG or PNG inside, an unknown depth,
// cut short) is skipped, as the system's player does, and the rest is drawn.
QImage RecordBitmap(const TRecord& record, std::uint32_t offBmi, std::uint32_t cbBmi, std::uint32_t offBits,
                    std::uint32_t cbBits)
{
    // Without a header, with pixels placed before the header, or with a header past the record
    // end, no bitmap is returned. Callers take a null image as one that is not drawn.
    if (cbBmi == 0 || offBits < offBmi || offBmi > record.Bytes.size())
        return {};
    // The pixel range is cut at the record's end rather than refused, so a shortened bitmap
    // reaches DecodeDib, which decides whether the bytes left are enough.
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(offBits) + cbBits, record.Bytes.size());
    TDibOptions options;
    // DecodeDib sees the slice starting at the header, so the pixel offset is made relative to it.
    // For example, offBmi 80 with offBits 120 gives 40.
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
    // DecodeEmfBytes uses this to decide what to do with a record libuemf rejects: a bitmap record
    // is dropped, and any other record fails the file.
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
    static constexpr std::uint32_t unchecked[] = {69, 96, 97, 102, 103, 105, 106, 107, 109, 110, 111, 112, 113, 117, 119, 120, 121};
    // Types outside the library's range, and those listed here, are never passed to
    // U_emf_record_safe; only the length check in the record walk applies to them.
    return type >= U_EMR_MIN && type <= U_EMR_MAX && std::find(std::begin(unchecked), std::end(unchecked), type) == std::end(unchecked);
}

QRectF RectL(const TRecord& r, std::size_t at)
{
    // The rectangle is built from its two corners as stored, with no normalisation, so a right
    // edge left of the left edge gives a negative width that the canvas receives unchanged.
    return QRectF(QPointF(r.I32(at), r.I32(at + 4)), QPointF(r.I32(at + 8), r.I32(at + 12)));
}

QPointF PointL(const TRecord& r, std::size_t at) { return QPointF(r.I32(at), r.I32(at + 4)); }

std::vector<QPointF> EmfPoints(const TRecord& r, std::size_t countAt, bool sixteen)
{
    // The count precedes the points: a 16-bit point is 4 bytes and a 32-bit point is 8.
    const std::uint32_t count = r.U32(countAt);
    const std::size_t size = sixteen ? 4 : 8;
    // This coarse test against the whole record keeps reserve from taking memory for points the
    // record cannot hold. Each point's exact position is still checked by Get.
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

std::vector<std::vector<QPointF>> EmfPolyPoints(const TRecord& r, bool sixteen)
{
    // The layout is: number of polygons at 24, total points at 28, one count per polygon from 32,
    // then all the points.
    const std::uint32_t polygons = r.U32(24), total = r.U32(28);
    const std::size_t size = sixteen ? 4 : 8;
    // For example, 2 polygons of 3 and 4 points with 32-bit points need 2 * 4 + 7 * 8 = 64 bytes,
    // and their points start at 40.
    if (std::uint64_t(polygons) * 4 + std::uint64_t(total) * size > r.Bytes.size())
        Fail("počet bodů přesahuje záznam metasouboru");
    std::vector<std::vector<QPointF>> result(polygons);
    std::size_t at = 32 + std::size_t(polygons) * 4;
    std::uint64_t used = 0;
    for (std::uint32_t p = 0; p < polygons; ++p) {
        const std::uint32_t count = r.U32(32 + p * 4);
        used += count;
        // The running sum keeps the per-polygon counts within the total that the size test above
        // was made for.
        if (used > total)
            Fail("počty bodů mnohoúhelníků nesouhlasí");
        for (std::uint32_t k = 0; k < count; ++k, at += size)
            result[p].push_back(sixteen ? QPointF(r.I16(at), r.I16(at + 2)) : PointL(r, at));
    }
    return result;
}

QTransform XForm(const TRecord& r, std::size_t at)
{
    const U_XFORM x = r.Get<U_XFORM>(at);
    return QTransform(x.eM11, x.eM12, x.eM21, x.eM22, x.eDx, x.eDy);
}

TGdiCanvas::TFontSpec EmfFont(const TRecord& r)
{
    // The LOGFONT follows the record head and the font's handle, at byte 12.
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
    // The face name is cut at its first zero, or at U_LF_FACESIZE UTF-16 units if it has none, so
    // an unterminated name cannot read past the structure.
    while (length < U_LF_FACESIZE && font.lfFaceName[length] != 0)
        ++length;
    result.Face = QString::fromUtf16(reinterpret_cast<const char16_t*>(font.lfFaceName), static_cast<qsizetype>(length));
    return result;
}

void EmfText(TGdiCanvas& canvas, const TRecord& r, bool wide)
{
    // emr(8) rclBounds(16) iGraphicsMode(4) exScale(4) eyScale(4), then the text block at 36
    const QPointF reference = PointL(r, 36);
    const std::uint32_t count = r.U32(44), offString = r.U32(48), options = r.U32(52);
    std::size_t at = 56;
    std::optional<QRectF> box;
    // Unless U_ETO_NO_RECT is set, a 16-byte rectangle precedes the advance offset. Only an opaque
    // record uses it as the box to fill.
    if (!(options & U_ETO_NO_RECT)) {
        if (options & U_ETO_OPAQUE)
            box = RectL(r, at);
        at += 16;
    }
    const std::uint32_t offDx = r.U32(at);
    // The string length is in characters: two bytes each for the wide record, one byte each for
    // the ANSI record, which is decoded as code page 1250.
    const std::string_view text = r.Sub(offString, std::size_t(count) * (wide ? 2 : 1));
    QString string = wide ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text.data()), static_cast<qsizetype>(count))
                          : QString::fromStdString(Cp1250ToUtf8(text));
    std::vector<double> advances;
    // Advances are taken only when the whole array lies in the record. Otherwise the list stays
    // empty and the text is passed without them.
    if (offDx != 0 && std::uint64_t(offDx) + std::uint64_t(count) * 4 <= r.Bytes.size())
        for (std::uint32_t k = 0; k < count; ++k)
            advances.push_back(r.I32(offDx + k * 4));
    canvas.Text(reference, string, advances, box);
}

// Offsets below are byte positions in the EMF record, counted from its type word. Types not listed
// fall to the default and draw nothing.
void PlayEmfRecord(TGdiCanvas& canvas, const TRecord& r, std::uint32_t type)
{
    switch (type) {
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
        // Only a region of zero length with the copy mode is played, as a reset of the clip. Any
        // other region record leaves the clip as it is.
        if (r.U32(8) == 0 && r.U32(12) == U_RGN_COPY)
            canvas.ResetClip();
        break;
    case U_EMR_SAVEDC: canvas.SaveDC(); break;
    case U_EMR_RESTOREDC: canvas.RestoreDC(r.I32(8)); break;
    case U_EMR_SETWORLDTRANSFORM: canvas.SetWorldTransform(XForm(r, 8)); break;
    case U_EMR_MODIFYWORLDTRANSFORM: canvas.ModifyWorldTransform(XForm(r, 8), static_cast<int>(r.U32(32))); break;
    case U_EMR_SELECTOBJECT: {
        const std::uint32_t object = r.U32(8);
        // The high bit marks a stock object. For example, 0x80000004 selects stock object 4, while
        // 4 selects the file's own object in slot 4.
        if (object & 0x80000000u)
            canvas.SelectStockObject(object & 0x7FFFFFFFu);
        else
            canvas.SelectObject(object);
        break;
    }
    case U_EMR_DELETEOBJECT: canvas.DeleteObject(r.U32(8)); break;
    case U_EMR_CREATEPEN:
        // The layout is: handle at 8, style at 12, width x at 16, colour at 24. The width's y half
        // at 20 is not read.
        canvas.CreateObject(r.U32(8), TGdiCanvas::TPenSpec{r.U32(12), static_cast<double>(r.I32(16)), r.Colour(24)});
        break;
    case U_EMR_EXTCREATEPEN: {
        // emr(8) ihPen offBmi cbBmi offBits cbBits (28), then style, width, brush style, colour
        const std::uint32_t style = r.U32(28);
        const bool geometric = style & U_PS_GEOMETRIC;
        // A cosmetic pen is given width 0. Only a geometric pen takes its stored width.
        TGdiCanvas::TPenSpec pen{style, geometric ? static_cast<double>(r.U32(32)) : 0.0, r.Colour(40)};
        if (r.U32(36) == U_BS_NULL)
            pen.Style = (pen.Style & ~0xFu) | 5;
        canvas.CreateObject(r.U32(8), pen);
        break;
    }
    case U_EMR_CREATEBRUSHINDIRECT:
        canvas.CreateObject(r.U32(8), TGdiCanvas::TBrushSpec{r.U32(12), r.Colour(16), r.U32(20), {}});
        break;
    case U_EMR_CREATEDIBPATTERNBRUSHPT: {
        // The object is created even when the bitmap cannot be decoded, so later selects and
        // deletes by this handle still find a slot.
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
        // With no bitmap in the record, or one that cannot be decoded, the raster operation is
        // played as a pattern fill of the destination.
        if (bitmap.isNull()) {
            canvas.PatternBlt(destination, rop);
            break;
        }
        // BitBlt stores no source size: the destination's size is used, so the copy is one to one.
        const QSizeF sourceSize = type == U_EMR_STRETCHBLT ? QSizeF(r.I32(100), r.I32(104)) : QSizeF(r.I32(32), r.I32(36));
        canvas.Bitmap(destination, bitmap, QRectF(PointL(r, 44), sourceSize), rop);
        break;
    }
    case U_EMR_STRETCHDIBITS: {
        // rclBounds Dest(24) Src(32) cSrc(40) offBmi(48) cbBmi(52) offBits(56) cbBits(60) iUsage(64) dwRop(68) cDest(72)
        const QImage bitmap = RecordBitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        const QRectF source(PointL(r, 32), QSizeF(r.I32(40), r.I32(44)));
        // The source y is counted from the bitmap's bottom row, and this converts it to QImage's
        // top-down rows. For example, height 100, y 10 and height 20 give a top of 70.
        const QRectF sourceTopDown(source.x(), bitmap.height() - source.y() - source.height(), source.width(), source.height());
        canvas.Bitmap(QRectF(PointL(r, 24), QSizeF(r.I32(72), r.I32(76))), bitmap, sourceTopDown, r.U32(68));
        break;
    }
    case U_EMR_SETDIBITSTODEVICE: {
        // rclBounds Dest(24) Src(32) cSrc(40) offBmi(48) cbBmi(52) offBits(56) cbBits(60)
        const QImage bitmap = RecordBitmap(r, r.U32(48), r.U32(52), r.U32(56), r.U32(60));
        const QSizeF size(r.I32(40), r.I32(44));
        // SETDIBITSTODEVICE copies unscaled with the plain copy raster operation, so source and
        // destination share one size.
        canvas.Bitmap(QRectF(PointL(r, 24), size), bitmap, QRectF(PointL(r, 32), size), 0x00CC0020);
        break;
    }
    default: break; // comments (EMF+ dual records), palettes, and records without a visible effect
    }
}

QImage DecodeEmfBytes(std::string_view bytes)
{
    if (bytes.size() < 88)
        Fail("soubor je příliš krátký pro metasoubor EMF");
    const TRecord header{bytes};
    const std::uint32_t headerSize = header.U32(4);
    // The record type, the signature at byte 40 and the declared header size are checked. The
    // header may not be larger than the file.
    if (header.U32(0) != U_EMR_HEADER || header.U32(40) != U_ENHMETA_SIGNATURE || headerSize < 88 || headerSize > bytes.size())
        Fail("neplatná hlavička metasouboru EMF");
    // The header's own total at byte 48 may not exceed the bytes present, so a file cut short is
    // refused here rather than midway through the records.
    if (header.U32(48) > bytes.size())
        Fail("metasoubor EMF je zkrácený");

    // The frame in 0.01 mm gives the natural size at 96 dots per inch.
    const QRectF frame = RectL(header, 24);
    const double widthMm = frame.width() / 100, heightMm = frame.height() / 100;
    // For example, a frame 21000 units wide is 210 mm, which gives 210 / 25.4 * 96 = 793.7,
    // rounded to 794 pixels.
    const double width = std::round(widthMm / MmPerInch * OutputDpi), height = std::round(heightMm / MmPerInch * OutputDpi);
    // A frame with right not beyond left, or bottom not beyond top, fails here.
    if (!(width >= 1 && height >= 1 && width < 1e9 && height < 1e9))
        Fail("metasoubor EMF má neplatný rámec");
    CheckMetafileSize(width, height, bytes.size());

    const double deviceWidth = header.I32(72), deviceHeight = header.I32(76);
    const double deviceWidthMm = header.I32(80), deviceHeightMm = header.I32(84);
    // Millimetres per device pixel come from the reference device's size in pixels at 72 and in
    // millimetres at 80. If either is not positive, 25.4 / 96 is used.
    const double mmPerPixelX = deviceWidth > 0 && deviceWidthMm > 0 ? deviceWidthMm / deviceWidth : MmPerInch / OutputDpi;
    const double mmPerPixelY = deviceHeight > 0 && deviceHeightMm > 0 ? deviceHeightMm / deviceHeight : MmPerInch / OutputDpi;
    // Device pixels -> millimetres -> output pixels, with the frame's corner at the origin.
    const double sx = width / (widthMm / mmPerPixelX), sy = height / (heightMm / mmPerPixelY);
    // For example, 1920 pixels over 508 mm gives about 0.2646 mm a pixel. A 210 mm frame spans
    // about 793.7 device pixels, so sx is about 794 / 793.7, close to 1.
    const QTransform deviceToOutput(sx, 0, 0, sy, -frame.left() / 100 / mmPerPixelX * sx, -frame.top() / 100 / mmPerPixelY * sy);

    // Every record is checked before any memory is taken for the picture.
    std::vector<std::pair<std::size_t, std::uint32_t>> records; // position, size
    for (std::size_t at = headerSize;;) {
        if (at + 8 > bytes.size())
            Fail("metasoubor EMF je zkrácený (chybí záznam konce)");
        const TRecord head{bytes.substr(at, 8)};
        const std::uint32_t type = head.U32(0), size = head.U32(4);
        // Sizes below the record head or not a multiple of four are refused. The size is compared
        // with what remains after at, so the sum cannot wrap.
        if (size < 8 || size % 4 != 0 || size > bytes.size() - at)
            Fail("záznam metasouboru EMF na pozici " + std::to_string(at) + " má neplatnou délku " + std::to_string(size));
        const bool sound = !LibraryChecksRecord(type) || U_emf_record_safe(bytes.data() + at);
        if (!sound && !CarriesBitmap(type))
            Fail("záznam metasouboru EMF typu " + std::to_string(type) + " na pozici " + std::to_string(at) + " je poškozený");
        // The EOF record ends the walk, so any bytes after it are never read or played.
        if (type == U_EMR_EOF)
            break;
        if (sound) // a bitmap record that is not is skipped, as the system's player does
            records.emplace_back(at, size);
        at += size;
    }

    QImage image = AllocateImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The last argument is device pixels per millimetre, averaged over both axes.
        TGdiCanvas canvas(image, deviceToOutput, 1 / ((mmPerPixelX + mmPerPixelY) / 2));
        for (const auto& [at, size] : records)
            PlayEmfRecord(canvas, TRecord{bytes.substr(at, size)}, TRecord{bytes.substr(at, 8)}.U32(0));
    }
    return image;
}

// ---------------------------------------------------------------- WMF

// WMF parameters are 16-bit words; points and rectangles come y before x,
// bottom-right before top-left.
struct TWmfParams {
    TRecord Record; // the whole record; parameters start at byte 6
    // Parameter k is the k-th 16-bit word after the 6-byte record head.
    std::int16_t W(std::size_t k) const { return Record.I16(6 + 2 * k); }
    std::uint16_t U(std::size_t k) const { return Record.U16(6 + 2 * k); }
    std::uint32_t U32(std::size_t k) const { return Record.U32(6 + 2 * k); }
    QPointF YX(std::size_t k) const { return QPointF(W(k + 1), W(k)); }
    QRectF BottomRightTopLeft(std::size_t k) const { return QRectF(QPointF(W(k + 3), W(k + 2)), QPointF(W(k + 1), W(k))); }
    QColor Colour(std::size_t k) const { return Record.Colour(6 + 2 * k); }
    // This is the number of parameter words. WmfPoints and the polygon player test their counts
    // against it.
    std::size_t Words() const { return (Record.Bytes.size() - 6) / 2; }
    std::string_view From(std::size_t k) const { return Record.Sub(6 + 2 * k, Record.Bytes.size() - 6 - 2 * k); }
};

std::vector<QPointF> WmfPoints(const TWmfParams& p, std::size_t countWord)
{
    // The count is followed by x, y pairs in that order, unlike the y-first pairs of YX. For
    // example, 3 points need 1 + 6 = 7 words.
    const std::size_t count = p.U(countWord);
    if (countWord + 1 + 2 * count > p.Words())
        Fail("počet bodů přesahuje záznam metasouboru");
    std::vector<QPointF> points;
    points.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        points.emplace_back(p.W(countWord + 1 + 2 * k), p.W(countWord + 2 + 2 * k));
    return points;
}

QString WmfString(std::string_view bytes, int charSet)
{
    // Code page 1250 for the East European character set, the single-byte ANSI page otherwise.
    return charSet == 238 ? QString::fromStdString(Cp1250ToUtf8(bytes))
                          : QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QImage WmfDib(const TWmfParams& p, std::size_t word)
{
    // The DIB is taken as the rest of the record from the given word on. Anything shorter than the
    // smallest DIB header, 12 bytes, yields no bitmap.
    const std::string_view dib = p.From(word);
    try {
        return dib.size() >= 12 ? DecodeDib(dib, TDibOptions{}) : QImage();
    } catch (const EPictureError&) {
        return {}; // skipped like an EMF bitmap that cannot be drawn
    }
}

// Function numbers are WMF record codes. charSet is set by font creation and read by both text
// records.
void PlayWmfRecord(TGdiCanvas& canvas, const TWmfParams& p, std::uint16_t function, int& charSet)
{
    switch (function) {
    case 0x0201: canvas.SetBkColour(p.Colour(0)); break;
    case 0x0102: canvas.SetBkMode(p.U(0)); break;
    case 0x0103: canvas.SetMapMode(p.U(0)); break;
    case 0x0106: canvas.SetPolyFillMode(p.U(0)); break;
    case 0x0209: canvas.SetTextColour(p.Colour(0)); break;
    case 0x012E: canvas.SetTextAlign(p.U(0)); break;
    case 0x020B: canvas.SetWindowOrg(p.YX(0)); break;
    case 0x020C: canvas.SetWindowExt(QSizeF(p.W(1), p.W(0))); break;
    case 0x020D: canvas.SetViewportOrg(p.YX(0)); break;
    case 0x020E: canvas.SetViewportExt(QSizeF(p.W(1), p.W(0))); break;
    case 0x020F: canvas.OffsetWindowOrg(p.YX(0)); break;
    case 0x0211: canvas.OffsetViewportOrg(p.YX(0)); break;
    case 0x0410: canvas.ScaleWindowExt(p.W(3), p.W(2), p.W(1), p.W(0)); break;
    case 0x0412: canvas.ScaleViewportExt(p.W(3), p.W(2), p.W(1), p.W(0)); break;
    case 0x0213: canvas.LineTo(p.YX(0)); break;
    case 0x0214: canvas.MoveTo(p.YX(0)); break;
    case 0x0415: canvas.ExcludeClipRect(p.BottomRightTopLeft(0)); break;
    case 0x0416: canvas.IntersectClipRect(p.BottomRightTopLeft(0)); break;
    case 0x0817: canvas.ArcShape(p.BottomRightTopLeft(4), p.YX(2), p.YX(0), TGdiCanvas::TArcKind::Arc); break;
    case 0x081A: canvas.ArcShape(p.BottomRightTopLeft(4), p.YX(2), p.YX(0), TGdiCanvas::TArcKind::Pie); break;
    case 0x0830: canvas.ArcShape(p.BottomRightTopLeft(4), p.YX(2), p.YX(0), TGdiCanvas::TArcKind::Chord); break;
    case 0x0418: canvas.Ellipse(p.BottomRightTopLeft(0)); break;
    case 0x041B: canvas.Rectangle(p.BottomRightTopLeft(0)); break;
    case 0x061C: canvas.RoundRect(p.BottomRightTopLeft(2), QSizeF(p.W(1), p.W(0))); break;
    case 0x041F: canvas.SetPixel(p.YX(2), p.Colour(0)); break;
    case 0x001E: canvas.SaveDC(); break;
    case 0x0127: canvas.RestoreDC(p.W(0)); break;
    case 0x0324: canvas.Polygon(WmfPoints(p, 0)); break;
    case 0x0325: canvas.Polyline(WmfPoints(p, 0)); break;
    case 0x0538: { // POLYPOLYGON: count, counts, points
        const std::size_t polygons = p.U(0);
        std::size_t next = 1 + polygons;
        std::vector<std::vector<QPointF>> shapes(polygons);
        for (std::size_t k = 0; k < polygons; ++k) {
            const std::size_t count = p.U(1 + k);
            // Only the points are tested against the record here. Each count word itself is read
            // through Get, which throws past the end.
            if (next + 2 * count > p.Words())
                Fail("počet bodů přesahuje záznam metasouboru");
            for (std::size_t j = 0; j < count; ++j, next += 2)
                shapes[k].emplace_back(p.W(next), p.W(next + 1));
        }
        canvas.PolyPolygon(shapes);
        break;
    }
    case 0x0521: { // TEXTOUT: length, string (padded), y, x
        const std::size_t length = p.U(0);
        // The string is padded to whole words, so a string of 5 bytes takes 3 words, and its y, x
        // follow at words 4 and 5.
        const std::size_t words = (length + 1) / 2;
        const std::string_view text = p.Record.Sub(8, length);
        canvas.Text(p.YX(1 + words), WmfString(text, charSet), {}, std::nullopt);
        break;
    }
    case 0x0A32: { // EXTTEXTOUT: y, x, length, options, [rectangle], string, [advances]
        const QPointF reference = p.YX(0);
        const std::size_t length = p.U(2);
        const std::uint16_t options = p.U(3);
        std::size_t word = 4;
        std::optional<QRectF> box;
        // A rectangle of four words is present when the record is opaque or clipped. Only an
        // opaque record fills it. Its words are read x first, unlike the other WMF rectangles.
        if (options & (U_ETO_OPAQUE | U_ETO_CLIPPED)) {
            if (options & U_ETO_OPAQUE)
                box = QRectF(QPointF(p.W(4), p.W(5)), QPointF(p.W(6), p.W(7)));
            word += 4;
        }
        const std::string_view text = p.Record.Sub(6 + 2 * word, length);
        word += (length + 1) / 2;
        std::vector<double> advances;
        // Advances, one word per byte of the string, are taken only when all of them fit in the
        // record.
        if (word + length <= p.Words())
            for (std::size_t k = 0; k < length; ++k)
                advances.push_back(p.W(word + k));
        canvas.Text(reference, WmfString(text, charSet), advances, box);
        break;
    }
    case 0x012D: canvas.SelectObject(p.U(0)); break;
    case 0x01F0: canvas.DeleteObject(p.U(0)); break;
    case 0x02FA: // CREATEPENINDIRECT: style, width (x, y), colour
        // WMF records carry no handle: the canvas gives the object a free slot, and select and
        // delete records name that slot. The width's second word is not read.
        canvas.CreateObjectInFreeSlot(TGdiCanvas::TPenSpec{p.U(0), static_cast<double>(p.W(1)), p.Colour(3)});
        break;
    case 0x02FC: // CREATEBRUSHINDIRECT: style, colour, hatch
        canvas.CreateObjectInFreeSlot(TGdiCanvas::TBrushSpec{p.U(0), p.Colour(1), p.U(3), {}});
        break;
    case 0x02FB: { // CREATEFONTINDIRECT
        TGdiCanvas::TFontSpec font;
        font.Height = p.W(0);
        font.Escapement = p.W(2);
        font.Weight = p.W(4);
        // The flag bytes follow five words of sizes, escapement, orientation and weight, which
        // puts them at byte 16.
        const std::string_view flags = p.Record.Sub(16, 8);
        font.Italic = flags[0];
        font.Underline = flags[1];
        font.StrikeOut = flags[2];
        font.CharSet = static_cast<unsigned char>(flags[3]);
        const std::string_view face = p.From(9);
        // The face name starts at word 9 and is cut at its first zero within 32 bytes, or at 32
        // bytes when none is found there.
        font.Face = QString::fromLatin1(face.data(), static_cast<qsizetype>(face.substr(0, 32).find('\0') == std::string_view::npos ? std::min<std::size_t>(face.size(), 32) : face.find('\0')));
        canvas.CreateObjectInFreeSlot(font);
        // The character set is taken when a font is created, not when one is selected, so text
        // decodes by the most recently created font.
        charSet = font.CharSet;
        break;
    }
    case 0x0142: { // DIBCREATEPATTERNBRUSH: style, usage, DIB
        TGdiCanvas::TBrushSpec brush{5, Qt::black, 0, WmfDib(p, 2)};
        canvas.CreateObjectInFreeSlot(brush);
        break;
    }
    case 0x00F7: // CREATEPALETTE
    case 0x01F9: // CREATEPATTERNBRUSH
    case 0x06FF: // CREATEREGION
        // Objects that are not drawn still take a slot, so the slot numbers of later objects match
        // the ones the file's select records use.
        canvas.CreateObjectInFreeSlot(std::monostate{});
        break;
    case 0x0F43: { // STRETCHDIB: rop, usage, src h, w, y, x, dest h, w, y, x, DIB
        const QRectF destination(p.YX(9), QSizeF(p.W(8), p.W(7)));
        const QImage bitmap = WmfDib(p, 11);
        const QRectF source(p.W(6), p.W(5), p.W(4), p.W(3));
        // As in the EMF records, the source y counts from the bitmap's bottom and is turned into
        // top-down rows.
        const QRectF topDown(source.x(), bitmap.height() - source.y() - source.height(), source.width(), source.height());
        canvas.Bitmap(destination, bitmap, topDown, p.U32(0));
        break;
    }
    case 0x0B41: { // DIBSTRETCHBLT: rop, src h, w, y, x, dest h, w, y, x, DIB
        const QRectF destination(p.YX(8), QSizeF(p.W(7), p.W(6)));
        // A record with too few words to hold a DIB after its parameters is played as a pattern
        // fill of the destination.
        if (p.Words() <= 11) {
            canvas.PatternBlt(destination, p.U32(0));
            break;
        }
        canvas.Bitmap(destination, WmfDib(p, 10), QRectF(p.W(5), p.W(4), p.W(3), p.W(2)), p.U32(0));
        break;
    }
    case 0x0940: { // DIBBITBLT: rop, src y, x, h, w, dest y, x, DIB
        const QRectF destination(p.YX(6), QSizeF(p.W(5), p.W(4)));
        if (p.Words() <= 9) {
            canvas.PatternBlt(destination, p.U32(0));
            break;
        }
        // DIBBITBLT stores no source size: the destination's width and height serve as the source
        // size.
        canvas.Bitmap(destination, WmfDib(p, 8), QRectF(p.W(3), p.W(2), p.W(5), p.W(4)), p.U32(0));
        break;
    }
    case 0x061D: // PATBLT: rop, h, w, y, x
        canvas.PatternBlt(QRectF(p.YX(4), QSizeF(p.W(3), p.W(2))), p.U32(0));
        break;
    default: break; // escapes (comments, embedded EMF copies), palettes and the like
    }
}

QImage DecodeWmfBytes(std::string_view bytes)
{
    const TRecord file{bytes};
    std::size_t at = 0;
    bool placeable = false;
    QRectF box;
    double unitsPerInch = 0;
    // The placeable header adds 22 bytes in front of the standard header. For example, a box 1440
    // units wide at 1440 units an inch gives 96 pixels.
    if (bytes.size() >= 22 && file.U32(0) == 0x9AC6CDD7u) {
        placeable = true;
        box = QRectF(QPointF(file.I16(6), file.I16(8)), QPointF(file.I16(10), file.I16(12))).normalized();
        unitsPerInch = file.U16(14);
        if (unitsPerInch == 0)
            Fail("metasoubor WMF udává 0 jednotek na palec");
        if (box.width() <= 0 || box.height() <= 0)
            Fail("metasoubor WMF má prázdný rámec");
        at = 22; // the checksum is not checked: real writers get it wrong
    }
    if (bytes.size() < at + 18)
        Fail("soubor je příliš krátký pro metasoubor WMF");
    const std::uint16_t type = file.U16(at), headerWords = file.U16(at + 2);
    // The type must be 1 or 2, and the header must be 9 words long; anything else is refused.
    if ((type != 1 && type != 2) || headerWords != 9)
        Fail("neplatná hlavička metasouboru WMF");
    at += 18;

    // First pass: find the window a file without a placeable header draws in, and check every record.
    struct TWmfRecord {
        std::size_t At, Size;
        std::uint16_t Function;
    };
    std::vector<TWmfRecord> records;
    QRectF window;
    bool ended = false;
    while (!ended) {
        if (at + 6 > bytes.size())
            Fail("metasoubor WMF je zkrácený (chybí záznam konce)");
        // The record size is stored in words, so it is doubled to bytes. It is held in 64 bits so
        // that the doubling cannot wrap.
        const std::uint64_t size = std::uint64_t(file.U32(at)) * 2;
        const std::uint16_t function = file.U16(at + 4);
        if (size < 6 || size > bytes.size() - at)
            Fail("záznam metasouboru WMF na pozici " + std::to_string(at) + " má neplatnou délku " + std::to_string(size));
        if (function == 0x0000) {
            ended = true;
        } else {
            records.push_back({at, static_cast<std::size_t>(size), function});
            const TWmfParams p{TRecord{bytes.substr(at, size)}};
            // Later window records replace earlier ones, so the last origin and the last extent
            // define the window.
            if (function == 0x020B && size >= 10)
                window.moveTopLeft(p.YX(0));
            if (function == 0x020C && size >= 10)
                window.setSize(QSizeF(p.W(1), p.W(0)));
        }
        at += size;
    }

    double width = 0, height = 0;
    QTransform deviceToOutput;
    if (placeable) {
        width = std::round(box.width() / unitsPerInch * OutputDpi);
        height = std::round(box.height() / unitsPerInch * OutputDpi);
    } else {
        // No physical size: the window taken in twips (1440 to the inch), the usual unit of such files.
        width = std::round(std::fabs(window.width()) / 1440 * OutputDpi);
        height = std::round(std::fabs(window.height()) / 1440 * OutputDpi);
        if (width < 1 || height < 1)
            Fail("metasoubor WMF bez záhlaví neudává svou velikost");
    }
    if (!(width >= 1 && height >= 1))
        Fail("metasoubor WMF má prázdný rámec");
    CheckMetafileSize(width, height, bytes.size());
    // The window (or the placeable box) fills the picture.
    const QRectF logical = window.width() != 0 && window.height() != 0 ? window : box;
    if (logical.width() == 0 || logical.height() == 0)
        Fail("metasoubor WMF má prázdný rámec");

    QImage image = AllocateImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The identity transform leaves the mapping to the window and viewport set below. The last
        // argument is output pixels per millimetre.
        TGdiCanvas canvas(image, QTransform(), OutputDpi / MmPerInch);
        // Played as the anisotropic mapping of the window onto the whole picture.
        canvas.SetMapMode(static_cast<int>(TGdiCanvas::TMapMode::Anisotropic));
        canvas.SetWindowOrg(logical.topLeft());
        canvas.SetWindowExt(logical.size());
        canvas.SetViewportExt(QSizeF(width, height));
        int charSet = 0;
        for (const TWmfRecord& record : records) {
            const TWmfParams p{TRecord{bytes.substr(record.At, record.Size)}};
            // The file's own window records are still played and can change the mapping set here.
            if (record.Function == 0x0103)
                continue; // the mapping above stands in for the file's own mode
            PlayWmfRecord(canvas, p, record.Function, charSet);
        }
    }
    return image;
}

bool IsEmf(std::string_view bytes)
{
    // 44 bytes are enough to reach the signature at byte 40, and DecodeEmfBytes then asks for the
    // full header.
    return bytes.size() >= 44 && TRecord{bytes}.U32(0) == U_EMR_HEADER && TRecord{bytes}.U32(40) == U_ENHMETA_SIGNATURE;
}

bool LooksLikeWmf(std::string_view bytes)
{
    const TRecord file{bytes};
    if (bytes.size() >= 4 && file.U32(0) == 0x9AC6CDD7u)
        return true;
    // This sniffing test is lighter than DecodeWmfBytes' checks, which can still refuse a file it
    // lets through.
    return bytes.size() >= 4 && (file.U16(0) == 1 || file.U16(0) == 2) && file.U16(2) == 9;
}

QImage DecodeMetafile(std::string_view bytes)
{
    // One decoder for both extensions, as one metafile picture class serves both.
    if (IsEmf(bytes))
        return DecodeEmfBytes(bytes);
    if (LooksLikeWmf(bytes))
        return DecodeWmfBytes(bytes);
    // Fail never returns, so the function needs no return after it.
    Fail("soubor není metasoubor WMF ani EMF");
}

} // namespace

// Both entry points sniff the contents, so a file named .wmf that holds EMF is decoded as EMF, and
// the reverse.
QImage DecodeWmf(std::string_view bytes) { return DecodeMetafile(bytes); }
QImage DecodeEmf(std::string_view bytes) { return DecodeMetafile(bytes); }

} // namespace mapotvar
