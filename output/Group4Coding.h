#pragma once

// The Group 4 coder itself, included by the file of each build of it (see
// Group4Encoder.h); its names are local to each such file, so that every
// build keeps the code its own compiler options made.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mapotvar {

namespace {

struct TCode {
    std::uint16_t Bits = 0;
    std::uint8_t Length = 0;
};

constexpr TCode Code(const char* text)
{
    TCode code;
    for (; *text; ++text, ++code.Length)
        code.Bits = static_cast<std::uint16_t>(code.Bits << 1 | (*text == '1'));
    return code;
}

// Run lengths 0..63 (terminating codes) of ITU-T T.4, white and black.
constexpr std::array<TCode, 64> WhiteTerminating = {
    Code("00110101"), Code("000111"),   Code("0111"),     Code("1000"),     Code("1011"),     Code("1100"),
    Code("1110"),     Code("1111"),     Code("10011"),    Code("10100"),    Code("00111"),    Code("01000"),
    Code("001000"),   Code("000011"),   Code("110100"),   Code("110101"),   Code("101010"),   Code("101011"),
    Code("0100111"),  Code("0001100"),  Code("0001000"),  Code("0010111"),  Code("0000011"),  Code("0000100"),
    Code("0101000"),  Code("0101011"),  Code("0010011"),  Code("0100100"),  Code("0011000"),  Code("00000010"),
    Code("00000011"), Code("00011010"), Code("00011011"), Code("00010010"), Code("00010011"), Code("00010100"),
    Code("00010101"), Code("00010110"), Code("00010111"), Code("00101000"), Code("00101001"), Code("00101010"),
    Code("00101011"), Code("00101100"), Code("00101101"), Code("00000100"), Code("00000101"), Code("00001010"),
    Code("00001011"), Code("01010010"), Code("01010011"), Code("01010100"), Code("01010101"), Code("00100100"),
    Code("00100101"), Code("01011000"), Code("01011001"), Code("01011010"), Code("01011011"), Code("01001010"),
    Code("01001011"), Code("00110010"), Code("00110011"), Code("00110100"),
};

constexpr std::array<TCode, 64> BlackTerminating = {
    Code("0000110111"),   Code("010"),          Code("11"),           Code("10"),
    Code("011"),          Code("0011"),         Code("0010"),         Code("00011"),
    Code("000101"),       Code("000100"),       Code("0000100"),      Code("0000101"),
    Code("0000111"),      Code("00000100"),     Code("00000111"),     Code("000011000"),
    Code("0000010111"),   Code("0000011000"),   Code("0000001000"),   Code("00001100111"),
    Code("00001101000"),  Code("00001101100"),  Code("00000110111"),  Code("00000101000"),
    Code("00000010111"),  Code("00000011000"),  Code("000011001010"), Code("000011001011"),
    Code("000011001100"), Code("000011001101"), Code("000001101000"), Code("000001101001"),
    Code("000001101010"), Code("000001101011"), Code("000011010010"), Code("000011010011"),
    Code("000011010100"), Code("000011010101"), Code("000011010110"), Code("000011010111"),
    Code("000001101100"), Code("000001101101"), Code("000011011010"), Code("000011011011"),
    Code("000001010100"), Code("000001010101"), Code("000001010110"), Code("000001010111"),
    Code("000001100100"), Code("000001100101"), Code("000001010010"), Code("000001010011"),
    Code("000000100100"), Code("000000110111"), Code("000000111000"), Code("000000100111"),
    Code("000000101000"), Code("000001011000"), Code("000001011001"), Code("000000101011"),
    Code("000000101100"), Code("000001011010"), Code("000001100110"), Code("000001100111"),
};

// Make-up codes for 64, 128, ... 2560 (index k for 64 k; 0 unused); from
// 1792 on both colours share them.
constexpr std::array<TCode, 41> WhiteMakeUp = {
    TCode{},           Code("11011"),     Code("10010"),     Code("010111"),    Code("0110111"),
    Code("00110110"),  Code("00110111"),  Code("01100100"),  Code("01100101"),  Code("01101000"),
    Code("01100111"),  Code("011001100"), Code("011001101"), Code("011010010"), Code("011010011"),
    Code("011010100"), Code("011010101"), Code("011010110"), Code("011010111"), Code("011011000"),
    Code("011011001"), Code("011011010"), Code("011011011"), Code("010011000"), Code("010011001"),
    Code("010011010"), Code("011000"),    Code("010011011"), Code("00000001000"), Code("00000001100"),
    Code("00000001101"), Code("000000010010"), Code("000000010011"), Code("000000010100"), Code("000000010101"),
    Code("000000010110"), Code("000000010111"), Code("000000011100"), Code("000000011101"), Code("000000011110"),
    Code("000000011111"),
};

constexpr std::array<TCode, 41> BlackMakeUp = {
    TCode{},               Code("0000001111"),    Code("000011001000"),  Code("000011001001"),
    Code("000001011011"),  Code("000000110011"),  Code("000000110100"),  Code("000000110101"),
    Code("0000001101100"), Code("0000001101101"), Code("0000001001010"), Code("0000001001011"),
    Code("0000001001100"), Code("0000001001101"), Code("0000001110010"), Code("0000001110011"),
    Code("0000001110100"), Code("0000001110101"), Code("0000001110110"), Code("0000001110111"),
    Code("0000001010010"), Code("0000001010011"), Code("0000001010100"), Code("0000001010101"),
    Code("0000001011010"), Code("0000001011011"), Code("0000001100100"), Code("0000001100101"),
    Code("00000001000"),   Code("00000001100"),   Code("00000001101"),   Code("000000010010"),
    Code("000000010011"),  Code("000000010100"),  Code("000000010101"),  Code("000000010110"),
    Code("000000010111"),  Code("000000011100"),  Code("000000011101"),  Code("000000011110"),
    Code("000000011111"),
};

// A run shorter than 576 as one code of at most 25 bits: the make-up code
// (if any) followed by the terminating one.
struct TRunCode {
    std::uint32_t Bits = 0;
    std::uint8_t Length = 0;
};
constexpr std::size_t ShortRuns = 576;

constexpr std::array<TRunCode, ShortRuns> RunCodes(const std::array<TCode, 64>& terminating, const std::array<TCode, 41>& makeUp)
{
    std::array<TRunCode, ShortRuns> codes{};
    for (std::size_t run = 0; run < ShortRuns; ++run) {
        const TCode head = run >= 64 ? makeUp[run / 64] : TCode{};
        const TCode tail = terminating[run % 64];
        codes[run].Bits = static_cast<std::uint32_t>(head.Bits) << tail.Length | tail.Bits;
        codes[run].Length = static_cast<std::uint8_t>(head.Length + tail.Length);
    }
    return codes;
}

constexpr std::array<TRunCode, ShortRuns> WhiteRuns = RunCodes(WhiteTerminating, WhiteMakeUp);
constexpr std::array<TRunCode, ShortRuns> BlackRuns = RunCodes(BlackTerminating, BlackMakeUp);

constexpr TCode Pass = Code("0001");
constexpr TCode Horizontal = Code("001");
// Vertical codes by b1 - a1 + 3: a1 three to the right of b1 first.
constexpr std::array<TCode, 7> Vertical = {Code("0000011"), Code("000011"), Code("011"),    Code("1"),
                                           Code("010"),     Code("000010"), Code("0000010")};
constexpr TCode EndOfLine = Code("000000000001");

// Codes packed most significant bit first. Passed by value through a row,
// so that its state stays in registers: stores through the byte pointer
// could otherwise touch it, as far as the compiler knows.
struct TBits {
    std::uint64_t Pending = 0; // the low Count bits are still to be stored
    int Count = 0;
    char* At = nullptr; // where the next four bytes go; room is made per row

