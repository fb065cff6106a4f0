/*
 * Turns a double into fixed-point text by rounding on decimal digits, not on the binary value.
 * snprintf supplies correctly rounded digits. FixedText then pads them, rounds at the cut by
 * carrying through nines, strips leading zeros and puts the sign back. NaN, infinities and
 * magnitudes from TwoTo120 up are handled before any digits are split.
 */
#include "geometry/FixedText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mapotvar {

namespace {

constexpr double TwoTo120 = 1329227995784915872903807060280344576.0;

std::string ExponentForm(double magnitude, bool negative)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1e", magnitude); // "d.de+XX", correctly rounded
    // In "d.de+XX" the exponent's sign sits at index 4, so atoi reads "+36" as 36 or "-05" as -5.
    const int exponent = std::atoi(buffer + 4);
    char result[32];
    // A blank stands in for a plus sign, and the exponent is padded to four digits, so 1.3e+36
    // becomes " 1.3E+0036".
    std::snprintf(result, sizeof result, "%c%c.%cE%c%04d", negative ? '-' : ' ', buffer[0], buffer[2],
                  exponent < 0 ? '-' : '+', std::abs(exponent));
    return result;
}

// The magnitude's digits split at the decimal point, before the cut.
void SignificantDigits(double magnitude, std::string& integerDigits, std::string& fractionDigits)
{
    char buffer[400];
    if (magnitude < 10) {
        std::snprintf(buffer, sizeof buffer, "%.17f", magnitude);
        const std::string text = buffer;
        const auto point = text.find('.');
        integerDigits = text.substr(0, point);
        fractionDigits = text.substr(point + 1);
        return;
    }
    std::snprintf(buffer, sizeof buffer, "%.17e", magnitude); // 18 significant digits
    const std::string text = buffer;
    const auto e = text.find('e');
    // The point is dropped and the exponent says how many leading digits are whole. 12345.6 prints
    // as "1.23456000000000000e+04", so integerCount is 5, giving "12345" and "6000…".
    const std::string mantissa = text.substr(0, 1) + text.substr(2, e - 2);
    const int integerCount = std::atoi(text.c_str() + e + 1) + 1;
    // When the exponent reaches past the 18 printed digits, the whole part is padded with zeros
    // and there is no fraction.
    if (integerCount >= static_cast<int>(mantissa.size())) {
        integerDigits = mantissa + std::string(integerCount - mantissa.size(), '0');
        fractionDigits.clear();
    } else {
        integerDigits = mantissa.substr(0, integerCount);
        fractionDigits = mantissa.substr(integerCount);
    }
}

} // namespace

std::string FixedText(double value, int decimals)
{
    if (std::isnan(value))
        return "Nan";
    const bool negative = std::signbit(value);
    if (std::isinf(value))
        return negative ? "-Inf" : "+Inf";
    const double magnitude = std::fabs(value);
    if (magnitude >= TwoTo120)
        return ExponentForm(magnitude, negative);

    std::string integerDigits, fractionDigits;
    SignificantDigits(magnitude, integerDigits, fractionDigits);
    // Pads so that a digit always exists just past the last kept decimal, for the rounding test.
    if (fractionDigits.size() < static_cast<std::size_t>(decimals) + 1)
        fractionDigits.resize(decimals + 1, '0');
    // Rounding the magnitude before the sign is attached makes halves go away from zero. With
    // decimals 3, "1" and "2345" round up to "1.235". With "9" and "9996", every digit carries to
    // give "10000", printed as "10.000".
    const bool roundUp = fractionDigits[decimals] >= '5';
    std::string digits = integerDigits + fractionDigits.substr(0, decimals);
    if (roundUp) {
        int k = static_cast<int>(digits.size()) - 1;
        for (; k >= 0 && digits[k] == '9'; --k)
            digits[k] = '0';
        if (k >= 0)
            ++digits[k];
        else
            digits.insert(digits.begin(), '1');
    }
    std::string whole = digits.substr(0, digits.size() - decimals);
    const auto firstNonZero = whole.find_first_not_of('0');
    // A magnitude below 1 keeps a single "0" before the point.
    whole = firstNonZero == std::string::npos ? "0" : whole.substr(firstNonZero);

    // Uses the sign bit rather than value < 0, so -0.0 and tiny negatives that round to zero still
    // print "-0.000".
    std::string result = negative ? "-" : "";
    result += whole;
    if (decimals > 0)
        result += "." + digits.substr(digits.size() - decimals);
    return result;
}

std::string IntegerText(std::int64_t value) { return std::to_string(value); }

} // namespace mapotvar
