#include "output/HalvedBitmap.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/HalvedBits.h"

namespace mapotvar {

TOutputBitmap HalvedAnyBlack(const TOutputBitmap& bitmap)
{
    TOutputBitmap half((bitmap.Width + 1) / 2, (bitmap.Height + 1) / 2);
    const std::size_t sourceBytes = (static_cast<std::size_t>(bitmap.Width) + 7) / 8;
    const std::size_t halfBytes = (static_cast<std::size_t>(half.Width) + 7) / 8;
    const auto halveRows = [&](std::int32_t from, std::int32_t to) {
        std::vector<std::uint8_t> both(sourceBytes + 1, 0);
        for (std::int32_t y = from; y < to; ++y) {
            // The two source rows OR-ed together; a missing second row (odd height) adds nothing.
            const std::uint8_t* upper = bitmap.Bits.data() + static_cast<std::size_t>(2 * y) * bitmap.Stride;
            std::memcpy(both.data(), upper, sourceBytes);
            if (2 * y + 1 < bitmap.Height) {
                const std::uint8_t* lower = upper + bitmap.Stride;
                for (std::size_t i = 0; i < sourceBytes; ++i)
                    both[i] |= lower[i];
            }
            // Source bytes 2i and 2i + 1 give halved byte i; bits past the width are 0.
            std::uint8_t* out = half.Bits.data() + static_cast<std::size_t>(y) * half.Stride;
            for (std::size_t i = 0; i < halfBytes; ++i)
                out[i] = HalvedBits(both[2 * i], both[2 * i + 1]);
        }
    };
    // Bands of rows on every core; a small bitmap is not worth a thread.
    const auto cores = static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const std::int32_t bands = std::clamp<std::int32_t>(half.Height / 256, 1, cores);
    std::vector<std::thread> helpers;
    std::int32_t done = 0; // rows below this are left to the helpers
    for (std::int32_t band = 1; band < bands; ++band) {
        const std::int32_t to = static_cast<std::int32_t>(std::int64_t(half.Height) * band / bands);
        try {
            helpers.emplace_back(halveRows, done, to);
        } catch (const std::system_error&) {
            break; // no more threads to be had: this one does the rest
        }
        done = to;
    }
    halveRows(done, half.Height);
    for (std::thread& helper : helpers)
        helper.join();
    return half;
}

} // namespace mapotvar