    // At most 32 bits at once: fewer than 32 are ever pending.
    [[gnu::always_inline]] void Put(std::uint32_t bits, int length)
    {
        Pending = Pending << length | bits;
        Count += length;
        if (Count >= 32) {
            Count -= 32;
            const auto word = static_cast<std::uint32_t>(Pending >> Count);
            const std::array<char, 4> bytes = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                                               static_cast<char>(word >> 8), static_cast<char>(word)};
            std::memcpy(At, bytes.data(), 4);
            At += 4;
        }
    }
    [[gnu::always_inline]] void Put(TCode code) { Put(code.Bits, code.Length); }

    // A run of one colour: make-up codes and a terminating code.
    [[gnu::always_inline]] void PutRun(std::uint32_t run, const std::array<TRunCode, ShortRuns>& runs,
                                       const std::array<TCode, 64>& terminating, const std::array<TCode, 41>& makeUp)
    {
        if (run < ShortRuns) {
            Put(runs[run].Bits, runs[run].Length);
            return;
        }
        while (run >= 2624) {
            Put(makeUp[40]);
            run -= 2560;
        }
        if (run >= 64) {
            Put(makeUp[run / 64]);
            run %= 64;
        }
        Put(terminating[run]);
    }
};

// The most a row of the given width can take: a coding step moves a0 on by
// at least one pixel and stores at most 3 + 2 x 25 bits, unless its runs
// are longer than 575 pixels, when it moves on by more than it stores.
std::size_t RowBytesAtMost(std::uint32_t width) { return 8 * (static_cast<std::size_t>(width) + 2); }

