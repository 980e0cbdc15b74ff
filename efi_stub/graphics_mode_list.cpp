// The mode list (see graphics_mode_list.h). The header and mode lines
// carry no level mark, so they show without the message prefix; the two
// fixed texts go to the console directly.
#include "graphics_mode_list.h"

#include "console.h"
#include "graphics_mode_query.h"
#include "key_wait.h"
#include "log_message.h"
#include "stub_globals.h"

namespace {

constexpr uint32_t KEY_WAIT_MICROSECONDS = 10000000;

// Format names by PixelFormat value; the last row stands for every value
// beyond PixelBltOnly. Kept as characters, not pointers, so that the
// table needs no relocation.
constexpr uint32_t OTHER_FORMAT_ROW = 4;
constexpr char FORMAT_TEXTS[OTHER_FORMAT_ROW + 1][4] = {"rgb", "bgr", "", "blt", "xxx"};

const char* format_text(EFI_GRAPHICS_PIXEL_FORMAT format) {
    const uint32_t value = static_cast<uint32_t>(format);
    return FORMAT_TEXTS[value <= PixelBltOnly ? value : OTHER_FORMAT_ROW];
}

void print_mode_line(uint32_t number, uint32_t current, const graphics_mode_values& mode) {
    // The unusable mark follows pixel_format_is_usable, so a format word
    // with the top bit set is marked too.
    const bool usable = pixel_format_is_usable(mode.format);
    // Only a bit-mask mode has a depth worth showing; 0 prints nothing.
    const uint32_t depth = mode.format == PixelBitMask ? mode.depth : 0;
    log_message("Mode %3u %c%c: Resolution %ux%u-%s%.0hhu\n", number,
                number == current ? '*' : ' ', usable ? ' ' : '-', mode.width, mode.height,
                format_text(mode.format), depth);
}

}  // namespace

void print_mode_list(EFI_GRAPHICS_OUTPUT_PROTOCOL* device) {
    const uint32_t current = device->Mode->Mode;
    const uint32_t count = device->Mode->MaxMode;

    log_message("Available graphics modes are 0-%u\n", count - 1);
    console_write_utf8("  * = current mode\n  - = unusable mode\n");
    for (uint32_t number = 0; number < count; ++number) {
        graphics_mode_values mode;
        if (query_mode_values(device, number, &mode))
            print_mode_line(number, current, mode);
    }

    console_write_utf8("\nPress any key to continue (or wait 10 seconds)\n");
    EFI_INPUT_KEY key;
    const EFI_STATUS status = await_key_or_timer(KEY_WAIT_MICROSECONDS, &key);
    if (status != EFI_SUCCESS && status != EFI_TIMEOUT) {
        log_message(MSG_ERROR "ERROR: Unable to read key, continuing in 10 seconds\n");
        firmware_root_table->BootServices->Stall(KEY_WAIT_MICROSECONDS);
    }
}
