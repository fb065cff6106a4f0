#pragma once

#include <QColor>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
#include <uemf.h>
}

#include "picture/PictureDecoders.h"

namespace mapotvar::metafile {

[[noreturn]] inline void Fail(const std::string& reason) { throw EPictureError(reason); }

constexpr double OutputDpi = 96;
constexpr double MmPerInch = 25.4;

// The canvas is drawn in full colour (4 bytes a pixel) and paid for by the
// file's bytes as a raster picture is.
void CheckMetafileSize(double width, double height, std::size_t fileBytes);

// Little-endian fields of a record whose size has already been checked.
struct TRecord {
    std::string_view Bytes;

    template <typename T> T Get(std::size_t at) const
    {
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
        if (at > Bytes.size() || size > Bytes.size() - at)
            Fail("data záznamu metasouboru leží mimo záznam");
        return Bytes.substr(at, size);
    }
};

} // namespace mapotvar::metafile
