#pragma once

#include <array>
#include <cstdint>

namespace mapotvar {

// Two bytes of 1-bit pixels (most significant bit first) halved into one:
// a pixel of the result is set when either of the two it stands for is.
// Both halving of 1-bit pictures, the output's overviews and the preview's
// reduced views, go through it.
inline std::uint8_t HalvedBits(std::uint8_t left, std::uint8_t right)
{
    // Bit pairs of a byte ORed into a nibble.
    static constexpr std::array<std::uint8_t, 256> pairsOred = [] {
        std::array<std::uint8_t, 256> table{};
        for (int byte = 0; byte < 256; ++byte) {
            int nibble = 0;
            for (int pair = 0; pair < 4; ++pair)
                if ((byte >> (6 - 2 * pair)) & 3)
                    nibble |= 8 >> pair;
            table[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(nibble);
        }
        return table;
    }();
    return static_cast<std::uint8_t>(pairsOred[left] << 4 | pairsOred[right]);
}

} // namespace mapotvar
