// Pieces of a whole-boot firmware shared by the boot-sequence tests
// (boot_world.h) and the whole-boot fuzzer: the stub's globals back at
// their image-load values, the Secure Boot variables, the firmware's
// properties tables and a TPM event log.
#ifndef HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_FIRMWARE_SETTINGS_H
#define HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_FIRMWARE_SETTINGS_H

#include <stdint.h>

#include <optional>
#include <vector>

#include "event_log_fixtures.h"
#include "fake_firmware.h"
#include "fake_tcg2.h"

enum class secure_boot_setting { no_variables, disabled, enabled, unknown };

// Every global of the stub that a boot changes, the option globals, the
// fake processor registers, the recorded hand-over and the image's
// unpacked size, as a freshly loaded image has them.
void reset_stub_globals();

// The SecureBoot and SetupMode variables for the setting; "unknown" is a
// SecureBoot variable of the wrong size.
void set_secure_boot_variables(fake_firmware& firmware, secure_boot_setting setting);

// EFI_PROPERTIES_TABLE with this MemoryProtectionAttribute and
// EFI_RT_PROPERTIES_TABLE with this RuntimeServicesSupported, each only
// when given; the tables are built in the vectors, which must outlive the
// firmware.
void install_properties_tables(fake_firmware& firmware,
                               std::optional<uint64_t> memory_protection_attribute,
                               std::optional<uint32_t> runtime_services_supported,
                               std::vector<uint8_t>* properties_table,
                               std::vector<uint8_t>* rt_properties_table);

// A TCG 1.2 log of two events, built in `log`, answered by `tcg2`.
void give_tpm_log(fake_tcg2& tcg2, packed_log* log);

#endif
