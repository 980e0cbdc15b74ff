// Tests of the bounded formatter: directives and their interplay, the
// storing rule at the buffer's end, UTF-16 arguments, and a comparison
// with the C library for the integer conversions where both agree.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formatted_output.h"

namespace {

// A result that reaches this size counts as a failure in format, because the output would have
// been cut.
constexpr uint32_t ROOMY = 512;
// Differs from 0, so a missing terminator shows as well as a stray store.
constexpr char SENTINEL = '\x5a';

// Formats into a large buffer; returns the output including any 0 bytes
// that %c stored. Checks the result against the terminator's place.
std::string format(const char* format_text, ...) {
    char buffer[ROOMY];
    std::memset(buffer, SENTINEL, sizeof buffer);
    va_list arguments;
    va_start(arguments, format_text);
    const int32_t length = format_to_buffer(buffer, sizeof buffer, format_text, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0);
    EXPECT_LT(length, static_cast<int32_t>(ROOMY));
    // The expectations above do not stop the function, and the fatal ASSERT macros cannot be used
    // in one that returns a value. Leaving here keeps the index below inside the buffer.
    if (length < 0 || length >= static_cast<int32_t>(ROOMY)) {
        return "<overflow>";
    }
    EXPECT_EQ(buffer[length], '\0') << "terminator after the output";
    // The length is passed explicitly because construction from the pointer alone would stop at
    // the first 0 byte.
    return std::string(buffer, static_cast<size_t>(length));
}

// length is the formatter's result, which counts the whole output and so can exceed what stored
// holds.
struct cut_result {
    int32_t length;
    std::string stored;  // the size bytes of the buffer
};

// Formats into a buffer of `size` bytes inside a larger one filled with a
// sentinel, and checks that nothing past `size` was touched.
cut_result format_cut(uint32_t size, const char* format_text, ...) {
    // The 16 extra bytes catch stores just past the end. With size 0 they are the whole area, so a
    // store to the first byte is caught too.
    std::vector<char> area(size + 16, SENTINEL);
    va_list arguments;
    va_start(arguments, format_text);
    const int32_t length = format_to_buffer(area.data(), size, format_text, arguments);
    va_end(arguments);
    for (size_t i = size; i < area.size(); ++i) {
        EXPECT_EQ(area[i], SENTINEL) << "byte " << i << " stored past size " << size;
    }
    return cut_result{length, std::string(area.data(), size)};
}

// The values are ints because a list of plain chars would reject 0xc3 as a narrowing conversion
// where char is signed.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) {
        text.push_back(static_cast<char>(value));
    }
    return text;
}

// ----- Integers -------------------------------------------------------------

struct int_case {
    // value carries the raw 32 bits for signed and unsigned conversions alike, so -1 stands for
    // 4294967295 under "%u".
    const char* format;
    int32_t value;
    const char* expected;
};

