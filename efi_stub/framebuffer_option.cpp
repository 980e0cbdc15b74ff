// The graphics option (see framebuffer_option.h). Every item is read up to
// its own end only: each scan stops at a comma or at the NUL of the text,
// and a byte after another is looked at only when that one was not NUL.
#include "framebuffer_option.h"

#include <string.h>

#include "char_class_table.h"
#include "option_values.h"

framebuffer_mode_request framebuffer_request = {REQUEST_KEEP_MODE, {0}, 0, 0, 0};

namespace {

// An item ends cleanly at a comma or the NUL; the comma is consumed, so
// that *next is the start of the next item or the final NUL.
bool ends_cleanly(const char* at, const char** next) {
    if (*at == ',') {
        *next = at + 1;
        return true;
    }
    if (*at == 0) {
        *next = at;
        return true;
    }
    return false;
}

bool is_decimal_digit(char byte) {
    return has_char_class(byte, CLASS_DIGIT);
}

// "mode=" and a number of base 0.
bool take_mode_number(const char* item, const char** next) {
    if (!prefix_matches(item, "mode=")) {
        return false;
    }
    const char* at = nullptr;
    const uint64_t number = parse_unsigned(item + 5, &at, 0);
    if (!ends_cleanly(at, next)) {
        return false;
    }
    framebuffer_request.request_kind = REQUEST_BY_NUMBER;
    framebuffer_request.mode_number = static_cast<uint32_t>(number);
    return true;
}

// Width "x" height, then optionally "-" and "rgb", "bgr" or a depth. The
// record is written only once the whole item is known to be good.
bool take_resolution(const char* item, const char** next) {
    if (!is_decimal_digit(*item)) {
        return false;
    }
    const char* at = nullptr;
    const uint64_t width = parse_unsigned(item, &at, 10);
    if (at[0] != 'x' || !is_decimal_digit(at[1])) {
        return false;
    }
    const uint64_t height = parse_unsigned(at + 1, &at, 10);

    int32_t format = PIXEL_FORMAT_ANY;
    uint64_t depth = 0;
    if (*at == '-') {
        ++at;
        if (prefix_matches(at, "rgb")) {
            format = PIXEL_FORMAT_RGB;
            at += 3;
        } else if (prefix_matches(at, "bgr")) {
            format = PIXEL_FORMAT_BGR;
            at += 3;
        } else if (is_decimal_digit(*at)) {
            depth = parse_unsigned(at, &at, 10);
        } else {
            return false;
        }
    }
    if (!ends_cleanly(at, next)) {
        return false;
    }

    // No number is range-checked: each field keeps the low bits it holds.
    framebuffer_request.request_kind = REQUEST_BY_RESOLUTION;
    framebuffer_request.pixel_width = static_cast<uint32_t>(width);
    framebuffer_request.pixel_height = static_cast<uint32_t>(height);
    framebuffer_request.pixel_format = format;
    framebuffer_request.bit_depth = static_cast<uint8_t>(depth);
    return true;
}

// A word that is the whole item, such as "auto" or "list".
bool take_keyword(const char* item, const char* word, uint32_t kind, const char** next) {
    if (!prefix_matches(item, word) || !ends_cleanly(item + strlen(word), next)) {
        return false;
    }
    framebuffer_request.request_kind = kind;
    return true;
}

const char* skip_item(const char* item) {
    const char* at = item;
    while (*at != 0 && *at != ',') {
        ++at;
    }
    return *at == ',' ? at + 1 : at;
}

}  // namespace

int32_t prefix_matches(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0 ? 1 : 0;
}

void parse_framebuffer_option(const char* text) {
    const char* cursor = text;
    while (*cursor != 0) {
        const char* next = nullptr;
        if (take_mode_number(cursor, &next) || take_resolution(cursor, &next) ||
            take_keyword(cursor, "auto", REQUEST_LARGEST, &next) ||
            take_keyword(cursor, "list", REQUEST_LIST_MODES, &next)) {
            cursor = next;
        } else {
            cursor = skip_item(cursor);
        }
    }
}
