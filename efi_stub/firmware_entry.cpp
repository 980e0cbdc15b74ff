// UEFI application entry of the image.
//
// Placeholder until the firmware boot sequence is written: the image does
// not yet boot as a UEFI application, so it tells the firmware so and
// returns, leaving the firmware in control.

#include <stdint.h>

namespace {
constexpr uint32_t efi_unsupported = 0x80000003;
}

extern "C" uint32_t firmware_boot_main(void* image_handle, void* system_table)
{
    (void)image_handle;
    (void)system_table;
    return efi_unsupported;
}
