/*
 * Puts the stub's globals and a fake firmware into a known state before a boot. The stub's state
 * lives in globals that outlast a run, so reset_stub_globals has to come before each further boot
 * in the same process. The other functions touch only the fakes and buffers handed to them and can
 * be called in any combination. Table bytes are written in little-endian order into the caller's
 * storage, whose address then goes to the firmware.
 */
#include "boot_firmware_settings.h"

#include "fake_processor_registers.h"
#include "handover_recorder.h"
#include "leave_boot_services.h"
#include "option_state.h"
#include "processor_state_record.h"
#include "runtime_globals.h"
#include "stub_globals.h"
#include "uefi/global_variables.h"
#include "uefi/runtime_services.h"

namespace {

// 880aaca3-4adc-4a04-9079-b747340825e5
constexpr EFI_GUID PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
// eb66918a-7eef-402a-842e-931d21c38ae9
constexpr EFI_GUID RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};

constexpr UINT32 NON_VOLATILE = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                EFI_VARIABLE_RUNTIME_ACCESS;

}  // namespace

void reset_stub_globals() {
    firmware_root_table = nullptr;
    reset_option_globals();
    runtime_va_start = 0x20000000;
    identity_runtime_map = 0;
    // Left nonzero, this would make the sweep's checks expect a silent failure and a display table
    // that stays installed.
    boot_services_exit_called = 0;
    saved_cpu_state = nullptr;
    fake_registers = fake_processor_registers{};
    handover = handover_record{};
    set_unpacked_size(DEFAULT_UNPACKED_SIZE);
}

void set_secure_boot_variables(fake_firmware& firmware, secure_boot_setting setting) {
    switch (setting) {
    // Writes nothing, so variables set earlier on this firmware would remain.
    case secure_boot_setting::no_variables:
        break;
    case secure_boot_setting::disabled:
        firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {0});
        break;
    case secure_boot_setting::enabled:
        firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {1});
        // SetupMode 0 means user mode, in which the platform key is enrolled.
        firmware.set_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {0});
        break;
    case secure_boot_setting::unknown:
        // A SecureBoot variable of the wrong size cannot be read as a state.
        firmware.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, NON_VOLATILE, {1, 0});
        break;
    }
}

void install_properties_tables(fake_firmware& firmware,
                               std::optional<uint64_t> memory_protection_attribute,
                               std::optional<uint32_t> runtime_services_supported,
                               std::vector<uint8_t>* properties_table,
                               std::vector<uint8_t>* rt_properties_table) {
    // Tests presence, not value: an attribute of 0 still installs a table.
    if (memory_protection_attribute) {
        // Version (4 bytes), length (4) and attribute (8) make the 16 that the length field
        // repeats.
        properties_table->assign(16, 0);
        put_le32(properties_table->data(), 0x00010000);
        put_le32(properties_table->data() + 4, 16);
        put_le64(properties_table->data() + 8, *memory_protection_attribute);
        firmware.install_table(PROPERTIES_TABLE_GUID, properties_table->data());
    }
    if (runtime_services_supported) {
        // Here version and length take 2 bytes each and the mask 4, so the length is 8.
        rt_properties_table->assign(8, 0);
        put_le16(rt_properties_table->data(), 1);
        put_le16(rt_properties_table->data() + 2, 8);
        put_le32(rt_properties_table->data() + 4, *runtime_services_supported);
        firmware.install_table(RT_PROPERTIES_TABLE_GUID, rt_properties_table->data());
    }
}

void give_tpm_log(fake_tcg2& tcg2, packed_log* log) {
    *log = packed_log{};
    log->add(tcg12_event(8, 68));
    log->add(tcg12_event(13, 10));
    // The second pointer is the start of the last event, not the end of the log.
    tcg2.give_log(EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, log->event(0), log->event(1));
}