TEST(FormatToBuffer, IntegerDirectives) {
    // Two rows traced: "%.0hhu" of 300 keeps the low byte, 300 - 256 = 44. "%08.3d" of -3 first
    // makes three digits, 003, then adds the sign, and the remaining four places are filled with
    // spaces because a precision turns the 0 flag off. In "%#.3o" of 8 the precision already gives
    // 010, so # adds no further zero.
    const int_case cases[] = {
        // values and extremes
        {"%d", 0, "0"},
        {"%d", INT32_MIN, "-2147483648"},
        {"%i", INT32_MAX, "2147483647"},
        {"%ld", INT32_MIN, "-2147483648"},
        {"%u", -1, "4294967295"},
        {"%lu", -1, "4294967295"},
        {"%o", -1, "37777777777"},
        {"%x", -1, "ffffffff"},
        {"%X", 0xabcdef, "ABCDEF"},
        {"%lx", static_cast<int32_t>(0xdeadbeef), "deadbeef"},
        // hh and h take the low bits, sign- or zero-extended
        {"%hhd", 255, "-1"},
        {"%hhd", 128, "-128"},
        {"%hhd", 0x17f, "127"},
        {"%hd", 65535, "-1"},
        {"%hd", 0x18000, "-32768"},
        {"%hhu", 511, "255"},
        {"%hu", 65536, "0"},
        {"%hx", -1, "ffff"},
        {"%hho", 0x1ff, "377"},
        {"%.0hhu", 0, ""},
        {"%.0hhu", 300, "44"},
        // precision 0 and the value 0
        {"%.0d", 0, ""},
        {"%.d", 0, ""},
        {"%5.x", 0, "     "},
        {"%.3x", 0xa, "00a"},
        {"%3u", 7, "  7"},
        // width, alignment, zero padding
        {"%5d", 42, "   42"},
        {"%-5d|", 42, "42   |"},
        {"%--5d|", 42, "42   |"},
        {"%00005d", 42, "00042"},
        {"%08x", 0xbeef, "0000beef"},
        {"%0-8x|", 0xbeef, "beef    |"},
        {"%05d", -42, "-0042"},
        {"%-05d|", -42, "-42  |"},
        {"%08.3d", -3, "    -003"},
        {"%2d", 12345, "12345"},
        // width digits accumulate in 32 bits and wrap: 2^32 + 2 is 2
        {"%4294967298d", 5, " 5"},
        // sign flags act on d and i only
        {"%+d", 5, "+5"},
        {"%+ d", 5, "+5"},
        {"% +d", 5, "+5"},
        {"% d", 5, " 5"},
        {"% d", -5, "-5"},
        {"%+d", 0, "+0"},
        {"%+05d", 5, "+0005"},
        {"%-+5d|", 42, "+42  |"},
        {"%+u", 5, "5"},
        {"% u", 5, "5"},
        {"%+x", 5, "5"},
        // the # rules
        {"%#d", 10, "10"},
        {"%#u", 10, "10"},
        {"%#x", 0, "0x0"},
        {"%#.0x", 0, ""},
        {"%#5.0x|", 0, "     |"},
        {"%#o", 0, "0"},
        {"%#.0o", 0, "0"},
        {"%#o", 8, "010"},
        {"%#.3o", 8, "010"},
        {"%#.5o", 8, "00010"},
        {"%#8x", 255, "    0xff"},
        {"%#-8x|", 255, "0xff    |"},
        {"%#08x", 255, "0x0000ff"},
        {"%#X", 255, "0XFF"},
        {"%#.4x", 255, "0x00ff"},
    };
    for (const int_case& c : cases) {
        // Names the directive in a failure message, as the expectation itself sits in a shared
        // loop.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.value), c.expected);
    }
}

// The value is always passed as 64 bits, so each row must use the ll qualifier.
struct int64_case {
    const char* format;
    uint64_t value;
    const char* expected;
};

TEST(FormatToBuffer, SixtyFourBitDirectives) {
    // The values pair the last number before a boundary with the first one after it, such as 65535
    // and 65536 or 2^48 - 1 and 2^48, where a lost carry would show. 10^19 is above INT64_MAX and
    // so also needs unsigned arithmetic. The precision of 25 asks for more digits than any 64-bit
    // value has, even the 22 of the octal maximum.
    const int64_case cases[] = {
        {"%lld", static_cast<uint64_t>(INT64_MIN), "-9223372036854775808"},
        {"%lld", INT64_MAX, "9223372036854775807"},
        {"%lld", static_cast<uint64_t>(-1), "-1"},
        {"%llu", UINT64_MAX, "18446744073709551615"},
        {"%llo", UINT64_MAX, "1777777777777777777777"},
        {"%llx", UINT64_MAX, "ffffffffffffffff"},
        {"%llX", 0x0123456789abcdefULL, "123456789ABCDEF"},
        {"%#llx", 0x1ffffffffULL, "0x1ffffffff"},
        // the limb boundaries of the decimal conversion
        {"%llu", 9999, "9999"},
        {"%llu", 10000, "10000"},
        {"%llu", 65535, "65535"},
        {"%llu", 65536, "65536"},
        {"%llu", 4294967295ULL, "4294967295"},
        {"%llu", 4294967296ULL, "4294967296"},
        {"%llu", 281474976710655ULL, "281474976710655"},
        {"%llu", 281474976710656ULL, "281474976710656"},
        {"%llu", 10000000000000000000ULL, "10000000000000000000"},
        {"%llu", 9999999999999999999ULL, "9999999999999999999"},
        {"%llu", 100000000, "100000000"},
        {"%.25llu", 1, "0000000000000000000000001"},
    };
    for (const int64_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.value), c.expected);
    }
}

