/*
 * Chooses between two Group 4 encoders for rows of bits. The bit-instruction encoder is used on
 * x86-64 when the processor reports popcnt, lzcnt, bmi and bmi2; otherwise the portable CodeRows
 * path runs. The shorter overload is for rows that lie back to back.
 */
#include "render/Group4Encoder.h"

#include "render/Group4Coding.h"

namespace mapotvar {

std::string EncodeGroup4Portable(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted)
{
    return CodeRows(rows, stride, rowBytes, rowCount, inverted);
}

bool Group4BitInstructionsPresent()
{
#if defined(__x86_64__)
    // The function-local static is set once, on the first call, so the processor is asked only
    // once.
    static const bool present = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("lzcnt") &&
                                __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return present;
#else
    return false;
#endif
}

std::string EncodeGroup4(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted)
{
#if defined(__x86_64__)
    // The check runs only on x86-64; other targets always take the portable path.
    if (Group4BitInstructionsPresent())
        return EncodeGroup4WithBitInstructions(rows, stride, rowBytes, rowCount, inverted);
#endif
    return EncodeGroup4Portable(rows, stride, rowBytes, rowCount, inverted);
}

std::string EncodeGroup4(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount)
{
    // Rows packed back to back have a stride equal to their byte length, and inverted is passed as
    // false.
    return EncodeGroup4(rows, rowBytes, rowBytes, rowCount, false);
}

} // namespace mapotvar
