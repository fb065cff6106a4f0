// The coder built with the bit-counting and bit-field instructions of
// processors since about 2013 (popcnt, lzcnt, bmi, bmi2); run only where
// the processor has them.
#include "output/Group4Encoder.h"

#include "output/Group4Coding.h"

namespace mapotvar {

std::string EncodeGroup4WithBitInstructions(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount,
                                            bool inverted)
{
    return CodeRows(rows, stride, rowBytes, rowCount, inverted);
}

} // namespace mapotvar
