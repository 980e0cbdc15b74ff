// Bounded printf-style formatter of the EFI stub (see formatted_output.h):
// the format's syntax and the conversions. Decimal digits come from
// decimal_digits.cpp, UTF-16 text from utf16_text.cpp.
//
// Two constraints shape the formatter:
// - The stub links no division routine, so there is no "/" or "%" on a
//   run-time value: octal and hexadecimal digits come from shifts, decimal
//   digits from base-10000 limbs and reciprocal multiplications. The build
//   checks the formatter's objects for division instructions and calls.
// - The image has no relocations, so no table holds an address; the digit
//   set is an array of characters.
#include "formatted_output.h"

#include <stddef.h>
#include <stdint.h>

#include "decimal_digits.h"
#include "format_output_cursor.h"
#include "uefi/base_types.h"
#include "utf16_text.h"

namespace {

// Directive flags, one byte per directive.
constexpr uint8_t FMT_PAD_WITH_ZEROS = 0x01;  // "0": fill the digit field with zeros
constexpr uint8_t FMT_IS_SIGNED = 0x02;       // "d", "i": may take a sign character
constexpr uint8_t FMT_FORCE_PLUS = 0x04;      // "+": a non-negative value gets "+"
constexpr uint8_t FMT_BLANK_FOR_PLUS = 0x08;  // " ": a non-negative value gets a space
constexpr uint8_t FMT_ALIGN_LEFT = 0x10;      // "-" or a negative "*" width
constexpr uint8_t FMT_LOWER_HEX = 0x20;       // "x", "p": lower-case digits and prefix
constexpr uint8_t FMT_ALTERNATE = 0x40;       // "#": octal leading 0, hex prefix
constexpr uint8_t FMT_UTF16_ARG = 0x80;       // "lc", "ls": the argument is UTF-16

constexpr int32_t NO_PRECISION = -1;

// The length limit of a string printed without a precision.
constexpr uint32_t UNLIMITED_TEXT = 0x7fffffff;

// A 64-bit value has at most 22 octal, 20 decimal or 16 hexadecimal digits.
constexpr uint32_t DIGIT_AREA_SIZE = 22;

// A lower-case digit is the upper-case one with bit 0x20 set (digits 0-9
// already have it).
constexpr char DIGIT_SET[] = "0123456789ABCDEF";
constexpr char LOWER_CASE_BIT = 0x20;

enum integer_qualifier : uint8_t {
    QUALIFIER_NONE,
    QUALIFIER_HH,
    QUALIFIER_H,
    QUALIFIER_L,
    QUALIFIER_LL,
};

struct directive {
    uint8_t flags;
    int32_t width;
    // NO_PRECISION, or 0 and above.
    int32_t precision;
    integer_qualifier qualifier;
    char conversion;
};

// ----- Width and precision ---------------------------------------------

// Reads a width or precision at *cursor: a run of digits, or "*" taking
// the next int argument. Anything else gives 0 and leaves the cursor.
// Digits accumulate in 32 bits without an overflow check and wrap.
int32_t read_width(const char** cursor, va_list* arguments) {
    const char* at = *cursor;
    if (*at == '*') {
        *cursor = at + 1;
        return va_arg(*arguments, int32_t);
    }
    uint32_t value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + static_cast<uint32_t>(*at - '0');
        ++at;
    }
    *cursor = at;
    return static_cast<int32_t>(value);
}

// ----- Directive syntax --------------------------------------------------

// The flag that a flag character sets, or 0 for any other character.
uint8_t flag_of(char character) {
    switch (character) {
    case '-': return FMT_ALIGN_LEFT;
    case '+': return FMT_FORCE_PLUS;
    case ' ': return FMT_BLANK_FOR_PLUS;
    case '#': return FMT_ALTERNATE;
    case '0': return FMT_PAD_WITH_ZEROS;
    default: return 0;
    }
}

// Reads flags, width, precision, qualifier and conversion character,
// leaving *cursor on the conversion character.
void read_directive(const char** cursor, va_list* arguments, directive* out) {
    uint8_t flags = 0;
    for (uint8_t flag = flag_of(**cursor); flag != 0; flag = flag_of(**cursor)) {
        flags |= flag;
        ++*cursor;
    }

    int32_t width = read_width(cursor, arguments);
    if (width < 0) {
        // A negative width (from "*", or digits that wrapped) means left
        // alignment with its magnitude.
        // -2^31 has no magnitude in 32 bits: it is taken as width 0 rather
        // than as 2^31 - 1 spaces, which would only overflow the count.
        flags |= FMT_ALIGN_LEFT;
        width = width == INT32_MIN ? 0 : -width;
    }
    if (flags & FMT_ALIGN_LEFT) {
        flags &= static_cast<uint8_t>(~FMT_PAD_WITH_ZEROS);
    }

    int32_t precision = NO_PRECISION;
    if (**cursor == '.') {
        ++*cursor;
        precision = read_width(cursor, arguments);
        if (precision >= 0) {
            flags &= static_cast<uint8_t>(~FMT_PAD_WITH_ZEROS);
        } else {
            precision = NO_PRECISION;
        }
    }

    integer_qualifier qualifier = QUALIFIER_NONE;
    const char letter = **cursor;
    if (letter == 'h' || letter == 'l') {
        ++*cursor;
        const bool doubled = **cursor == letter;
        if (doubled) {
            ++*cursor;
        }
        if (letter == 'h') {
            qualifier = doubled ? QUALIFIER_HH : QUALIFIER_H;
        } else {
            qualifier = doubled ? QUALIFIER_LL : QUALIFIER_L;
        }
    }

    out->flags = flags;
    out->width = width;
    out->precision = precision;
    out->qualifier = qualifier;
    out->conversion = **cursor;
}