TEST(FormatToBuffer, SixtyFourBitArgumentsKeepTheirNeighboursInPlace) {
    // The middle value needs more than 32 bits. If the formatter took only half of it where
    // arguments lie in 32-bit slots, the last "%d" would read the other half instead of 2.
    EXPECT_EQ(format("%d %lld %d", 1, static_cast<int64_t>(-5000000000LL), 2), "1 -5000000000 2");
    EXPECT_EQ(format("%llx%s", 0xfedcba9876543210ULL, "!"), "fedcba9876543210!");
}

struct pointer_case {
    const char* format;
    uintptr_t value;
    const char* expected;
};

TEST(FormatToBuffer, PointerDirectives) {
    // Without a precision at least eight digits are expected, and # adds 0x even for null. An
    // explicit precision replaces that minimum: "%.2p" of 5 gives 05, while 12345 is not
    // shortened. "%12p" therefore pads eight digits with four spaces, whereas "%012p" fills the
    // whole width with zeros. Sign flags and length qualifiers change nothing.
    const pointer_case cases[] = {
        {"%p", 0x1234, "00001234"},
        {"%p", 0, "00000000"},
        {"%p", 0xdeadbeef, "deadbeef"},
        {"%#p", 0x1234, "0x00001234"},
        {"%#p", 0, "0x00000000"},
        {"%.2p", 0x5, "05"},
        {"%.2p", 0x12345, "12345"},
        {"%012p", 0xabc, "000000000abc"},
        {"%12p", 0xabc, "    00000abc"},
        {"%+p", 0x1, "00000001"},
        {"% p", 0x1, "00000001"},
        {"%hhp", 0x1234, "00001234"},
        {"%llp", 0x1234, "00001234"},
    };
    for (const pointer_case& c : cases) {
        SCOPED_TRACE(c.format);
        // The cast matters because "%p" reads a pointer from the variable arguments, not an
        // integer.
        EXPECT_EQ(format(c.format, reinterpret_cast<void*>(c.value)), c.expected);
    }
}

// star is passed before value, in the order in which the directive consumes them.
struct star_case {
    const char* format;
    int32_t star;
    int32_t value;
    const char* expected;
};

TEST(FormatToBuffer, StarWidthAndPrecision) {
    // A negative width means left alignment with its magnitude, so -4 and 7 give "7" and three
    // spaces. In "%0*d|" with -5 that alignment also cancels the 0 flag, and the padding moves
    // behind -3 as spaces.
    const star_case cases[] = {
        {"%*d|", -4, 7, "7   |"},
        {"%*d", 5, 42, "   42"},
        {"%-*d|", 4, 7, "7   |"},
        {"%0*d", 5, -3, "-0003"},
        {"%0*d|", -5, -3, "-3   |"},
        {"%.*d", -1, 0, "0"},
        {"%.*d", 3, 7, "007"},
        {"%.*d", 0, 0, ""},
        // a negative precision is no precision, so the 0 flag stays
        {"%05.*d", -1, 42, "00042"},
        {"%05.*d", 1, 42, "   42"},
        // -2^31 has no magnitude: taken as left alignment with width 0
        {"%*d|", INT32_MIN, 7, "7|"},
    };
    for (const star_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.star, c.value), c.expected);
    }
    // Width, then precision, then value.
    EXPECT_EQ(format("%*.*d|", -6, 3, 5), "005   |");
    // For text the precision cuts first, leaving "ab", and the width then pads that to four bytes.
    EXPECT_EQ(format("%*.*s|", 4, 2, "abc"), "  ab|");
}

