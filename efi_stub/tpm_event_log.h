// The copy of the firmware's TPM event log that the kernel receives as a
// configuration table.
#ifndef HALVO_EFI_STUB_TPM_EVENT_LOG_H
#define HALVO_EFI_STUB_TPM_EVENT_LOG_H

#include "uefi/base_types.h"

#pragma GCC visibility push(hidden)

// b7799cb0-eca2-4943-9667-1fae07b747fa
constexpr EFI_GUID TPM_LOG_TABLE_GUID = {
    0xb7799cb0, 0xeca2, 0x4943, {0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa}};

// The table: EfiLoaderData pool of log_size + 12 bytes, zero where not
// written (the three bytes behind the log among them).
struct tpm_event_log_table {
    // Bytes of log copied to log_bytes.
    UINT32 log_size;
    // Bytes that the events of the firmware's final-events table took when
    // the copy was made; 0 for a TCG 1.2 log.
    UINT32 preboot_event_bytes;
    // EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 or _TCG_2, as the firmware gave it.
    UINT8 log_format;
    // The log from its first event on.
    UINT8 log_bytes[];
};

static_assert(offsetof(tpm_event_log_table, log_bytes) == 9, "tpm log table layout");
static_assert(sizeof(tpm_event_log_table) == 12, "the block is log_size + 12 bytes");

// Copies the TPM event log, in the crypto-agile format when the firmware
// offers it and else in the TCG 1.2 format, into a new table under
// TPM_LOG_TABLE_GUID. A missing TPM or log is no error: nothing is made.
// The only message is the one about a failed allocation.
void save_tpm_event_log();

#pragma GCC visibility pop

#endif
