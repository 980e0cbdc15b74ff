// Numbers in option values (see option_values.h). Nothing here divides:
// the stub links no division routine.
#include "option_values.h"

#include "char_class_table.h"

namespace {

// The value of byte as a digit, or 16 when it is no digit of any base up
// to 16. Only ASCII letters are hexadecimal (CLASS_HEX), so Latin-1
// letters are no digits.
uint32_t digit_value(char byte) {
    const uint8_t classes = char_class_table[static_cast<uint8_t>(byte)];
    if (classes & CLASS_DIGIT) {
        return static_cast<uint32_t>(byte - '0');
    }
    if (classes & CLASS_HEX) {
        return static_cast<uint32_t>((byte | 0x20) - 'a' + 10);
    }
    return 16;
}

bool has_hex_prefix(const char* text) {
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           has_char_class(text[2], CLASS_DIGIT | CLASS_HEX);
}

}  // namespace

uint64_t parse_unsigned(const char* text, const char** end, uint32_t base) {
    const char* at = text;
    if (base == 0) {
        if (has_hex_prefix(at)) {
            base = 16;
            at += 2;
        } else {
            base = at[0] == '0' ? 8 : 10;
        }
    } else if (base == 16 && has_hex_prefix(at)) {
        at += 2;
    }

    uint64_t value = 0;
    const char* const first_digit = at;
    if (base >= 2 && base <= 16) {
        for (uint32_t digit = digit_value(*at); digit < base; digit = digit_value(*at)) {
            value = value * base + digit;
            ++at;
        }
    }
    if (end != nullptr) {
        // A skipped "0x" is always followed by a digit, so at has moved
        // past first_digit whenever the prefix was taken.
        *end = at == first_digit ? text : at;
    }
    return value;
}

int32_t take_int_item(const char** cursor, int32_t* value) {
    if (cursor == nullptr || *cursor == nullptr) {
        return INT_ITEM_NONE;
    }
    const char* at = *cursor;
    const bool negative = *at == '-';
    if (negative) {
        ++at;
    }
    const char* after = nullptr;
    const uint64_t magnitude = parse_unsigned(at, &after, 0);
    if (after == at) {
        return INT_ITEM_NONE;
    }
    // Negation and the cut to 32 bits in unsigned arithmetic, which wraps
    // where signed arithmetic would overflow.
    const uint32_t low_bits = static_cast<uint32_t>(negative ? 0 - magnitude : magnitude);
    if (value != nullptr) {
        *value = static_cast<int32_t>(low_bits);
    }
    if (*after == ',') {
        *cursor = after + 1;
        return INT_ITEM_COMMA;
    }
    *cursor = after;
    return *after == '-' ? INT_ITEM_RANGE : INT_ITEM_LAST;
}

const char* take_int_list(const char* text, uint32_t n, int32_t* values) {
    const bool count_only = n == 0;
    // Number of integers read; 64 bits, since in counting mode ranges
    // such as -2147483648-2147483647 add up to more than 32 bits hold.
    uint64_t count = 0;
    const char* cursor = text;

    while (count_only || count + 1 < n) {
        int32_t first = 0;
        const char* item = cursor;
        int32_t found = take_int_item(&cursor, &first);
        if (found == INT_ITEM_NONE) {
            break;
        }
        if (found != INT_ITEM_RANGE) {
            if (!count_only && values != nullptr) {
                values[count + 1] = first;
            }
            ++count;
            if (found != INT_ITEM_COMMA) {
                break;
            }
            continue;
        }

        // A range: the end follows the "-" at the cursor.
        const char* range_end = cursor + 1;
        int32_t last = 0;
        found = take_int_item(&range_end, &last);
        if (found == INT_ITEM_NONE || last < first) {
            // Not a usable range: nothing of it is stored, and the list
            // ends before it.
            cursor = item;
            break;
        }
        cursor = range_end;
        const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(last) - first) + 1;
        if (count_only) {
            count += span;
        } else {
            // Fill only as far as the array reaches; the loop is bounded
            // by n, not by the span of the range.
            for (int64_t member = first; member <= last && count + 1 < n; ++member) {
                if (values != nullptr) {
                    values[count + 1] = static_cast<int32_t>(member);
                }
                ++count;
            }
        }
        if (found != INT_ITEM_COMMA) {
            break;
        }
    }

    if (values != nullptr) {
        values[0] = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    }
    return cursor;
}

uint64_t parse_size_with_suffix(const char* text, const char** end) {
    const char* after = nullptr;
    uint64_t value = parse_unsigned(text, &after, 0);
    // Each letter of the suffix list stands for another 10 bits.
    uint32_t shifts = 0;
    switch (*after | 0x20) {
    case 'e': ++shifts; [[fallthrough]];
    case 'p': ++shifts; [[fallthrough]];
    case 't': ++shifts; [[fallthrough]];
    case 'g': ++shifts; [[fallthrough]];
    case 'm': ++shifts; [[fallthrough]];
    case 'k': ++shifts; break;
    default: break;
    }
    if (shifts != 0) {
        ++after;
    }
    // Constant 10-bit steps: a shift by a variable amount of a 64-bit
    // value would need a run-time library routine on this target.
    for (uint32_t i = 0; i < shifts; ++i) {
        value <<= 10;
    }
    if (end != nullptr) {
        *end = after;
    }
    return value;
}