// ----- Text -----------------------------------------------------------------

struct text_case {
    const char* format;
    const char* text;
    const char* expected;
};

TEST(FormatToBuffer, EightBitStrings) {
    // Width applies to what the precision leaves. In "%3.5s|" with a null pointer the six bytes of
    // "(null)" exceed the precision of 5, so the text is empty, yet the field is still padded to
    // three spaces. The 0 flag has no effect on text and pads with spaces.
    const text_case cases[] = {
        {"%s", "abc", "abc"},
        {"%s", "", ""},
        {"%.2s", "abcdef", "ab"},
        {"%.0s", "abc", ""},
        {"%5s", "ab", "   ab"},
        {"%-5s|", "ab", "ab   |"},
        {"%05s", "ab", "   ab"},
        {"%+ #s", "x", "x"},
        {"%hs", "abc", "abc"},
        {"%hhs", "abc", "abc"},
        {"%lls", "abc", "abc"},
        // 8-bit text is copied as it is, so a precision can cut UTF-8
        {"%.1s", "\xc3\xa9", "\xc3"},
        // a null pointer prints "(null)" only when it would fit whole
        {"%s", nullptr, "(null)"},
        {"%.0s", nullptr, ""},
        {"%.5s", nullptr, ""},
        {"%.6s", nullptr, "(null)"},
        {"%.7s", nullptr, "(null)"},
        {"%8s", nullptr, "  (null)"},
        {"%-8s|", nullptr, "(null)  |"},
        {"%3.5s|", nullptr, "   |"},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.text), c.expected);
    }
}

struct char_case {
    const char* format;
    int value;
    // A std::string rather than a pointer, because the output of "%c" with 0 is one 0 byte, which
    // a C string could not express.
    std::string expected;
};

TEST(FormatToBuffer, Characters) {
    // "%c" keeps the low 8 bits, so 0x141 prints as 0x41, "A"; "%lc" keeps the low 16, so 0x10041
    // does the same. A precision does not shorten a character: "%.1lc" of 0xe9 still gives both
    // bytes. The width counts bytes, which leaves two spaces before them in "%4lc".
    const char_case cases[] = {
        {"%c", 'A', "A"},
        {"%c", 0x141, "A"},
        {"%c", 0, std::string(1, '\0')},
        {"%5c", 'x', "    x"},
        {"%-3c|", 'x', "x  |"},
        {"%05c", 'x', "    x"},
        {"%.0c", 'x', "x"},
        {"%hc", 'B', "B"},
        {"%hhc", 'B', "B"},
        {"%llc", 'C', "C"},
        // "lc": one UTF-16 unit, produced as UTF-8; the unit 0 prints nothing
        {"%lc", 0, ""},
        {"%lc", 'A', "A"},
        {"%lc", 0x10041, "A"},
        {"%lc", 0xe9, bytes({0xc3, 0xa9})},
        {"%lc", 0x20ac, bytes({0xe2, 0x82, 0xac})},
        {"%lc", 0xd800, bytes({0xef, 0xbf, 0xbd})},
        {"%lc", 0xdc00, bytes({0xef, 0xbf, 0xbd})},
        {"%.1lc", 0xe9, bytes({0xc3, 0xa9})},
        {"%4lc", 0xe9, bytes({' ', ' ', 0xc3, 0xa9})},
    };
    for (const char_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.value), c.expected);
    }
    EXPECT_EQ(format("a%cb", 0), std::string("a\0b", 3)) << "a 0 byte is counted and stored";
}

