// Levelled message printer: filter by mark and threshold, prefix, format,
// write.
#include "log_message.h"

#include <stdarg.h>
#include <stdint.h>

#include "console.h"
#include "formatted_output.h"
#include "stub_globals.h"

namespace {

constexpr uint8_t MARK_BYTE = 0x01;
constexpr uint32_t MESSAGE_BUFFER_SIZE = 256;

bool is_level_digit(uint8_t byte) {
    return byte >= '0' && byte <= '7';
}

}  // namespace

int32_t log_message(const char* format, ...) {
    const int32_t threshold = log_threshold;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(format);
    const char* text = format;

    if (bytes[0] == MARK_BYTE && is_level_digit(bytes[1])) {
        const int32_t level = bytes[1] - '0';
        if (level >= threshold) {
            return 0;
        }
        // Written on its own, before formatting.
        console_write_utf8("EFI stub: ");
        text = format + 2;
    } else {
        // Continuations and unmarked text (including 0x01 followed by
        // anything else, which is shown as it is) are silenced only by a
        // negative threshold.
        if (threshold < 0) {
            return 0;
        }
        if (bytes[0] == MARK_BYTE && bytes[1] == 'c') {
            text = format + 2;
        }
    }

    char message[MESSAGE_BUFFER_SIZE];
    va_list arguments;
    va_start(arguments, format);
    const int32_t length = format_to_buffer(message, MESSAGE_BUFFER_SIZE, text, arguments);
    va_end(arguments);

    console_write_utf8(message);
    // Compared unsigned: a count that wrapped past 2^31 is also "too long".
    if (static_cast<uint32_t>(length) >= MESSAGE_BUFFER_SIZE) {
        console_write_utf8("[Message truncated]\n");
        return -1;
    }
    return length;
}
