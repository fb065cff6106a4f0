/*
 * Chooses at run time between two builds of the same Group 4 row coder. The bit-instruction build
 * is used when the processor reports popcnt, lzcnt, bmi and bmi2, and the portable build
 * otherwise. The short EncodeGroup4 overload codes packed rows, not inverted, by passing rowBytes
 * as the stride.
 */
#include "output/Group4Encoder.h"

#include "output/Group4Coding.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace mapotvar {

std::string EncodeGroup4Portable(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted)
{
    return CodeRows(rows, stride, rowBytes, rowCount, inverted);
}

bool Group4BitInstructionsPresent()
{
#if defined(__x86_64__)
    // Asked of the processor itself: not every compiler's __builtin_cpu_supports knows lzcnt.
    static const bool present = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // CPUID leaf 1 reports popcnt and leaf 0x80000001 reports lzcnt, both in ECX. Leaf 7,
        // subleaf 0, reports bmi and bmi2 in EBX. A leaf the processor lacks counts as the feature
        // being absent.
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_POPCNT))
            return false;
        if (!__get_cpuid(0x80000001, &a, &b, &c, &d) || !(c & bit_LZCNT))
            return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_BMI) && (b & bit_BMI2);
    }();
    return present;
#else
    return false;
#endif
}

std::string EncodeGroup4(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted)
{
#if defined(__x86_64__)
    // The function-local static runs the probe once per process, and each later call only reads
    // the cached flag.
    if (Group4BitInstructionsPresent())
        return EncodeGroup4WithBitInstructions(rows, stride, rowBytes, rowCount, inverted);
#endif
    return EncodeGroup4Portable(rows, stride, rowBytes, rowCount, inverted);
}

std::string EncodeGroup4(const std::uint8_t* rows, std::size_t rowBytes, std::size_t rowCount)
{
    return EncodeGroup4(rows, rowBytes, rowBytes, rowCount, false);
}

} // namespace mapotvar
