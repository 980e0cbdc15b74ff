// The Secure Boot decision: three one-byte variable reads, first answer
// that says "off" wins, anything unclear counts as on.
#include "secure_boot_state.h"

#include "log_message.h"
#include "stub_globals.h"
#include "uefi/global_variables.h"
#include "uefi/runtime_services.h"
#include "uefi/status_codes.h"
#include "uefi/system_table.h"

namespace {

// The variable names, UTF-16 in read-only data.
const CHAR16 SECURE_BOOT_NAME[] = {'S', 'e', 'c', 'u', 'r', 'e', 'B', 'o', 'o', 't', 0};
const CHAR16 SETUP_MODE_NAME[] = {'S', 'e', 't', 'u', 'p', 'M', 'o', 'd', 'e', 0};
const CHAR16 MOK_STATE_NAME[] = {'M', 'o', 'k', 'S', 'B', 'S', 't', 'a', 't', 'e', 'R', 'T', 0};

// Reads one byte of a variable. The firmware writes *value (and
// *attributes when asked for) only on success; the caller's initial values
// stand otherwise.
EFI_STATUS read_variable_byte(const CHAR16* name, const EFI_GUID& vendor, UINT32* attributes,
                              UINT8* value) {
    UINTN size = 1;
    return firmware_root_table->RuntimeServices->GetVariable(name, &vendor, attributes, &size,
                                                             value);
}

}  // namespace

secure_boot_state query_secure_boot_state() {
    // Starts non-zero: a firmware that reports success without writing the
    // byte must not make Secure Boot look switched off.
    UINT8 secure_boot = 1;
    EFI_STATUS status =
        read_variable_byte(SECURE_BOOT_NAME, EFI_GLOBAL_VARIABLE, nullptr, &secure_boot);
    if (status == EFI_NOT_FOUND) {
        return SECURE_BOOT_DISABLED;
    }
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return SECURE_BOOT_UNKNOWN;
    }

    // An unreadable "SetupMode" keeps its 0: setup mode off.
    UINT8 setup_mode = 0;
    read_variable_byte(SETUP_MODE_NAME, EFI_GLOBAL_VARIABLE, nullptr, &setup_mode);

    if (secure_boot == 0) {
        return SECURE_BOOT_DISABLED;
    }
    if (setup_mode == 1) {
        return SECURE_BOOT_DISABLED;
    }

    // shim creates a volatile "MokSBStateRT" of 1 when its user switched
    // validation off. A non-volatile one could have been planted earlier by
    // anyone who could write variables, so it does not count. The initial
    // values make an answer that writes nothing count as "on".
    UINT32 attributes = EFI_VARIABLE_NON_VOLATILE;
    UINT8 mok_state = 0;
    status = read_variable_byte(MOK_STATE_NAME, MOK_VARIABLE_GUID, &attributes, &mok_state);
    if (status == EFI_SUCCESS && (attributes & EFI_VARIABLE_NON_VOLATILE) == 0 &&
        mok_state == 1) {
        return SECURE_BOOT_DISABLED;
    }

    log_message(MSG_INFO "UEFI Secure Boot is enabled.\n");
    return SECURE_BOOT_ENABLED;
}
