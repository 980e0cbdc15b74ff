// The processor state record and the long-descriptor check over the fake
// firmware.

#include <gtest/gtest.h>

#include "fake_firmware.h"
#include "fake_processor_registers.h"
#include "processor_state_record.h"
#include "stub_globals.h"

namespace {

// Only one fake firmware may exist at a time: each case makes its own.
struct ProcessorStateRecord : ::testing::Test {
    void SetUp() override
    {
        // The registers and the saved record pointer are globals; without this a case would start
        // with values left by the one before it.
        fake_registers = fake_processor_registers{};
        saved_cpu_state = nullptr;
    }
    // By now the fake that a case made on its own stack is gone, so the global would be left
    // pointing at a dead system table.
    void TearDown() override { firmware_root_table = nullptr; }
};

TEST_F(ProcessorStateRecord, EntryStateIsReportedAndRecordedByMode)
{
    struct Case {
        uint32_t cpsr, sctlr, hsctlr;
        const char* message;
        uint32_t recorded_control;
    };
    // The low five bits of CPSR give the mode: 0x1a is HYP, 0x13 SVC and 0x1f System. Bit 0 of the
    // control register is the MMU enable. In the second and last rows SCTLR and HSCTLR disagree on
    // that bit, so reading the wrong one would change both the message and the recorded value.
    const Case cases[] = {
        {0x600001d3, 0x00c5187d, 0x30c50830, "Entering in SVC mode with MMU enabled\n", 0x00c5187d},
        {0x600001da, 0x00c5187d, 0x30c50830, "Entering in HYP mode with MMU disabled\n", 0x30c50830},
        {0x600001da, 0x00c5187c, 0x30c50831, "Entering in HYP mode with MMU enabled\n", 0x30c50831},
        // Any mode but HYP counts as SVC, with SCTLR.
        {0x600001df, 0x00c50078, 0x30c50831, "Entering in SVC mode with MMU disabled\n", 0x00c50078},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fake_firmware fresh;
        // Each round has its own fake, destroyed at the end of the round, so the global is pointed
        // at the new one before the stub runs.
        firmware_root_table = fresh.system_table();
        fake_registers.cpsr = c.cpsr;
        fake_registers.sctlr = c.sctlr;
        fake_registers.hsctlr = c.hsctlr;

        ASSERT_EQ(verify_cpu_and_save_entry_state(), EFI_SUCCESS);
        EXPECT_EQ(fresh.console_text(), std::string("EFI stub: ") + c.message);
        auto* record = static_cast<cpu_state_record*>(fresh.find_table(CPU_STATE_RECORD_GUID));
        ASSERT_NE(record, nullptr);
        // The installed table and the stub's global must name the same record, since the exit
        // state is written later through one and read through the other.
        EXPECT_EQ(record, saved_cpu_state);
        EXPECT_EQ(record->entry_cpsr, c.cpsr);
        EXPECT_EQ(record->entry_system_control, c.recorded_control);
    }
}

TEST_F(ProcessorStateRecord, ExitStateFollowsTheModeFoundAtTheExit)
{
    fake_firmware firmware;
    firmware_root_table = firmware.system_table();
    ASSERT_EQ(verify_cpu_and_save_entry_state(), EFI_SUCCESS);
    // The entry ran with the default SVC registers; switching to HYP now shows that the mode is
    // read afresh at the exit, not taken from the entry state.
    fake_registers.cpsr = 0x600001da;
    fake_registers.hsctlr = 0x30c50831;
    // Counted after the entry's own calls, so the comparison below covers save_exit_cpu_state()
    // alone.
    const unsigned calls_before = firmware.calls().size();
    save_exit_cpu_state();
    auto* record = static_cast<cpu_state_record*>(firmware.find_table(CPU_STATE_RECORD_GUID));
    EXPECT_EQ(record->exit_cpsr, 0x600001dau);
    EXPECT_EQ(record->exit_system_control, 0x30c50831u);
    EXPECT_EQ(firmware.calls().size(), calls_before) << "no firmware call after the exit";
}

TEST_F(ProcessorStateRecord, OnlyLongDescriptorProcessorsPass)
{
    // Tries every value of the lowest four bits of ID_MMFR0. 5 to 7 pass: 5 gives 0x10201105, the
    // fake's default. 4 is just too low, and 8 to 15 are refused although they are larger numbers.
    for (uint32_t vmsa = 0; vmsa < 16; ++vmsa) {
        SCOPED_TRACE(vmsa);
        fake_firmware fresh;
        firmware_root_table = fresh.system_table();
        fake_registers.id_mmfr0 = 0x10201100 | vmsa;
        const bool passes = vmsa >= 5 && vmsa <= 7;
        EXPECT_EQ(verify_cpu_and_save_entry_state(), passes ? EFI_SUCCESS : EFI_UNSUPPORTED);
        EXPECT_EQ(fresh.find_table(CPU_STATE_RECORD_GUID) != nullptr, passes);
        // The one allocation left after a pass is the record itself, which the installed table
        // still names; a refusal must leave none.
        EXPECT_EQ(fresh.live_allocations().size(), passes ? 1u : 0u) << fresh.describe_live_allocations();
        EXPECT_EQ(fresh.console_text().find("ERROR: This LPAE kernel is not supported by your CPU\n") !=
                      std::string::npos,
                  !passes);
    }
}

// On a processor without long descriptors the table is removed again; the
// record is freed only when the firmware confirms that no table names it.
TEST_F(ProcessorStateRecord, RecordOutlivesATableThatTheFirmwareWillNotRemove)
{
    struct Case {
        const char* label;
        EFI_STATUS removal;  // EFI_SUCCESS: the fake's own removal
        bool freed;
    };
    const Case cases[] = {
        {"removed", EFI_SUCCESS, true},
        {"nothing to remove", EFI_NOT_FOUND, true},
        {"refused", EFI_OUT_OF_RESOURCES, false},
        {"refused as a bad parameter", EFI_INVALID_PARAMETER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fake_firmware fresh;
        firmware_root_table = fresh.system_table();
        // The low four bits are 4, one below the lowest value that passes, so each case reaches
        // the removal.
        fake_registers.id_mmfr0 = 0x10201104;
        // The first InstallConfigurationTable call installs the record and has to succeed; the
        // second is the removal, the only one made to fail.
        if (c.removal != EFI_SUCCESS)
            fresh.fail_call(fake_service::InstallConfigurationTable, 2, c.removal);

        EXPECT_EQ(verify_cpu_and_save_entry_state(), EFI_UNSUPPORTED);
        EXPECT_EQ(fresh.count_calls(fake_service::FreePool), c.freed ? 1u : 0u);
        // After a refused removal the table still points at the record, so freeing it would leave
        // the firmware's table naming released memory. The leak is the accepted outcome.
        if (!c.freed) {
            void* table = fresh.find_table(CPU_STATE_RECORD_GUID);
            ASSERT_NE(table, nullptr);
            const auto live = fresh.live_allocations();
            ASSERT_EQ(live.size(), 1u);
            EXPECT_EQ(live[0].address, reinterpret_cast<uintptr_t>(table))
                << "the installed table names the live record";
        }
    }
}

TEST_F(ProcessorStateRecord, FirmwareFailuresReturnTheirStatusAndLeaveNothing)
{
    struct Case {
        fake_service service;
        const char* message;
    };
    const Case cases[] = {
        {fake_service::AllocatePool, "EFI stub: ERROR: allocate_pool() failed\n"},
        {fake_service::InstallConfigurationTable, "EFI stub: ERROR: install_configuration_table() failed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fake_firmware fresh;
        firmware_root_table = fresh.system_table();
        // The registers keep their passing defaults, so the failure comes from the firmware alone.
        // When the installation fails, the pool allocation before it has already succeeded, and
        // the empty live list below shows that the record was given back.
        fresh.fail_call(c.service, 1, EFI_OUT_OF_RESOURCES);
        EXPECT_EQ(verify_cpu_and_save_entry_state(), EFI_OUT_OF_RESOURCES);
        EXPECT_NE(fresh.console_text().find(c.message), std::string::npos) << fresh.console_text();
        EXPECT_EQ(fresh.find_table(CPU_STATE_RECORD_GUID), nullptr);
        EXPECT_TRUE(fresh.live_allocations().empty()) << fresh.describe_live_allocations();
    }
}

}  // namespace