// Some texts are lists of units because a string literal may not name a lone surrogate.
struct utf16_case {
    const char* format;
    std::u16string text;
    std::string expected;
};

TEST(FormatToBuffer, Utf16Strings) {
    // The precision limits the bytes produced, not the units read, and a character that does not
    // fit whole ends the text. In "%.2ls" of a and e-acute, a takes one byte, the accented letter
    // needs two, and one is left, so only "a" comes out. With precision 4, the unpaired 0xd800
    // becomes three bytes and "A" takes the fourth.
    const utf16_case cases[] = {
        {"%ls", u"abc", "abc"},
        {"%ls", u"", ""},
        {"%ls", u"\u00e9", bytes({0xc3, 0xa9})},
        {"%.1ls", u"\u00e9", ""},
        {"%.2ls", u"abc", "ab"},
        {"%.2ls", u"a\u00e9", "a"},
        {"%.3ls", u"a\u00e9", bytes({'a', 0xc3, 0xa9})},
        // each width of encoding, at its ends
        {"%ls", {0x7f, 0x80, 0x7ff, 0x800, 0xffff},
         bytes({0x7f, 0xc2, 0x80, 0xdf, 0xbf, 0xe0, 0xa0, 0x80, 0xef, 0xbf, 0xbf})},
        // surrogate pairs: 4 bytes, and all 4 must fit
        {"%ls", {0xd83d, 0xde00}, bytes({0xf0, 0x9f, 0x98, 0x80})},
        {"%.4ls", {0xd83d, 0xde00}, bytes({0xf0, 0x9f, 0x98, 0x80})},
        {"%.3ls", {0xd83d, 0xde00}, ""},
        {"%ls", {0xdbff, 0xdfff}, bytes({0xf4, 0x8f, 0xbf, 0xbf})},
        {"%.4ls", {'a', 0xd83d, 0xde00}, "a"},
        {"%.5ls", {'a', 0xd83d, 0xde00}, bytes({'a', 0xf0, 0x9f, 0x98, 0x80})},
        // unpaired surrogates become U+FFFD
        {"%ls", {0xdc00}, bytes({0xef, 0xbf, 0xbd})},
        {"%ls", {0xd83d}, bytes({0xef, 0xbf, 0xbd})},
        {"%ls", {0xde00, 0xd83d}, bytes({0xef, 0xbf, 0xbd, 0xef, 0xbf, 0xbd})},
        {"%ls", {0xd800, 'A'}, bytes({0xef, 0xbf, 0xbd, 'A'})},
        {"%.4ls", {0xd800, 'A'}, bytes({0xef, 0xbf, 0xbd, 'A'})},
        // a high surrogate needs 4 bytes of room even when it is unpaired
        {"%.3ls", {0xd800, 'A'}, ""},
        {"%.3ls", {0xdc00, 'A'}, bytes({0xef, 0xbf, 0xbd})},
        // the width counts bytes
        {"%6ls", u"\u00e9", bytes({' ', ' ', ' ', ' ', 0xc3, 0xa9})},
        {"%-6ls|", u"\u00e9", bytes({0xc3, 0xa9, ' ', ' ', ' ', ' ', '|'})},
        {"%06ls", u"ab", "    ab"},
    };
    for (const utf16_case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(format(c.format, c.text.c_str()), c.expected);
    }
    // The rule for null is the same as for 8-bit text: all six bytes of "(null)" or none.
    EXPECT_EQ(format("%ls", static_cast<const char16_t*>(nullptr)), "(null)");
    EXPECT_EQ(format("%.5ls", static_cast<const char16_t*>(nullptr)), "");
    EXPECT_EQ(format("%.6ls", static_cast<const char16_t*>(nullptr)), "(null)");
}

// ----- Format syntax and early end --------------------------------------

