// From load options to the kernel command line (see command_line.h).
//
// The options are walked twice: once to count the UTF-8 bytes they take,
// which fixes the size of the one pool allocation, and once to convert
// them with the formatter, limited to that count. Both walks stay within
// the LoadOptionsSize / 2 units that the firmware reported: the count
// stops at the last unit, and the formatter never goes past the units
// that the count covered.
#include "command_line.h"

#include "char_class_table.h"
#include "formatted_output.h"
#include "log_message.h"
#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/memory_types.h"
#include "uefi/status_codes.h"
#include "uefi/system_table.h"

namespace {

// The count at which the text is too long (1023 bytes of text at most).
constexpr uint32_t TOO_LONG_COUNT = COMMAND_LINE_MAX_TEXT + 1;

bool is_high_surrogate(uint32_t unit) {
    return unit >= 0xd800 && unit <= 0xdbff;
}

bool is_low_surrogate(uint32_t unit) {
    return unit >= 0xdc00 && unit <= 0xdfff;
}

// The UTF-8 byte count of the command line in the unit_count units at
// units, cut as described in command_line.h. Each unit counts the bytes
// that the formatter's UTF-16 conversion gives it: an unpaired surrogate
// becomes U+FFFD, 3 bytes.
uint32_t count_command_line_bytes(const CHAR16* units, uint32_t unit_count) {
    uint32_t count = 0;
    // The count before the last unquoted ASCII white space seen.
    uint32_t cut = 0;
    bool in_quotes = false;

    uint32_t index = 0;
    while (index < unit_count) {
        const uint32_t unit = units[index];
        if (unit == 0 || unit == 0x0a) {
            break;
        }
        if (unit <= 0x7f) {
            if (unit == '"') {
                in_quotes = !in_quotes;
            } else if (!in_quotes && has_char_class(static_cast<char>(unit), CLASS_SPACE)) {
                cut = count;
            }
            count += 1;
        } else if (unit < 0x800) {
            count += 2;
        } else if (is_high_surrogate(unit)) {
            // A high surrogate as the very last unit is dropped: its
            // partner, if any, lies beyond the options.
            if (index + 1 == unit_count) {
                break;
            }
            if (is_low_surrogate(units[index + 1])) {
                count += 4;
                ++index;
            } else {
                count += 3;
            }
        } else {
            count += 3;
        }

        if (count >= TOO_LONG_COUNT) {
            log_message(MSG_ERROR "ERROR: Command line is too long: truncated to %d bytes\n",
                        static_cast<int32_t>(cut));
            return cut;
        }
        ++index;
    }
    return count;
}

}  // namespace

char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* length) {
    const CHAR16* options = nullptr;
    uint32_t unit_count = 0;
    if (image != nullptr && image->LoadOptions != nullptr) {
        options = static_cast<const CHAR16*>(image->LoadOptions);
        // An odd size loses its last byte.
        unit_count = image->LoadOptionsSize / 2;
    }

    const uint32_t count = count_command_line_bytes(options, unit_count);

    char* buffer = nullptr;
    const EFI_STATUS status = firmware_root_table->BootServices->AllocatePool(
        EfiLoaderData, count + 1, reinterpret_cast<void**>(&buffer));
    if (status != EFI_SUCCESS) {
        return nullptr;
    }

    // With a precision of count the formatter reads only the units that
    // were counted, and its NUL lands at buffer[count] at the latest.
    format_string(buffer, count + 1, "%.*ls", static_cast<int32_t>(count), options);
    *length = static_cast<int32_t>(count + 1);
    return buffer;
}

void load_options_hook(void** options, UINT32* size) {
    (void)options;
    (void)size;
}
