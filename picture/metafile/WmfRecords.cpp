/*
 * Reads a Windows metafile in the 16-bit record format and plays it onto a white image through
 * TGdiCanvas. DecodeWmfBytes first walks every record, checking its length and noting the window
 * origin and extent. It then sizes the image from the placeable header or, without one, from the
 * window, and only then plays the records in order. PlayWmfRecord turns each known function into
 * canvas calls and ignores the rest. Created objects take the lowest free slot, and the character
 * set of the last created font decides how later strings are decoded.
 */
#include "picture/metafile/WmfRecords.h"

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

// WMF parameters are 16-bit words; points and rectangles come y before x,
// bottom-right before top-left.
struct TWmfParams {
    // Bytes 0 to 3 hold the record's size in words, and bytes 4 and 5 its function.
    TRecord Record; // the whole record; parameters start at byte 6
    std::int16_t W(std::size_t k) const { return Record.I16(6 + 2 * k); }
    std::uint16_t U(std::size_t k) const { return Record.U16(6 + 2 * k); }
    std::uint32_t U32(std::size_t k) const { return Record.U32(6 + 2 * k); }
    QPointF YX(std::size_t k) const { return QPointF(W(k + 1), W(k)); }
    // Word k is the bottom edge, k + 1 the right, k + 2 the top and k + 3 the left.
    QRectF BottomRightTopLeft(std::size_t k) const { return QRectF(QPointF(W(k + 3), W(k + 2)), QPointF(W(k + 1), W(k))); }
    QColor Colour(std::size_t k) const { return Record.Colour(6 + 2 * k); }
    std::size_t Words() const { return (Record.Bytes.size() - 6) / 2; }
    // Every byte from parameter word k to the record's end.
    std::string_view From(std::size_t k) const { return Record.Sub(6 + 2 * k, Record.Bytes.size() - 6 - 2 * k); }
};

std::vector<QPointF> WmfPoints(const TWmfParams& p, std::size_t countWord)
{
    // The count word is followed by x, y pairs, with x first, unlike YX. Example: countWord 0 with
    // 3 points needs 7 parameter words.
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
    const std::string_view dib = p.From(word);
    try {
        // Fewer than 12 bytes, or a bitmap the decoder refuses, gives a null image, for which
        // TGdiCanvas::Bitmap draws nothing.
        return dib.size() >= 12 ? DecodeDib(dib, TDibOptions{}) : QImage();
    } catch (const EPictureError&) {
        return {}; // skipped like an EMF bitmap that cannot be drawn
    }
}

// charSet carries across records: each created font sets it, and TEXTOUT and EXTTEXTOUT decode
// their strings with it.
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
    // Extents also come y before x.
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
        // The points follow the polygon count and one count word per polygon. Each polygon's
        // points are checked against the record before they are read.
        std::size_t next = 1 + polygons;
        std::vector<std::vector<QPointF>> shapes(polygons);
        for (std::size_t k = 0; k < polygons; ++k) {
            const std::size_t count = p.U(1 + k);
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
        // The string starts at byte 8 and is padded to whole words. Example: length 5 fills 3
        // words, so y is word 4 and x is word 5.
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
        // A clipping rectangle takes the same four words but is not used. Only an opaque one is
        // drawn, given as left, top, right, bottom.
        if (options & (U_ETO_OPAQUE | U_ETO_CLIPPED)) {
            if (options & U_ETO_OPAQUE)
                box = QRectF(QPointF(p.W(4), p.W(5)), QPointF(p.W(6), p.W(7)));
            word += 4;
        }
        const std::string_view text = p.Record.Sub(6 + 2 * word, length);
        word += (length + 1) / 2;
        std::vector<double> advances;
        // Advances are read only when all of them fit in the record; otherwise the canvas measures
        // the string itself.
        if (word + length <= p.Words())
            for (std::size_t k = 0; k < length; ++k)
                advances.push_back(p.W(word + k));
        canvas.Text(reference, WmfString(text, charSet), advances, box);
        break;
    }
    case 0x012D: canvas.SelectObject(p.U(0)); break;
    case 0x01F0: canvas.DeleteObject(p.U(0)); break;
    case 0x02FA: // CREATEPENINDIRECT: style, width (x, y), colour
        // Word 2 holds the second half of the width and is not read; the colour starts at word 3.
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
        // The flag bytes start at byte 16, after the five words from height to weight.
        const std::string_view flags = p.Record.Sub(16, 8);
        font.Italic = flags[0];
        font.Underline = flags[1];
        font.StrikeOut = flags[2];
        font.CharSet = static_cast<unsigned char>(flags[3]);
        const std::string_view face = p.From(9);
        // The face name ends at the first zero byte within 32 bytes; without one, it ends after 32
        // bytes or at the record's end.
        font.Face = QString::fromLatin1(face.data(), static_cast<qsizetype>(face.substr(0, 32).find('\0') == std::string_view::npos ? std::min<std::size_t>(face.size(), 32) : face.find('\0')));
        canvas.CreateObjectInFreeSlot(font);
        charSet = font.CharSet;
        break;
    }
    case 0x0142: { // DIBCREATEPATTERNBRUSH: style, usage, DIB
        TGdiCanvas::TBrushSpec brush{5, Qt::black, 0, WmfDib(p, 2)};
        canvas.CreateObjectInFreeSlot(brush);
        break;
    }
    // Objects the canvas cannot use still take a slot, so the lowest-free numbering stays in step
    // with the slot numbers of later select and delete records.
    case 0x00F7: // CREATEPALETTE
    case 0x01F9: // CREATEPATTERNBRUSH
    case 0x06FF: // CREATEREGION
        canvas.CreateObjectInFreeSlot(std::monostate{});
        break;
    case 0x0F43: { // STRETCHDIB: rop, usage, src h, w, y, x, dest h, w, y, x, DIB
        const QRectF destination(p.YX(9), QSizeF(p.W(8), p.W(7)));
        const QImage bitmap = WmfDib(p, 11);
        const QRectF source(p.W(6), p.W(5), p.W(4), p.W(3));
        // The source rectangle is counted from the bitmap's bottom row, while the canvas counts
        // from the top. Example: a 100-row bitmap with source y 10 and height 20 gives top row 70.
        const QRectF topDown(source.x(), bitmap.height() - source.y() - source.height(), source.width(), source.height());
        canvas.Bitmap(destination, bitmap, topDown, p.U32(0));
        break;
    }
    case 0x0B41: { // DIBSTRETCHBLT: rop, src h, w, y, x, dest h, w, y, x, DIB
        const QRectF destination(p.YX(8), QSizeF(p.W(7), p.W(6)));
        // A record too short to hold a bitmap after its fixed fields is played as a pattern fill.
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
        // The copy is unscaled, so the source takes the destination's width and height.
        canvas.Bitmap(destination, WmfDib(p, 8), QRectF(p.W(3), p.W(2), p.W(5), p.W(4)), p.U32(0));
        break;
    }
    case 0x061D: // PATBLT: rop, h, w, y, x
        canvas.PatternBlt(QRectF(p.YX(4), QSizeF(p.W(3), p.W(2))), p.U32(0));
        break;
    default: break; // escapes (comments, embedded EMF copies), palettes and the like
    }
}

} // namespace