TEST(FormatToBuffer, PercentPercent) {
    EXPECT_EQ(format("100%%"), "100%");
    // The first two characters give one percent sign and take no argument, so the d after them is
    // plain text and 5 goes to the real directive.
    EXPECT_EQ(format("%%d%d", 5), "%d5");
}

TEST(FormatToBuffer, UnsupportedDirectiveEndsTheOutput) {
    // Each row prints "a" and then meets a directive that is incomplete, has an unknown letter or
    // combines qualifiers wrongly. "a%5%b" belongs here because only a bare "%%" is a percent
    // sign. Letters after the directive must not appear, so the result is 1 in every row.
    const char* const formats[] = {
        "a%5%b", "a%fb", "a%", "a%-", "a%5", "a%.", "a%nb", "a%eb", "a%gb", "a%zb",
        "a%jb",  "a%tb", "a%Lb", "a%qb", "a%hlb", "a%lhd", "a%llld", "a%hhhd", "a%-#5.3",
    };
    for (const char* format_text : formats) {
        SCOPED_TRACE(format_text);
        const cut_result result = format_cut(8, format_text, 1, 2, 3);
        EXPECT_EQ(result.length, 1);
        EXPECT_EQ(result.stored.substr(0, 2), std::string("a\0", 2));
        // Of the 8 bytes, two hold "a" and the terminator, and the other six must keep the
        // sentinel.
        EXPECT_EQ(result.stored.substr(2), std::string(6, SENTINEL)) << "nothing after the terminator";
    }
    // The count reached so far is the result, and the remaining
    // arguments are ignored.
    EXPECT_EQ(format("%d-%d%f%s", 12, 34, "never read"), "12-34");
}

// ----- The storing rule -------------------------------------------------

TEST(FormatToBuffer, SizeZeroTouchesNothing) {
    // The limit of 0 applies to storing only, so the result still counts all three characters.
    const cut_result result = format_cut(0, "abc");
    EXPECT_EQ(result.length, 3);
    // format_cut has already checked that no byte was stored.
    EXPECT_EQ(format_string(nullptr, 0, "abc%d", 5), 4) << "size 0 must not even look at the buffer";
}

struct cut_case {
    uint32_t size;
    std::string stored;  // the first `size` bytes after the call
};

// run is a plain function pointer, so the lambdas passed here cannot capture and must spell out
// their format and values. Every size is expected to return the same length, since the result does
// not depend on the room.
void expect_cuts(const char* label, int32_t expected_length,
                 const std::vector<cut_case>& cases,
                 cut_result (*run)(uint32_t size)) {
    for (const cut_case& c : cases) {
        SCOPED_TRACE(std::string(label) + ", size " + std::to_string(c.size));
        const cut_result result = run(c.size);
        EXPECT_EQ(result.length, expected_length);
        EXPECT_EQ(result.stored, c.stored);
    }
}

const std::string S(1, SENTINEL);
// Built with a count because a literal "\0" would convert to an empty string.
const std::string NUL(1, '\0');

TEST(FormatToBuffer, CutOutputIsTerminatedAndCountsTheWhole) {
    // With size 3 the terminator takes index 2, so "ab" remains of "abc" and the result is still
    // 3. With size 5 the terminator is at index 3 and the last byte keeps the sentinel.
    expect_cuts("abc", 3,
                {{1, NUL}, {2, "a" + NUL}, {3, "ab" + NUL}, {4, "abc" + NUL}, {5, "abc" + NUL + S}},
                [](uint32_t size) { return format_cut(size, "abc"); });
    // The padding space is output like any other byte: with size 3 the space and the minus sign
    // remain, and the digits are lost.
    expect_cuts("%5d of -123", 5, {{3, " -" + NUL}, {6, " -123" + NUL}},
                [](uint32_t size) { return format_cut(size, "%5d", -123); });
    // The cut may fall inside the number: "0xff" with size 4 keeps three characters and the
    // terminator.
    expect_cuts("%#x of 255", 4, {{3, "0x" + NUL}, {4, "0xf" + NUL}},
                [](uint32_t size) { return format_cut(size, "%#x", 255); });
    // The complete output is "ab", two spaces and the bar. Size 4 cuts within the trailing
    // padding.
    expect_cuts("%-4s| of ab", 5, {{4, "ab " + NUL}},
                [](uint32_t size) { return format_cut(size, "%-4s|", "ab"); });
}

