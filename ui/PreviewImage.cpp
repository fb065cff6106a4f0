#include "ui/PreviewImage.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "base/HalvedBits.h"

namespace mapotvar {

namespace {

int Luminance(QRgb colour) { return 299 * qRed(colour) + 587 * qGreen(colour) + 114 * qBlue(colour); }

// A two-colour picture: its darker index wins in every block. Bits are ORed
// when index 1 is the darker one, else the complement is (padding bits are
// 0, which is neutral for the OR).
QImage HalvedMono(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    const bool oneIsDarker = table.size() < 2 || Luminance(table[1]) <= Luminance(table[0]);
    const int width = (image.width() + 1) / 2, height = (image.height() + 1) / 2;
    QImage halved(width, height, QImage::Format_Mono);
    if (halved.isNull())
        return halved;
    halved.setColorTable(table);
    const std::size_t sourceBytes = static_cast<std::size_t>(image.bytesPerLine());
    const std::size_t targetBytes = (static_cast<std::size_t>(width) + 7) / 8;
    const std::uint8_t flip = oneIsDarker ? 0x00 : 0xFF;
    const int lastBits = image.width() % 8;
    const std::uint8_t lastMask = lastBits == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00 >> lastBits);
    const std::size_t lastSourceByte = (static_cast<std::size_t>(image.width()) - 1) / 8;
    const auto byteAt = [&](const uchar* row, std::size_t k) -> std::uint8_t {
        if (k > lastSourceByte)
            return 0;
        const std::uint8_t value = static_cast<std::uint8_t>(row[k] ^ flip);
        return k == lastSourceByte ? static_cast<std::uint8_t>(value & lastMask) : value;
    };
    for (int y = 0; y < height; ++y) {
        const uchar* top = image.constScanLine(2 * y);
        const uchar* bottom = 2 * y + 1 < image.height() ? image.constScanLine(2 * y + 1) : top;
        uchar* target = halved.scanLine(y);
        for (std::size_t j = 0; j < targetBytes && 2 * j < sourceBytes; ++j) {
            const std::uint8_t left = byteAt(top, 2 * j) | byteAt(bottom, 2 * j);
            const std::uint8_t right = byteAt(top, 2 * j + 1) | byteAt(bottom, 2 * j + 1);
            target[j] = static_cast<uchar>(HalvedBits(left, right) ^ flip);
        }
    }
    return halved;
}

// Bit quads of a byte (most significant first) ORed into two bits.
constexpr std::array<std::uint8_t, 256> QuadsOred = [] {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b)
        table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(((b & 0xF0) ? 2 : 0) | ((b & 0x0F) ? 1 : 0));
    return table;
}();

