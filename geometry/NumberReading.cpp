/*
 * Parses reals and 32-bit integers by checking the grammar by hand first. Only text already known
 * to be well-formed reaches the library converter. ReadRealText validates the whole string and
 * passes it to strtod_l under a "C" locale. ReadInt32Text gathers digits itself in 64 bits. Both
 * set the fault to NotANumber on entry, so every early nullopt carries that reason; only the range
 * checks change it to OutOfRange.
 */
#include "geometry/NumberReading.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace mapotvar {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string_view SkipBlanks(std::string_view text)
{
    std::size_t k = 0;
    // Only code 32 counts as a blank; a tab makes the text fail.
    while (k < text.size() && text[k] == ' ')
        ++k;
    return text.substr(k);
}

// The window program switches LC_NUMERIC to the user's locale, where the
// decimal separator may be a comma; the files always use the point.
locale_t CLocale()
{
    // Created once, on the first call, and then shared by every later read.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

} // namespace

std::optional<double> ReadRealText(std::string_view text, TNumberFault* fault)
{
    if (fault)
        *fault = TNumberFault::NotANumber;
    // Only a truly empty text gives 0. "   " skips to an empty body, finds no digits and gives
    // nullopt.
    if (text.empty())
        return 0.0;
    const std::string_view body = SkipBlanks(text);
    std::size_t k = 0;
    if (k < body.size() && (body[k] == '+' || body[k] == '-'))
        ++k;
    std::size_t mantissaDigits = 0;
    while (k < body.size() && IsDigit(body[k]))
        ++k, ++mantissaDigits;
    if (k < body.size() && body[k] == '.') {
        ++k;
        while (k < body.size() && IsDigit(body[k]))
            ++k, ++mantissaDigits;
    }
    // Rejects "+", "." and "-." which have no digit in the mantissa.
    if (mantissaDigits == 0)
        return std::nullopt;
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-'))
            ++k;
        std::size_t exponentDigits = 0;
        while (k < body.size() && IsDigit(body[k]))
            ++k, ++exponentDigits;
        if (exponentDigits == 0)
            return std::nullopt;
    }
    // Anything left over, including trailing blanks, rejects the text.
    if (k != body.size())
        return std::nullopt;

    const std::string validated(body);
    errno = 0;
    const double value = strtod_l(validated.c_str(), nullptr, CLocale());
    // The grammar above admits no "inf" spelling, so an infinity here can only come from overflow,
    // such as "1e999".
    if (std::isinf(value)) {
        if (fault)
            *fault = TNumberFault::OutOfRange;
        return std::nullopt;
    }
    return value; // an underflow gives 0 or a subnormal, which is harmless
}

std::optional<std::int32_t> ReadInt32Text(std::string_view text, TNumberFault* fault)
{
    if (fault)
        *fault = TNumberFault::NotANumber;
    if (text.empty())
        return 0;
    std::string_view body = SkipBlanks(text);
    int base = 10;
    bool negative = false;
    // A hex prefix allows no sign, and a sign rules out hex. "-0x10" fails on its 'x'.
    if (body.starts_with("0x") || body.starts_with("0X")) {
        base = 16;
        body.remove_prefix(2);
    } else if (body.starts_with('$') || body.starts_with('x') || body.starts_with('X')) {
        base = 16;
        body.remove_prefix(1);
    } else if (body.starts_with('+') || body.starts_with('-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (body.empty())
        return std::nullopt;
    std::int64_t magnitude = 0;
    bool tooLarge = false;
    for (char c : body) {
        const int digit = base == 16 ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (digit < 0)
            return std::nullopt;
        if (!tooLarge)
            magnitude = magnitude * base + digit;
        // Accumulation stops once past 2147483648, so the 64-bit magnitude cannot overflow,
        // however many digits follow.
        tooLarge = tooLarge || magnitude > 2147483648LL; // further digits are still checked
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // 2147483648 fits only when negated. "-2147483648" is read, while "2147483648" and hex
    // "80000000" are OutOfRange.
    if (tooLarge || value < -2147483648LL || value > 2147483647LL) {
        if (fault)
            *fault = TNumberFault::OutOfRange;
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

} // namespace mapotvar