TEST(FormatToBuffer, MultibyteCharacterIsStoredWholeOrReplacedByZero) {
    // A multibyte character may not use the last byte of the buffer, which the terminator needs.
    // With size 4 the second letter would occupy indexes 2 and 3, so index 2 gets 0 and index 3
    // the terminator. With size 2 the same happens to the first letter, giving two 0 bytes. The
    // result stays 4 throughout.
    const std::string e_acute = bytes({0xc3, 0xa9});
    expect_cuts("two e-acutes", 4,
                {
                    {5, e_acute + e_acute + NUL},
                    {4, e_acute + NUL + NUL},
                    {3, e_acute + NUL},
                    {2, NUL + NUL},
                    {1, NUL},
                },
                [](uint32_t size) { return format_cut(size, "%ls", u"\u00e9\u00e9"); });
    // The bytes between the replacing 0 and the terminator keep what they held.
    expect_cuts("surrogate pair", 4, {{4, NUL + S + S + NUL}, {5, bytes({0xf0, 0x9f, 0x98, 0x80}) + NUL}},
                [](uint32_t size) { return format_cut(size, "%ls", u"\U0001F600"); });
    // An ASCII byte may still take the last byte until the terminator
    // replaces it; a multibyte one may not.
    expect_cuts("e-acute then b", 3, {{3, e_acute + NUL}, {4, e_acute + "b" + NUL}},
                [](uint32_t size) { return format_cut(size, "%lsb", u"\u00e9"); });
    // The three bytes would fill indexes 1 to 3 and reach the last one. Index 1 therefore gets the
    // 0, index 2 keeps the sentinel and index 3 takes the terminator.
    expect_cuts("three bytes after a", 4, {{4, "a" + NUL + S + NUL}},
                [](uint32_t size) { return format_cut(size, "a%lc", 0x20ac); });
}

TEST(FormatToBuffer, LoadOptionsConversion) {
    // The command-line conversion: "%.*ls" with size = precision + 1.
    const char16_t* options = u"hello world";
    // The lambda repeats the text because using the local options would require a capture. With
    // size 6 the five bytes allowed by the precision fit exactly; with size 5 the terminator
    // displaces the fifth, but the result is still 5.
    expect_cuts("precision 5", 5, {{6, "hello" + NUL}, {5, "hell" + NUL}},
                [](uint32_t size) { return format_cut(size, "%.*ls", 5, u"hello world"); });
    EXPECT_EQ(format("%.*ls", 11, options), "hello world");
}

// ----- Comparison with the C library ------------------------------------