// Two halvings of a two-colour picture in one pass, the darker index winning
// in every 4 x 4 block: what HalvedMono twice gives, without the level
// between, which for a gigapixel sheet would take a quarter of its memory.
QImage QuarteredMono(const QImage& image)
{
    const QList<QRgb> table = image.colorTable();
    const bool oneIsDarker = table.size() < 2 || Luminance(table[1]) <= Luminance(table[0]);
    const int width = (image.width() + 3) / 4, height = (image.height() + 3) / 4;
    QImage quartered(width, height, QImage::Format_Mono);
    if (quartered.isNull())
        return quartered;
    quartered.setColorTable(table);
    const std::uint8_t flip = oneIsDarker ? 0x00 : 0xFF;
    const std::size_t sourceBytes = (static_cast<std::size_t>(image.width()) + 7) / 8;
    const int lastBits = image.width() % 8;
    const std::uint8_t lastMask = lastBits == 0 ? 0xFF : static_cast<std::uint8_t>(0xFF00 >> lastBits);
    // The four rows ORed a word at a time, then each nibble to one bit; the
    // lower half of the rows on a second processor (a pass over the whole sheet).
    const std::size_t words = (sourceBytes + 7) / 8;
    const std::uint64_t flipWord = oneIsDarker ? 0 : ~std::uint64_t(0);
    uchar* const targetBits = quartered.bits(); // by address: scanLine() must not run on two threads
    const std::size_t targetStride = static_cast<std::size_t>(quartered.bytesPerLine());
    std::vector<std::uint64_t> upperBuffer(words + 1), lowerBuffer(words + 1); // taken here, where a failure can be reported
    const auto rows = [&](int first, int last, std::vector<std::uint64_t>& ored) {
        auto* const oredBytes = reinterpret_cast<std::uint8_t*>(ored.data());
        for (int y = first; y < last; ++y) {
            std::fill(ored.begin(), ored.end(), 0);
            for (int r = 4 * y; r < 4 * y + 4 && r < image.height(); ++r) {
                const uchar* row = image.constScanLine(r);
                std::size_t w = 0;
                for (; 8 * w + 8 <= sourceBytes; ++w) {
                    std::uint64_t word;
                    std::memcpy(&word, row + 8 * w, 8);
                    ored[w] |= word ^ flipWord;
                }
                for (std::size_t k = 8 * w; k < sourceBytes; ++k)
                    oredBytes[k] |= static_cast<std::uint8_t>(row[k] ^ flip);
            }
            oredBytes[sourceBytes - 1] &= lastMask;
            std::fill(oredBytes + sourceBytes, oredBytes + 8 * ored.size(), 0);
            uchar* const target = targetBits + targetStride * static_cast<std::size_t>(y);
            for (std::size_t j = 0; 4 * j < sourceBytes; ++j)
                target[j] = static_cast<uchar>((QuadsOred[oredBytes[4 * j]] << 6 | QuadsOred[oredBytes[4 * j + 1]] << 4 |
                                                QuadsOred[oredBytes[4 * j + 2]] << 2 | QuadsOred[oredBytes[4 * j + 3]]) ^ flip);
        }
    };
    if (std::thread::hardware_concurrency() > 1 && height >= 64) {
        std::thread lower(rows, height / 2, height, std::ref(lowerBuffer));
        rows(0, height / 2, upperBuffer);
        lower.join();
    } else {
        rows(0, height, upperBuffer);
    }
    return quartered;
}

// Any other picture, two rows at a time in 32 bits: each channel its minimum
// over the opaque pixels of the block, the alpha its maximum.
QImage HalvedColour(const QImage& image)
{
    const int width = (image.width() + 1) / 2, height = (image.height() + 1) / 2;
    QImage halved(width, height, QImage::Format_ARGB32);
    if (halved.isNull())
        return halved;
    const bool direct = image.format() == QImage::Format_ARGB32;
    for (int y = 0; y < height; ++y) {
        const int rows = 2 * y + 1 < image.height() ? 2 : 1;
        const QImage pair = direct ? QImage() : image.copy(0, 2 * y, image.width(), rows).convertToFormat(QImage::Format_ARGB32);
        if (!direct && pair.isNull())
            throw std::bad_alloc(); // Qt gives a null image where memory is short
        const QImage& source = direct ? image : pair;
        const int first = direct ? 2 * y : 0;
        QRgb* target = reinterpret_cast<QRgb*>(halved.scanLine(y));
        for (int x = 0; x < width; ++x) {
            int r = 255, g = 255, b = 255, a = 0;
            bool opaque = false;
            for (int dy = 0; dy < rows; ++dy) {
                const QRgb* line = reinterpret_cast<const QRgb*>(source.constScanLine(first + dy));
                for (int dx = 0; dx < 2 && 2 * x + dx < image.width(); ++dx) {
                    const QRgb pixel = line[2 * x + dx];
                    a = std::max(a, qAlpha(pixel));
                    if (qAlpha(pixel) >= 128) {
                        opaque = true;
                        r = std::min(r, qRed(pixel)), g = std::min(g, qGreen(pixel)), b = std::min(b, qBlue(pixel));
                    }
                }
            }
            target[x] = opaque ? qRgba(r, g, b, a) : qRgba(255, 255, 255, a);
        }
    }
    return halved;
}

} // namespace

