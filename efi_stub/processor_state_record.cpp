// The processor state record and the long-descriptor check.

#include "processor_state_record.h"

#include "configuration_tables.h"
#include "log_message.h"
#include "processor_registers.h"
#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/memory_types.h"
#include "uefi/system_table.h"

// Captures the processor's mode and system control register at entry and again at the hand-over,
// in one pool block published as a configuration table. verify_cpu_and_save_entry_state must
// succeed first: it allocates the block, fills the entry half and checks the processor.
// save_exit_cpu_state later fills the exit half through the same saved_cpu_state pointer.
cpu_state_record* saved_cpu_state = nullptr;

namespace {

// ID_MMFR0 bits 3:0: VMSAv7 with long descriptors (5), and its successors.
bool has_long_descriptors(uint32_t id_mmfr0)
{
    // Only the low four bits count: 0x10201105 gives 5 and passes, 0x10201104 gives 4 and is
    // refused.
    const uint32_t vmsa = id_mmfr0 & 0xf;
    return vmsa >= 5 && vmsa <= 7;
}

bool in_hyp_mode(uint32_t cpsr)
{
    return (cpsr & PSR_MODE_FIELD) == PSR_MODE_HYP;
}

// HSCTLR is not accessible from SVC mode, so cpsr must describe the mode the processor is in now.
uint32_t read_system_control(uint32_t cpsr)
{
    return in_hyp_mode(cpsr) ? read_hsctlr() : read_sctlr();
}

}  // namespace

EFI_STATUS verify_cpu_and_save_entry_state()
{
    EFI_BOOT_SERVICES* services = firmware_root_table->BootServices;
    const uint32_t cpsr = read_cpsr();
    const uint32_t control = read_system_control(cpsr);
    // Bit 0 is the MMU enable in both SCTLR and HSCTLR, so one test serves either mode.
    log_message(MSG_INFO "Entering in %s mode with MMU %sabled\n", in_hyp_mode(cpsr) ? "HYP" : "SVC",
                (control & 1) != 0 ? "en" : "dis");

    void* block = nullptr;
    EFI_STATUS status = services->AllocatePool(EfiLoaderData, sizeof(cpu_state_record), &block);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: allocate_pool() failed\n");
        return status;
    }
    saved_cpu_state = static_cast<cpu_state_record*>(block);
    // AllocatePool does not clear memory: the exit fields stay undefined until
    // save_exit_cpu_state.
    saved_cpu_state->entry_cpsr = cpsr;
    saved_cpu_state->entry_system_control = control;

    status = services->InstallConfigurationTable(&CPU_STATE_RECORD_GUID, saved_cpu_state);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: install_configuration_table() failed\n");
        services->FreePool(saved_cpu_state);
        saved_cpu_state = nullptr;
        return status;
    }

    if (!has_long_descriptors(read_id_mmfr0())) {
        log_message(MSG_ERROR "ERROR: This LPAE kernel is not supported by your CPU\n");
        // A table the firmware refuses to remove stays installed with its
        // record, which is then kept rather than freed under it.
        if (remove_table_and_free(CPU_STATE_RECORD_GUID, saved_cpu_state))
            saved_cpu_state = nullptr;
        return EFI_UNSUPPORTED;
    }
    return EFI_SUCCESS;
}

void save_exit_cpu_state()
{
    const uint32_t cpsr = read_cpsr();
    // The pointer is not tested, so a null record would be written through here.
    saved_cpu_state->exit_cpsr = cpsr;
    saved_cpu_state->exit_system_control = read_system_control(cpsr);
}
