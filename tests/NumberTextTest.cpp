/*
 * Checks the number helpers against tables of cases. RoundHalfEven and Truncate turn a long double
 * into an int64, sending ties to the even neighbour, and throw ENumberError when the value is out
 * of range or not a number. FixedText prints a double with a fixed count of decimals, using the
 * words Nan, +Inf and -Inf, and a padded exponent form for huge values. ReadRealText and
 * ReadInt32Text return an empty optional for text they reject. Each row is checked on its own, and
 * its input goes into the failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/Errors.h"
#include "geometry/FixedText.h"
#include "geometry/NumberReading.h"
#include "geometry/Rounding.h"

using namespace mapotvar;

namespace {

// Ties go to the even neighbour, so 0.5 gives 0, 1.5 gives 2, 2.5 gives 2 and -2.5 gives -2. The
// value 2.5000000001 lies above the tie and rounds up to 3, while Truncate cuts it to 2. The value
// -1e18 is exact in long double and passes through unchanged.
TEST(Rounding, HalvesGoToTheEvenNeighbour)
{
    const struct {
        long double value;
        std::int64_t rounded, truncated;
    } cases[] = {
        {0.5L, 0, 0},   {1.5L, 2, 1},   {2.5L, 2, 2},     {-2.5L, -2, -2}, {-0.5L, 0, 0},
        {2.9L, 3, 2},   {-2.9L, -3, -2}, {2.5000000001L, 3, 2}, {-1e18L, -1000000000000000000LL, -1000000000000000000LL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundHalfEven(c.value), c.rounded) << static_cast<double>(c.value);
        EXPECT_EQ(Truncate(c.value), c.truncated) << static_cast<double>(c.value);
    }
    // Low32 keeps the low 32 bits as a signed value: 0x1'0000'0005 drops its 2^32 part and gives
    // 5, while -1 keeps all its bits set and stays -1.
    EXPECT_EQ(Low32(0x1'0000'0005LL), 5);
    EXPECT_EQ(Low32(-1), -1);
}

TEST(Rounding, OutOfRangeThrows)
{
    // The value 1e19 lies past the int64 maximum of about 9.22e18, so conversion throws instead of
    // wrapping.
    EXPECT_THROW(RoundHalfEven(1e19L), ENumberError);
    EXPECT_THROW(RoundHalfEven(-1e19L), ENumberError);
    EXPECT_THROW(RoundHalfEven(std::nanl("")), ENumberError);
    EXPECT_THROW(Truncate(std::numeric_limits<long double>::infinity()), ENumberError);
    // -2^63 is exact in long double and is itself the int64 minimum, so the lower limit is
    // inclusive.
    EXPECT_EQ(RoundHalfEven(-9223372036854775808.0L), std::numeric_limits<std::int64_t>::min());
}

// Negative inputs keep their minus sign even when they print as zero. The value 2^120 switches to
// the exponent form, with a space standing for a plus sign, while a value just below it still
// prints in full with 18 significant digits.
TEST(FixedText, Table)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0, 3, "0.000"},
        {12.3456, 3, "12.346"},
        {-43.5, 3, "-43.500"},
        {-2.5, 3, "-2.500"},
        {-0.0, 3, "-0.000"},
        {-0.00001, 3, "-0.000"},
        {9.9996, 3, "10.000"},
        {999.9995, 3, "1000.000"}, // the double lies above the half
        {0.125, 2, "0.13"},
        {-0.125, 2, "-0.13"},
        {1.0005, 3, "1.000"},      // 1.000499999999999989... stays below the half at 17 decimals
        {0.0045, 3, "0.005"},      // 0.004499999999999999...96 reaches the half at 17 decimals
        {740549.931, 3, "740549.931"},
        {1045029.771, 2, "1045029.77"},
        {123456789012345678901.0, 3, "123456789012345684000.000"}, // 18 significant digits, then zeros
        {std::nan(""), 3, "Nan"},
        {inf, 3, "+Inf"},
        {-inf, 3, "-Inf"},
        {1e40, 3, " 1.0E+0040"},
        {-1e40, 3, "-1.0E+0040"},
        {1329227995784915872903807060280344576.0, 3, " 1.3E+0036"}, // 2^120
        {1329227995784915000000000000000000000.0, 3, "1329227995784914990000000000000000000.000"},
        {std::numeric_limits<double>::max(), 3, " 1.8E+0308"},
        {1e-300, 3, "0.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FixedText(c.value, c.decimals), c.text) << c.value;
}

TEST(FixedText, IntegerText)
{
    EXPECT_EQ(IntegerText(0), "0");
    EXPECT_EQ(IntegerText(-2147483648LL), "-2147483648");
    EXPECT_EQ(IntegerText(100), "100");
}

// Empty text reads as 0 and leading spaces are skipped, but a tab or a trailing space is rejected.
// A decimal comma, hex, inf and nan are refused. Overflow (1e400) fails, while underflow (1e-400)
// reads as 0.
TEST(NumberReading, Reals)
{
    const struct {
        const char* text;
        bool converts;
        double value;
    } cases[] = {
        {"", true, 0},          {"1E3", true, 1000},     {"  -3.25e2", true, -325}, {"+7", true, 7},
        {".5", true, 0.5},      {"5.", true, 5},         {"-0", true, -0.0},        {"1e-400", true, 0},
        {"12,5", false, 0},     {"1 ", false, 0},        {"\t1", false, 0},         {"1.2.3", false, 0},
        {"+", false, 0},        {".", false, 0},         {"1e", false, 0},          {"1e+", false, 0},
        {"abc", false, 0},      {"0x10", false, 0},      {"inf", false, 0},         {"nan", false, 0},
        {"1e400", false, 0},    {"-1e400", false, 0},    {"   ", false, 0},         {"1.3E+0036", true, 1.3e36},
    };
    for (const auto& c : cases) {
        const auto value = ReadRealText(c.text);
        // The value is compared only when both sides converted, so a row whose conversion fails
        // reports once rather than twice.
        EXPECT_EQ(value.has_value(), c.converts) << '"' << c.text << '"';
        if (value && c.converts) {
            EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
        }
    }
    // EXPECT_EQ treats -0.0 as equal to 0.0, so the sign of the zero read from "-0" is checked on
    // its own here.
    EXPECT_TRUE(std::signbit(*ReadRealText("-0")));
}

// Empty text reads as 0. The prefixes "$", "0x", "0X", "x" and "X" select hex, which must fit the
// signed 32-bit range too: $FFFFFFFF fails rather than wrapping to -1. A sign before "$" is
// refused.
TEST(NumberReading, Integers)
{
    const struct {
        const char* text;
        bool converts;
        std::int32_t value;
    } cases[] = {
        {"", true, 0},           {"100", true, 100},      {"  -5", true, -5},          {"+12", true, 12},
        {"$64", true, 100},      {"0x1F", true, 31},      {"0X1f", true, 31},          {"x10", true, 16},
        {"X7fffffff", true, 2147483647},                  {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483648LL},             {"2147483648", false, 0},    {"-2147483649", false, 0},
        {"$FFFFFFFF", false, 0}, {"-$5", false, 0},       {"$", false, 0},             {"0x", false, 0},
        {"1.0", false, 0},       {"12 ", false, 0},       {"1e3", false, 0},           {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        const auto value = ReadInt32Text(c.text);
        EXPECT_EQ(value.has_value(), c.converts) << '"' << c.text << '"';
        if (value && c.converts) {
            EXPECT_EQ(*value, c.value) << '"' << c.text << '"';
        }
    }
}

} // namespace
