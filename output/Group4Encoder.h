#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mapotvar {

// CCITT Group 4 (T.6) coding of a 1-bit picture whose rows are rowBytes
// bytes, most significant bit first, a 0 bit coded as the fax "white" that
// each row starts with: the codes, the end-of-block mark, zero bits to the
// byte. The same bytes libtiff's own encoder writes for such a tile, found
// from the rows' colour changes a machine word at a time instead of pixel
// runs a byte at a time, which makes it several times faster on drawings.
std::string EncodeGroup4(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount);

// The same for rows stride bytes apart inside a larger picture, its bits
// taken inverted when inverted is set (a 1 bit coded as white), so that a
// tile is coded where it lies without being copied out first.
std::string EncodeGroup4(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted);

// The coder's two builds, the same bytes from either. EncodeGroup4 takes the
// second wherever the processor has the instructions it was built for (a
// fifth fewer instructions on a drawing); the tests run both.
std::string EncodeGroup4Portable(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted);
bool Group4BitInstructionsPresent();
std::string EncodeGroup4WithBitInstructions(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount,
                                            bool inverted);

} // namespace mapotvar
