// Console writer: UTF-8 text in, UTF-16 pieces out to the firmware.
#include "console.h"

#include <stdint.h>

#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

// A piece is written once this many units are pending. One character adds
// at most two units (line feed with its carriage return, or a surrogate
// pair), so a piece holds at most 127 units and its 0 unit.
constexpr uint32_t PIECE_FLUSH_UNITS = 126;
constexpr uint32_t PIECE_BUFFER_UNITS = 130;

struct utf8_character {
    uint32_t code_point;
    uint32_t byte_count;  // bytes consumed
};

// Number of leading one bits of a byte.
uint32_t leading_ones(uint8_t byte) {
    uint32_t count = 0;
    while (count < 8 && (byte & (0x80u >> count)) != 0) {
        ++count;
    }
    return count;
}

// Decodes the character at text (not at its 0 byte). A sequence of 2 to 4
// bytes is taken only when all its continuation bytes are there and it is
// the shortest form of a Unicode scalar value; anything else is taken as
// the single byte's own value, and decoding starts again at the next byte.
// The continuation bytes are read one by one and the first that is not
// one (the terminating 0 included) ends the attempt, so nothing past the
// text's end is read.
utf8_character decode_utf8(const uint8_t* text) {
    const uint8_t lead = text[0];
    const uint32_t length = leading_ones(lead);
    if (length >= 2 && length <= 4) {
        uint32_t value = lead & (0x7fu >> length);
        uint32_t taken = 1;
        while (taken < length && (text[taken] & 0xc0) == 0x80) {
            value = (value << 6) | (text[taken] & 0x3fu);
            ++taken;
        }
        const uint32_t shortest_from = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        const bool is_surrogate = value >= 0xd800 && value <= 0xdfff;
        if (taken == length && value >= shortest_from && value < 0x110000 && !is_surrogate) {
            return utf8_character{value, length};
        }
    }
    return utf8_character{lead, 1};
}

}  // namespace

EFI_STATUS console_write_utf16(const CHAR16* text) {
    // Every caller expects a console, but a message issued before the
    // entry has stored the system table, or on firmware that offers no
    // ConOut, must not fault: the text is dropped instead.
    const EFI_SYSTEM_TABLE* system_table = firmware_root_table;
    if (system_table == nullptr || system_table->ConOut == nullptr) {
        return EFI_UNSUPPORTED;
    }
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* con_out = system_table->ConOut;
    return con_out->OutputString(con_out, text);
}

void console_write_utf8(const char* text) {
    const uint8_t* cursor = reinterpret_cast<const uint8_t*>(text);
    CHAR16 piece[PIECE_BUFFER_UNITS];
    uint32_t pending = 0;

    while (*cursor != 0) {
        if (*cursor == '\n') {
            piece[pending++] = u'\r';
        }
        const utf8_character character = decode_utf8(cursor);
        cursor += character.byte_count;
        if (character.code_point >= 0x10000) {
            const uint32_t offset = character.code_point - 0x10000;
            piece[pending++] = static_cast<CHAR16>(0xd800 + (offset >> 10));
            piece[pending++] = static_cast<CHAR16>(0xdc00 + (offset & 0x3ff));
        } else {
            piece[pending++] = static_cast<CHAR16>(character.code_point);
        }

        if (pending >= PIECE_FLUSH_UNITS || *cursor == 0) {
            piece[pending] = 0;
            // A failing console loses the text; there is nowhere to report it.
            console_write_utf16(piece);
            pending = 0;
        }
    }
}