// ----- Integer arguments -------------------------------------------------

int64_t take_signed(integer_qualifier qualifier, va_list* arguments) {
    switch (qualifier) {
    case QUALIFIER_LL:
        return va_arg(*arguments, int64_t);
    case QUALIFIER_H:
        return static_cast<int16_t>(static_cast<uint16_t>(va_arg(*arguments, int)));
    case QUALIFIER_HH:
        return static_cast<int8_t>(static_cast<uint8_t>(va_arg(*arguments, int)));
    default:
        return va_arg(*arguments, int32_t);
    }
}

uint64_t take_unsigned(integer_qualifier qualifier, va_list* arguments) {
    switch (qualifier) {
    case QUALIFIER_LL:
        return va_arg(*arguments, uint64_t);
    case QUALIFIER_H:
        return static_cast<uint16_t>(va_arg(*arguments, unsigned int));
    case QUALIFIER_HH:
        return static_cast<uint8_t>(va_arg(*arguments, unsigned int));
    default:
        return va_arg(*arguments, uint32_t);
    }
}

// Octal (shift 3) or hexadecimal (shift 4) digits of a non-zero value.
char* put_power_of_two_digits(uint64_t value, uint32_t shift, char case_bit, char* end) {
    const uint32_t mask = (1u << shift) - 1;
    char* first = end;
    while (value != 0) {
        *--first = static_cast<char>(DIGIT_SET[static_cast<uint32_t>(value) & mask] | case_bit);
        value >>= shift;
    }
    return first;
}

// ----- Integer conversions ----------------------------------------------

void put_integer(output_cursor* out, const directive* spec, va_list* arguments) {
    uint8_t flags = spec->flags;
    const char conversion = spec->conversion;
    uint32_t shift = 0;  // 0 for decimal, else bits per digit
    switch (conversion) {
    case 'd':
    case 'i':
        flags |= FMT_IS_SIGNED;
        flags &= static_cast<uint8_t>(~FMT_ALTERNATE);
        break;
    case 'u':
        flags &= static_cast<uint8_t>(~FMT_ALTERNATE);
        break;
    case 'o':
        shift = 3;
        break;
    case 'x':
    case 'p':
        shift = 4;
        flags |= FMT_LOWER_HEX;
        break;
    default:  // 'X'
        shift = 4;
        break;
    }

    uint64_t magnitude;
    char sign = 0;
    if (flags & FMT_IS_SIGNED) {
        const int64_t value = take_signed(spec->qualifier, arguments);
        if (value < 0) {
            // Negated in unsigned arithmetic so that the most negative
            // value keeps its full magnitude.
            magnitude = 0 - static_cast<uint64_t>(value);
            sign = '-';
        } else {
            magnitude = static_cast<uint64_t>(value);
            if (flags & FMT_FORCE_PLUS) {
                sign = '+';
            } else if (flags & FMT_BLANK_FOR_PLUS) {
                sign = ' ';
            }
        }
    } else if (conversion == 'p') {
        magnitude = reinterpret_cast<uintptr_t>(va_arg(*arguments, const void*));
    } else {
        magnitude = take_unsigned(spec->qualifier, arguments);
    }

    int64_t width = spec->width;
    if (sign != 0) {
        width -= 1;
    }

    // The value 0 has no digits; the field length below gives its "0".
    char digit_area[DIGIT_AREA_SIZE];
    char* const digits_end = digit_area + DIGIT_AREA_SIZE;
    char* first_digit = digits_end;
    const char case_bit = (flags & FMT_LOWER_HEX) ? LOWER_CASE_BIT : 0;
    if (magnitude != 0) {
        first_digit = shift == 0 ? put_decimal_digits(magnitude, digits_end)
                                 : put_power_of_two_digits(magnitude, shift, case_bit, digits_end);
    }
    const int64_t digit_count = digits_end - first_digit;

    int64_t field_length = spec->precision;
    if (spec->precision == NO_PRECISION) {
        field_length = conversion == 'p' ? 8 : 1;
    }
    if (field_length < digit_count) {
        field_length = digit_count;
    }

    bool hex_prefix = false;
    if (flags & FMT_ALTERNATE) {
        if (shift == 3) {
            if (field_length == digit_count) {
                field_length += 1;
            }
        } else if (field_length > 0) {
            // Also for the value 0, which prints "0x0".
            hex_prefix = true;
            width -= 2;
        }
    }

    if ((flags & FMT_PAD_WITH_ZEROS) && field_length < width) {
        field_length = width;
    }
    const int64_t fill = width - field_length;

    if (!(flags & FMT_ALIGN_LEFT)) {
        store_repeated(out, ' ', fill);
    }
    if (sign != 0) {
        store_byte(out, sign);
    }
    if (hex_prefix) {
        store_byte(out, '0');
        store_byte(out, static_cast<char>('X' | case_bit));
    }
    store_repeated(out, '0', field_length - digit_count);
    for (const char* digit = first_digit; digit != digits_end; ++digit) {
        store_byte(out, *digit);
    }
    if (flags & FMT_ALIGN_LEFT) {
        store_repeated(out, ' ', fill);
    }
}