// For d, i, u, o, x and X the formatter agrees with C's printf except for
// "#" with x or X on the value 0 ("0x0" here, "0" in C). Random
// directives with random values catch faults in the digit conversion, the
// field arithmetic and the argument handling that a table would miss.
TEST(FormatToBuffer, IntegerConversionsAgreeWithTheCLibrary) {
    // The fixed seed makes every run test the same directives, so a failure can be repeated.
    std::mt19937_64 random(20261227);
    const char conversions[] = "diuoxX";
    const char* const qualifiers[] = {"", "hh", "h", "l", "ll"};
    const char flag_set[] = "-+ #0";
    for (int round = 0; round < 20000; ++round) {
        std::string directive = "%";
        // Up to three flags are drawn with repetition, so doubled and competing ones such as "-"
        // with "0" occur too.
        const int flag_count = static_cast<int>(random() % 4);
        for (int i = 0; i < flag_count; ++i) {
            directive += flag_set[random() % 5];
        }
        if (random() % 2) {
            directive += std::to_string(random() % 30);
        }
        if (random() % 2) {
            directive += ".";
            // One precision in four is a bare ".", which means 0.
            if (random() % 4) {
                directive += std::to_string(random() % 25);
            }
        }
        const char* qualifier = qualifiers[random() % 5];
        directive += qualifier;
        const char conversion = conversions[random() % 6];
        directive += conversion;

        // Values spread over every magnitude, extremes included.
        uint64_t value = random();
        // The shift by 0 to 63 yields short numbers as often as long ones, which plain random
        // values would rarely do. The next case gives 0 or one of the three largest values, and
        // the one after it a single set bit.
        switch (random() % 4) {
        case 0: value >>= random() % 64; break;
        case 1: value = (random() % 2) ? 0 : UINT64_MAX - random() % 3; break;
        case 2: value = 1ULL << (random() % 64); break;
        default: break;
        }
        const bool wide = std::strcmp(qualifier, "ll") == 0;
        // The qualifiers hh and h also get the full 32 bits, so that the formatter has to drop the
        // upper ones itself.
        const uint32_t narrow = static_cast<uint32_t>(value);

        // Works out the value as the qualifier reduces it, only to find the zeros on which the two
        // sides differ. 0x100 under "%#hhx" is such a case: its low byte is 0 although the
        // argument is not.
        uint64_t shown = wide ? value : narrow;
        if (std::strcmp(qualifier, "hh") == 0) shown &= 0xff;
        if (std::strcmp(qualifier, "h") == 0) shown &= 0xffff;
        if ((conversion == 'x' || conversion == 'X') && shown == 0 &&
            directive.find('#') != std::string::npos) {
            continue;
        }

        // Widths stay below 30 and precisions below 25, and the longest number has 22 digits, so
        // 256 bytes hold any output uncut.
        char expected[256];
        char actual[256];
        int expected_length;
        int32_t actual_length;
        // The argument's type must match the qualifier, and it is fixed at compile time, so the
        // two sizes need separate calls.
        if (wide) {
            expected_length = std::snprintf(expected, sizeof expected, directive.c_str(), value);
            actual_length = format_string(actual, sizeof actual, directive.c_str(), value);
        } else {
            expected_length = std::snprintf(expected, sizeof expected, directive.c_str(), narrow);
            actual_length = format_string(actual, sizeof actual, directive.c_str(), narrow);
        }
        // ASSERT ends the test at the first mismatch, and the message gives the directive and
        // value needed to reproduce it alone.
        ASSERT_EQ(actual_length, expected_length) << directive << " of " << value;
        ASSERT_STREQ(actual, expected) << directive << " of " << value;
    }
}

TEST(FormatToBuffer, StringDirectivesAgreeWithTheCLibrary) {
    std::mt19937 random(7);
    // The last text has 34 bytes while widths and precisions run up to 39, so it is cut in some
    // rounds and padded in others.
    const char* const texts[] = {"", "a", "hello", "a much longer text than the widths"};
    for (int round = 0; round < 2000; ++round) {
        std::string directive = "%";
        if (random() % 2) directive += "-";
        if (random() % 2) directive += std::to_string(random() % 40);
        if (random() % 2) directive += "." + std::to_string(random() % 40);
        // The bar makes the spaces after left-aligned text part of the comparison and shows that
        // output continues after the field.
        directive += "s|";
        const char* text = texts[random() % 4];
        char expected[128];
        char actual[128];
        const int expected_length = std::snprintf(expected, sizeof expected, directive.c_str(), text);
        const int32_t actual_length = format_string(actual, sizeof actual, directive.c_str(), text);
        ASSERT_EQ(actual_length, expected_length) << directive;
        ASSERT_STREQ(actual, expected) << directive;
    }
}

}  // namespace
