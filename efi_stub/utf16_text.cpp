// UTF-16 to UTF-8 for the formatter: measuring and producing.
#include "utf16_text.h"

#include <stdint.h>

namespace {

bool is_high_surrogate(uint32_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(uint32_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

struct utf16_character {
    uint32_t code_point;
    uint32_t unit_count;  // units consumed: 1, or 2 for a surrogate pair
    uint32_t byte_count;  // UTF-8 bytes: 1 to 4
};

// Decodes the character at text (not at its 0 unit). An unpaired
// surrogate becomes U+FFFD, which like the surrogate itself takes 3 bytes.
utf16_character decode_utf16(const CHAR16* text) {
    const uint32_t unit = text[0];
    if (is_high_surrogate(unit) && is_low_surrogate(text[1])) {
        const uint32_t code_point = 0x10000 + ((unit - 0xd800) << 10) + (text[1] - 0xdc00);
        return utf16_character{code_point, 2, 4};
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        return utf16_character{0xfffd, 1, 3};
    }
    const uint32_t byte_count = unit <= 0x7f ? 1 : unit <= 0x7ff ? 2 : 3;
    return utf16_character{unit, 1, byte_count};
}

// Stores one character of 2 to 4 bytes. It is stored whole only when its
// last byte lies before the buffer's last byte; otherwise a single 0 takes
// its first place (if inside the buffer) and its other places keep what
// they held, so that a cut output never ends in part of a UTF-8 sequence.
// It is counted in full either way.
void store_multibyte(output_cursor* out, uint32_t code_point, uint32_t byte_count) {
    uint8_t bytes[4];
    if (byte_count == 2) {
        bytes[0] = static_cast<uint8_t>(0xc0 | (code_point >> 6));
    } else if (byte_count == 3) {
        bytes[0] = static_cast<uint8_t>(0xe0 | (code_point >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3f));
    } else {
        bytes[0] = static_cast<uint8_t>(0xf0 | (code_point >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((code_point >> 12) & 0x3f));
        bytes[2] = static_cast<uint8_t>(0x80 | ((code_point >> 6) & 0x3f));
    }
    bytes[byte_count - 1] = static_cast<uint8_t>(0x80 | (code_point & 0x3f));

    if (out->count + byte_count < out->size) {
        for (uint32_t i = 0; i < byte_count; ++i) {
            out->buffer[out->count + i] = static_cast<char>(bytes[i]);
        }
    } else if (out->count < out->size) {
        out->buffer[out->count] = 0;
    }
    out->count += byte_count;
}

}  // namespace

// A high surrogate is taken only with 4 bytes of the limit left, paired or
// not, so that the decision does not depend on the unit after it.
uint32_t measure_utf16(const CHAR16* text, uint32_t limit) {
    uint32_t length = 0;
    while (length < limit && *text != 0) {
        const uint32_t room = limit - length;
        if (is_high_surrogate(*text) && room < 4) {
            break;
        }
        const utf16_character character = decode_utf16(text);
        if (character.byte_count > room) {
            break;
        }
        length += character.byte_count;
        text += character.unit_count;
    }
    return length;
}

void produce_utf16(output_cursor* out, const CHAR16* text, uint32_t length) {
    uint32_t produced = 0;
    while (produced < length && *text != 0) {
        const utf16_character character = decode_utf16(text);
        if (character.byte_count == 1) {
            store_byte(out, static_cast<char>(character.code_point));
        } else {
            store_multibyte(out, character.code_point, character.byte_count);
        }
        produced += character.byte_count;
        text += character.unit_count;
    }
}
