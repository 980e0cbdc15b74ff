// The processor state at the firmware's entry and at the hand-over, kept
// for the kernel as a configuration table, and the check that the
// processor has long-descriptor translation.
#ifndef HALVO_EFI_STUB_PROCESSOR_STATE_RECORD_H
#define HALVO_EFI_STUB_PROCESSOR_STATE_RECORD_H

#include <stdint.h>

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// ef79e4aa-3c3d-4989-b902-07a943e550d2
constexpr EFI_GUID CPU_STATE_RECORD_GUID = {
    0xef79e4aa, 0x3c3d, 0x4989, {0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2}};

struct cpu_state_record {
    uint32_t entry_cpsr;
    uint32_t entry_system_control;  // HSCTLR in HYP mode, else SCTLR
    uint32_t exit_cpsr;
    uint32_t exit_system_control;
};
static_assert(sizeof(cpu_state_record) == 16, "the record is four words");

// The installed record; null until verify_cpu_and_save_entry_state has
// allocated it.
extern cpu_state_record* saved_cpu_state;

// Reports the entry mode and MMU state, installs the record with the entry
// values and refuses a processor without long-descriptor translation.
// 0, or the failing status after its message (nothing left allocated).
EFI_STATUS verify_cpu_and_save_entry_state();

// Completes the record with the values at the hand-over.  Runs after boot
// services are gone: no firmware call, no message.
void save_exit_cpu_state();

#pragma GCC visibility pop

#endif