// Positions where a row's colour changes, the row taken to start after a 0
// pixel, followed by three copies of the width for the coder to run into.
// Returns how many changes there are.
std::size_t FindChanges(const std::uint8_t* row, std::size_t rowBytes, std::uint32_t width, std::uint64_t inversion,
                        std::uint32_t* changes)
{
    std::size_t count = 0;
    std::uint64_t previous = 0; // the last pixel of the word before
    for (std::size_t byte = 0; byte < rowBytes; byte += 8) {
        std::uint64_t pixels = 0;
        if (rowBytes - byte >= 8) {
            std::memcpy(&pixels, row + byte, 8);
            if constexpr (std::endian::native == std::endian::little)
                pixels = __builtin_bswap64(pixels);
            pixels ^= inversion;
        } else { // the padding past the row stays 0
            for (std::size_t k = 0; byte + k < rowBytes; ++k)
                pixels |= static_cast<std::uint64_t>(row[byte + k] ^ (inversion & 0xFF)) << (56 - 8 * k);
        }
        std::uint64_t flips = pixels ^ (pixels >> 1 | previous << 63);
        previous = pixels & 1;
        // Four places written whatever the count, so that the usual word
        // (a few changes) costs no mispredicted loop exit. With a popcount
        // instruction the count is had at once, not a place at a time.
        const auto base = static_cast<std::uint32_t>(byte * 8);
        std::uint32_t* out = changes + count;
#if defined(__POPCNT__)
        count += static_cast<std::size_t>(std::popcount(flips));
        constexpr bool counted = true;
#else
        constexpr bool counted = false;
#endif
        for (int k = 0; k < 4; ++k) {
            const int offset = __builtin_clzll(flips | 1);
            out[k] = base + static_cast<std::uint32_t>(offset);
            if constexpr (!counted)
                count += flips != 0;
            flips &= ~(std::uint64_t(1) << 63 >> offset);
        }
        for (std::size_t k = 4; flips != 0; ++k) {
            const int offset = __builtin_clzll(flips);
            out[k] = base + static_cast<std::uint32_t>(offset);
            if constexpr (!counted)
                ++count;
            flips &= ~(std::uint64_t(1) << 63 >> offset);
        }
    }
    // Zero padding past a short last word may add a change at the width.
    while (count > 0 && changes[count - 1] >= width)
        --count;
    std::fill_n(changes + count, 3, width);
    return count;
}

// One row against the row above it, both as change lists. The colour at a0
// is the parity of the index of a1 in the row's changes (even: white); the
// first b1 of the reference row has the same parity.
TBits EncodeRow(const std::uint32_t* row, const std::uint32_t* reference, std::uint32_t width, TBits out)
{
    std::uint32_t a0 = 0;
    std::size_t i = 0, j = 0;
    // b1 is reference[j]: the first change right of a0 to the colour a1
    // changes to. Every change three places before it lies at or left of a0.
    for (;;) {
        const std::uint32_t a1 = row[i], b1 = reference[j], b2 = reference[j + 1];
        if (b2 < a1) {
            out.Put(Pass);
            a0 = b2;
            j += 2;
            continue;
        }
        const std::int64_t d = static_cast<std::int64_t>(b1) - a1;
        if (d >= -3 && d <= 3) {
            out.Put(Vertical[static_cast<std::size_t>(d + 3)]);
            a0 = a1;
            if (a0 >= width)
                return out;
            ++i;
            ++j;
            if (j >= 2 && reference[j - 2] > a0)
                j -= 2;
        } else {
            const std::uint32_t a2 = row[i + 1];
            out.Put(Horizontal);
            if (i % 2 == 0) {
                out.PutRun(a1 - a0, WhiteRuns, WhiteTerminating, WhiteMakeUp);
                out.PutRun(a2 - a1, BlackRuns, BlackTerminating, BlackMakeUp);
            } else {
                out.PutRun(a1 - a0, BlackRuns, BlackTerminating, BlackMakeUp);
                out.PutRun(a2 - a1, WhiteRuns, WhiteTerminating, WhiteMakeUp);
            }
            a0 = a2;
            if (a0 >= width)
                return out;
            i += 2;
        }
        while (reference[j] <= a0)
            j += 2;
    }
}

std::string CodeRows(const std::uint8_t* rows, std::size_t stride, std::size_t rowBytes, std::size_t rowCount, bool inverted)
{
    const std::uint64_t inversion = inverted ? ~std::uint64_t(0) : 0;
    const auto width = static_cast<std::uint32_t>(rowBytes * 8);
    // Room for the three ends and for four places written past the last change.
    std::vector<std::uint32_t> current(width + 8), reference(width + 8, width);
    std::string coded(std::max<std::size_t>(rowBytes * rowCount / 8, 64), '\0');
    std::size_t size = 0;
    TBits out;
    for (std::size_t y = 0; y < rowCount; ++y) {
        if (coded.size() - size < RowBytesAtMost(width))
            coded.resize(std::max(2 * coded.size(), size + RowBytesAtMost(width)));
        FindChanges(rows + y * stride, rowBytes, width, inversion, current.data());
        out.At = coded.data() + size;
        out = EncodeRow(current.data(), reference.data(), width, out);
        size = static_cast<std::size_t>(out.At - coded.data());
        current.swap(reference);
    }
    // The end-of-block mark, and the last byte filled with zero bits.
    if (coded.size() - size < 16)
        coded.resize(size + 16);
    out.At = coded.data() + size;
    out.Put(EndOfLine);
    out.Put(EndOfLine);
    size = static_cast<std::size_t>(out.At - coded.data());
    for (; out.Count >= 8; out.Count -= 8)
        coded[size++] = static_cast<char>(out.Pending >> (out.Count - 8));
    if (out.Count > 0)
        coded[size++] = static_cast<char>(out.Pending << (8 - out.Count));
    coded.resize(size);
    return coded;
}

} // namespace

} // namespace mapotvar