// ----- Text --------------------------------------------------------------

uint32_t bounded_length(const char* text, uint32_t limit) {
    uint32_t length = 0;
    while (length < limit && text[length] != 0) {
        ++length;
    }
    return length;
}

void put_bytes(output_cursor* out, const char* text, uint32_t length, const directive* spec) {
    const int64_t fill = static_cast<int64_t>(spec->width) - length;
    if (!(spec->flags & FMT_ALIGN_LEFT)) {
        store_repeated(out, ' ', fill);
    }
    for (uint32_t i = 0; i < length; ++i) {
        store_byte(out, text[i]);
    }
    if (spec->flags & FMT_ALIGN_LEFT) {
        store_repeated(out, ' ', fill);
    }
}

void put_utf16(output_cursor* out, const CHAR16* text, uint32_t limit, const directive* spec) {
    // The width counts output bytes, so the text is measured first.
    const uint32_t length = measure_utf16(text, limit);
    const int64_t fill = static_cast<int64_t>(spec->width) - length;
    if (!(spec->flags & FMT_ALIGN_LEFT)) {
        store_repeated(out, ' ', fill);
    }
    produce_utf16(out, text, length);
    if (spec->flags & FMT_ALIGN_LEFT) {
        store_repeated(out, ' ', fill);
    }
}

// "c" and "s", with or without the "l" qualifier.
void put_text(output_cursor* out, const directive* parsed, va_list* arguments) {
    directive spec = *parsed;
    // Only "-" means anything for text.
    spec.flags &= FMT_ALIGN_LEFT;
    if (spec.qualifier == QUALIFIER_L) {
        spec.flags |= FMT_UTF16_ARG;
    }
    const uint32_t limit =
        spec.precision == NO_PRECISION ? UNLIMITED_TEXT : static_cast<uint32_t>(spec.precision);

    if (spec.conversion == 'c') {
        // The precision does not apply to a character.
        const int argument = va_arg(*arguments, int);
        if (spec.flags & FMT_UTF16_ARG) {
            const CHAR16 character_area[2] = {static_cast<CHAR16>(argument), 0};
            put_utf16(out, character_area, UNLIMITED_TEXT, &spec);
        } else {
            // One byte, also when it is 0.
            const char character_area = static_cast<char>(argument);
            put_bytes(out, &character_area, 1, &spec);
        }
        return;
    }

    const void* text = va_arg(*arguments, const void*);
    if (text == nullptr) {
        // "(null)" only when it would be shown whole.
        const char* replacement =
            (spec.precision == NO_PRECISION || spec.precision > 5) ? "(null)" : "";
        put_bytes(out, replacement, bounded_length(replacement, limit), &spec);
    } else if (spec.flags & FMT_UTF16_ARG) {
        put_utf16(out, static_cast<const CHAR16*>(text), limit, &spec);
    } else {
        const char* bytes = static_cast<const char*>(text);
        put_bytes(out, bytes, bounded_length(bytes, limit), &spec);
    }
}

// Produces one directive; false for a conversion character that is not
// supported, which ends the output.
bool put_directive(output_cursor* out, const directive* spec, va_list* arguments) {
    switch (spec->conversion) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
    case 'p':
        put_integer(out, spec, arguments);
        return true;
    case 'c':
    case 's':
        put_text(out, spec, arguments);
        return true;
    default:
        return false;
    }
}

}  // namespace

int32_t format_to_buffer(char* buffer, uint32_t size, const char* format, va_list arguments) {
    output_cursor out = {buffer, size, 0};
    // The helpers consume arguments through a pointer to one list.
    va_list pending;
    va_copy(pending, arguments);

    const char* cursor = format;
    while (*cursor != 0) {
        if (*cursor != '%') {
            store_byte(&out, *cursor);
            ++cursor;
            continue;
        }
        if (cursor[1] == '%') {
            store_byte(&out, '%');
            cursor += 2;
            continue;
        }
        ++cursor;
        directive spec;
        read_directive(&cursor, &pending, &spec);
        if (!put_directive(&out, &spec, &pending)) {
            // The rest of the format and its arguments are ignored.
            break;
        }
        ++cursor;
    }
    va_end(pending);

    if (size != 0) {
        buffer[out.count < size ? out.count : size - 1] = 0;
    }
    return static_cast<int32_t>(out.count);
}

int32_t format_string(char* buffer, uint32_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int32_t length = format_to_buffer(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