QImage HalvedDarkest(const QImage& image)
{
    return image.format() == QImage::Format_Mono ? HalvedMono(image) : HalvedColour(image);
}

TPreviewImage::TPreviewImage(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent, false); }

void TPreviewImage::SetPicture(TPicture picture)
{
    Picture = std::make_shared<const TPicture>(std::move(picture));
    Levels.clear();
    Unpaintable = false;
    update();
}

const QImage& TPreviewImage::Reduced(int k)
{
    const bool mono = Picture->Image.format() == QImage::Format_Mono;
    while (static_cast<int>(Levels.size()) < k) {
        QImage level;
        if (mono && Levels.empty()) { // the halved level is never kept (see Piece): a null placeholder
            Levels.emplace_back();
            continue;
        }
        if (mono && Levels.size() == 1)
            level = QuarteredMono(Picture->Image);
        else
            level = HalvedDarkest(Levels.empty() ? Picture->Image : Levels.back());
        if (level.isNull())
            throw std::bad_alloc();
        Levels.push_back(std::move(level));
    }
    return Levels[static_cast<std::size_t>(k - 1)];
}

QSize TPreviewImage::LevelSize(int k) const
{
    std::int64_t w = Picture->Width, h = Picture->Height;
    for (int j = 0; j < k; ++j)
        w = (w + 1) / 2, h = (h + 1) / 2;
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

QImage TPreviewImage::Piece(int k, const QRect& area)
{
    if (k == 0)
        return Picture->Image.copy(area);
    if (k > 1 || Picture->Image.format() != QImage::Format_Mono)
        return Reduced(k).copy(area);
    // A two-colour picture halved where it is painted: its rows from a
    // column that is a whole byte of both levels, halved as the whole would be.
    const int left = area.left() / 8 * 8;
    const QImage source = Picture->Image.copy(2 * left, 2 * area.top(), 2 * (area.right() + 1 - left), 2 * area.height());
    return HalvedDarkest(source).copy(area.left() - left, 0, area.width(), area.height());
}

void TPreviewImage::paintEvent(QPaintEvent* event)
{
    if (OnPaint)
        OnPaint(event->rect());
    else
        Paint(event->rect());
}

void TPreviewImage::Paint(const QRect& area)
{
    if (Unpaintable || Picture->Image.isNull() || width() <= 0 || height() <= 0)
        return;
    // Cleared once this painting succeeds; a failure leaves it set, so the
    // error box is shown once and not at every repaint it causes.
    Unpaintable = true;
    // The most reduced copy that is still at least as large as the preview.
    int k = 0;
    for (std::int64_t w = Picture->Width, h = Picture->Height; k < 16; ++k, w = (w + 1) / 2, h = (h + 1) / 2)
        if ((w + 1) / 2 < width() || (h + 1) / 2 < height())
            break;
    const QSize source = LevelSize(k);
    const double fx = double(source.width()) / width(), fy = double(source.height()) / height();
    const QRect exposed = area.intersected(rect());
    const int x0 = std::clamp(static_cast<int>(std::floor(exposed.left() * fx)), 0, source.width());
    const int y0 = std::clamp(static_cast<int>(std::floor(exposed.top() * fy)), 0, source.height());
    const int x1 = std::clamp(static_cast<int>(std::ceil((exposed.right() + 1) * fx)), 0, source.width());
    const int y1 = std::clamp(static_cast<int>(std::ceil((exposed.bottom() + 1) * fy)), 0, source.height());
    if (x1 <= x0 || y1 <= y0) {
        Unpaintable = false;
        return;
    }
    const QImage piece = Piece(k, QRect(x0, y0, x1 - x0, y1 - y0)).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (piece.isNull())
        throw std::bad_alloc();
    Unpaintable = false;
    QPainter painter(this);
    painter.setClipRect(exposed);
    painter.drawImage(QRectF(x0 / fx, y0 / fy, (x1 - x0) / fx, (y1 - y0) / fy), piece);
}

} // namespace mapotvar
