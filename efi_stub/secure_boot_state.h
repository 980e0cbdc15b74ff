// Whether UEFI Secure Boot is in force, from the firmware's variables.
#ifndef HALVO_EFI_STUB_SECURE_BOOT_STATE_H
#define HALVO_EFI_STUB_SECURE_BOOT_STATE_H

#include <stdint.h>

#include "uefi/base_types.h"

#pragma GCC visibility push(hidden)

// Three distinct non-zero values, none of them 0, so that no truth test
// or default can stand for "disabled": anything that loads files named on
// the (unsigned) command line must compare with SECURE_BOOT_DISABLED
// itself, and an undetermined state then counts as enabled.
enum secure_boot_state : uint32_t {
    SECURE_BOOT_UNKNOWN = 1,
    SECURE_BOOT_DISABLED = 2,
    SECURE_BOOT_ENABLED = 3,
};

// 605dab50-e046-4300-abb6-3dd810dd8b23: the vendor of the variables of a
// shim boot loader.
constexpr EFI_GUID MOK_VARIABLE_GUID = {
    0x605dab50, 0xe046, 0x4300, {0xab, 0xb6, 0x3d, 0xd8, 0x10, 0xdd, 0x8b, 0x23}};

// Reads "SecureBoot" and "SetupMode" of the global variables and, when
// neither already says that Secure Boot is off, the shim's volatile
// "MokSBStateRT". SECURE_BOOT_DISABLED when "SecureBoot" is absent or 0,
// the platform is in setup mode, or shim reports validation turned off;
// SECURE_BOOT_UNKNOWN (with an error message) when "SecureBoot" cannot be
// read for another reason; SECURE_BOOT_ENABLED (with a message) otherwise.
secure_boot_state query_secure_boot_state();

#pragma GCC visibility pop

#endif
