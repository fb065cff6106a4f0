#pragma once

// 1-bit canvases for the cross finder's tests: strokes drawn exactly (a pixel
// is black when its centre lies within half the stroke's width of the
// segment), so a stroke's true sub-pixel position is known.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "crosses/BlackView.h"
#include "geometry/Geom.h"

namespace mapotvar::testing {

struct TCanvas {
    std::int64_t Width, Height;
    std::size_t Stride;
    std::vector<std::uint8_t> Bits;

    TCanvas(std::int64_t width, std::int64_t height)
        : Width(width), Height(height), Stride(static_cast<std::size_t>((width + 31) / 32 * 4)),
          Bits(Stride * static_cast<std::size_t>(height), 0)
    {
    }
    TBlackView View() const { return {Bits.data(), Stride, Width, Height}; }
    void Set(std::int64_t x, std::int64_t y)
    {
        if (x >= 0 && y >= 0 && x < Width && y < Height)
            Bits[static_cast<std::size_t>(y) * Stride + static_cast<std::size_t>(x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    void Stroke(TRealPoint a, TRealPoint b, double width)
    {
        const double h = width / 2;
        const double dx = b.X - a.X, dy = b.Y - a.Y, length2 = dx * dx + dy * dy;
        const auto x0 = static_cast<std::int64_t>(std::floor(std::min(a.X, b.X) - h)), x1 = static_cast<std::int64_t>(std::ceil(std::max(a.X, b.X) + h));
        const auto y0 = static_cast<std::int64_t>(std::floor(std::min(a.Y, b.Y) - h)), y1 = static_cast<std::int64_t>(std::ceil(std::max(a.Y, b.Y) + h));
        for (std::int64_t y = y0; y <= y1; ++y)
            for (std::int64_t x = x0; x <= x1; ++x) {
                const double t = std::clamp(((double(x) - a.X) * dx + (double(y) - a.Y) * dy) / length2, 0.0, 1.0);
                if (std::hypot(double(x) - (a.X + t * dx), double(y) - (a.Y + t * dy)) <= h)
                    Set(x, y);
            }
    }
    // A cross centred on c, its arms turned by degrees, each half-arm arm pixels long.
    void Cross(TRealPoint c, double arm, double width, double degrees)
    {
        const double r = degrees * 3.14159265358979323846 / 180;
        const TRealPoint u{std::cos(r) * arm, std::sin(r) * arm}, v{-std::sin(r) * arm, std::cos(r) * arm};
        Stroke({c.X - u.X, c.Y - u.Y}, {c.X + u.X, c.Y + u.Y}, width);
        Stroke({c.X - v.X, c.Y - v.Y}, {c.X + v.X, c.Y + v.Y}, width);
    }
    void Fill(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
    {
        for (std::int64_t y = y0; y < y1; ++y)
            for (std::int64_t x = x0; x < x1; ++x)
                Set(x, y);
    }
};

} // namespace mapotvar::testing