QImage DecodeWmfBytes(std::string_view bytes)
{
    const TRecord file{bytes};
    std::size_t at = 0;
    bool placeable = false;
    QRectF box;
    double unitsPerInch = 0;
    // The placeable header is 22 bytes: the key, then the bounding box's four edges at bytes 6 to
    // 13, and the units per inch at byte 14.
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
    // The standard header is 18 bytes; its type must be 1 or 2 and its own size 9 words.
    const std::uint16_t type = file.U16(at), headerWords = file.U16(at + 2);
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
        // The size is in 16-bit words, and widening to 64 bits keeps the doubling from
        // overflowing. A size under 6 bytes is refused, which also keeps the loop from standing
        // still on a zero size.
        const std::uint64_t size = std::uint64_t(file.U32(at)) * 2;
        const std::uint16_t function = file.U16(at + 4);
        if (size < 6 || size > bytes.size() - at)
            Fail("záznam metasouboru WMF na pozici " + std::to_string(at) + " má neplatnou délku " + std::to_string(size));
        if (function == 0x0000) {
            ended = true;
        } else {
            records.push_back({at, static_cast<std::size_t>(size), function});
            const TWmfParams p{TRecord{bytes.substr(at, size)}};
            // The last window origin and extent records in the file win; a record too short to
            // hold both words is not used.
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
        // Example: a box 2880 units wide at 1440 units per inch is 2 inches, so 192 pixels.
        width = std::round(box.width() / unitsPerInch * OutputDpi);
        height = std::round(box.height() / unitsPerInch * OutputDpi);
    } else {
        // No physical size: the window taken in twips (1440 to the inch), the usual unit of such files.
        width = std::round(std::fabs(window.width()) / 1440 * OutputDpi);
        height = std::round(std::fabs(window.height()) / 1440 * OutputDpi);
        if (width < 1 || height < 1)
            Fail("metasoubor WMF bez záhlaví neudává svou velikost");
    }
    // This also catches a placeable box that rounds to 0 pixels, such as 5 units at 1440 units per
    // inch.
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
        // The canvas lives in its own block, so it and its painter are gone before the image is
        // returned.
        TGdiCanvas canvas(image, QTransform(), OutputDpi / MmPerInch);
        // Played as the anisotropic mapping of the window onto the whole picture.
        canvas.SetMapMode(static_cast<int>(TGdiCanvas::TMapMode::Anisotropic));
        canvas.SetWindowOrg(logical.topLeft());
        canvas.SetWindowExt(logical.size());
        canvas.SetViewportExt(QSizeF(width, height));
        // No font has been created yet, so strings start in the single-byte page.
        int charSet = 0;
        for (const TWmfRecord& record : records) {
            const TWmfParams p{TRecord{bytes.substr(record.At, record.Size)}};
            if (record.Function == 0x0103)
                continue; // the mapping above stands in for the file's own mode
            PlayWmfRecord(canvas, p, record.Function, charSet);
        }
    }
    return image;
}

bool LooksLikeWmf(std::string_view bytes)
{
    const TRecord file{bytes};
    if (bytes.size() >= 4 && file.U32(0) == 0x9AC6CDD7u)
        return true;
    // This accepts either the placeable key, or a standard header of type 1 or 2 whose header size
    // is 9 words.
    return bytes.size() >= 4 && (file.U16(0) == 1 || file.U16(0) == 2) && file.U16(2) == 9;
}

} // namespace mapotvar::metafile
