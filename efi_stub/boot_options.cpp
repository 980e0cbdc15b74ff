// Applying the boot options (see boot_options.h).
#include "boot_options.h"

#include <stdint.h>
#include <string.h>

#include "command_line.h"
#include "command_line_words.h"
#include "framebuffer_option.h"
#include "option_globals.h"
#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/memory_types.h"
#include "uefi/system_table.h"

namespace {

constexpr int32_t QUIET_LOG_THRESHOLD = 4;
constexpr int32_t DEBUG_LOG_THRESHOLD = 10;

enum option_action : uint8_t {
    END_OF_OPTIONS,
    SET_NO_RANDOMIZE,
    SET_QUIET,
    SET_SKIP_INITRD,
    APPLY_EFI_ITEMS,
    APPLY_VIDEO_VALUE,
};

// Whether a row applies to a word with or without a value.
enum value_rule : uint8_t {
    ANY_VALUE,      // with a value or without one
    WITH_VALUE,     // only with a value
    WITHOUT_VALUE,  // only without a value
};

// One option word. The name is held in the row itself, not pointed to:
// the image is loaded anywhere without relocations, so initialised data
// holds no addresses.
struct boot_option_row {
    char param[9];
    value_rule rule;
    option_action action;
};

// Names are compared whole and case-sensitively. Each name has one row,
// so a word whose value does not suit its row does nothing.
constexpr boot_option_row BOOT_OPTION_ROWS[] = {
    {"--", WITHOUT_VALUE, END_OF_OPTIONS},
    {"nokaslr", ANY_VALUE, SET_NO_RANDOMIZE},
    {"quiet", ANY_VALUE, SET_QUIET},
    {"noinitrd", ANY_VALUE, SET_SKIP_INITRD},
    {"efi", WITH_VALUE, APPLY_EFI_ITEMS},
    {"video", WITH_VALUE, APPLY_VIDEO_VALUE},
};

const boot_option_row* find_option_row(const char* param, const char* value) {
    for (const boot_option_row& row : BOOT_OPTION_ROWS) {
        if (strcmp(param, row.param) != 0) {
            continue;
        }
        const bool suits = row.rule == ANY_VALUE || (row.rule == WITH_VALUE) == (value != nullptr);
        return suits ? &row : nullptr;
    }
    return nullptr;
}

// The items of an "efi" value, tested in this order. nochunk and novamap
// are assigned by every "efi" option; the others change only when their
// item is present, so with both PCI items the later test, clearing, wins.
void apply_efi_items(const char* items) {
    no_chunking = list_contains_word(items, "nochunk") ? 1 : 0;
    keep_physical_map = list_contains_word(items, "novamap") ? 1 : 0;
    efi_option_flag = 0;
    if (list_contains_word(items, "disable_early_pci_dma")) {
        stop_pci_dma = 1;
    }
    if (list_contains_word(items, "no_disable_early_pci_dma")) {
        stop_pci_dma = 0;
    }
    if (list_contains_word(items, "debug")) {
        log_threshold = DEBUG_LOG_THRESHOLD;
    }
}

// Applies one word; false when it ends the options.
bool apply_option(const boot_option_row& row, const char* value) {
    switch (row.action) {
    case END_OF_OPTIONS:
        return false;
    case SET_NO_RANDOMIZE:
        no_randomize = 1;
        break;
    case SET_QUIET:
        log_threshold = QUIET_LOG_THRESHOLD;
        break;
    case SET_SKIP_INITRD:
        skip_initrd = 1;
        break;
    case APPLY_EFI_ITEMS:
        apply_efi_items(value);
        break;
    case APPLY_VIDEO_VALUE:
        // Only "efifb:" values are the stub's; other "video" values are
        // the kernel's.
        if (strncmp(value, "efifb:", 6) == 0) {
            parse_framebuffer_option(value + 6);
        }
        break;
    }
    return true;
}

}  // namespace

EFI_STATUS apply_boot_options(const char* text) {
    if (text == nullptr) {
        return EFI_SUCCESS;
    }

    // The words are cut out in place, so the parser works on a copy: the
    // command line itself goes to the kernel unchanged.
    const size_t length = strnlen(text, COMMAND_LINE_MAX_TEXT);
    char* copy = nullptr;
    const EFI_STATUS status = firmware_root_table->BootServices->AllocatePool(
        EfiLoaderData, length + 1, reinterpret_cast<void**>(&copy));
    if (status != EFI_SUCCESS) {
        return status;
    }
    memcpy(copy, text, length);
    copy[length] = 0;

    char* cursor = skip_whitespace(copy);
    while (*cursor != 0) {
        char* param = nullptr;
        char* value = nullptr;
        cursor = take_next_param(cursor, &param, &value);
        const boot_option_row* row = find_option_row(param, value);
        if (row != nullptr && !apply_option(*row, value)) {
            break;
        }
    }

    firmware_root_table->BootServices->FreePool(copy);
    return EFI_SUCCESS;
}
