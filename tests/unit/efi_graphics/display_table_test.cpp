// Publishing and removing the display record's configuration table.
#include "display_table.h"

#include <gtest/gtest.h>

#include <cstring>

#include "firmware_fixture.h"

namespace {

using DisplayTable = FirmwareTest;

// The lookup by GUID must return the very pointer that create gave. Runtime services data is
// required because that memory stays reserved after boot services end, when the kernel reads the
// record.
TEST_F(DisplayTable, CreateInstallsAZeroedRuntimeRecord) {
    display_record* record = create_display_table();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), record);

    const auto live = firmware->live_allocations();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live[0].is_pool);
    EXPECT_EQ(live[0].type, EfiRuntimeServicesData);
    EXPECT_EQ(live[0].bytes, 64u);

    // The fake fills pool with 0xaf: every byte must have been cleared.
    uint8_t zeros[64] = {};
    EXPECT_EQ(std::memcmp(record, zeros, sizeof zeros), 0);
}

// Fails the two steps of creation in turn. When the install fails the pool already exists, so the
// empty allocation list shows that it was given back.
TEST_F(DisplayTable, CreateFailsCleanly) {
    struct failure_case {
        fake_service service;
        EFI_STATUS status;
    };
    const failure_case cases[] = {
        {fake_service::AllocatePool, EFI_OUT_OF_RESOURCES},
        {fake_service::InstallConfigurationTable, EFI_OUT_OF_RESOURCES},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(fake_service_name(c.service));
        TearDown();
        SetUp();
        // Set after SetUp, since the plan belongs to the new firmware object. The number 1 means
        // the first call of that service.
        firmware->fail_call(c.service, 1, c.status);
        EXPECT_EQ(create_display_table(), nullptr);
        EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
        EXPECT_EQ(firmware->console_text(), "");
    }
}

TEST_F(DisplayTable, RemoveUninstallsAndFrees) {
    display_record* record = create_display_table();
    ASSERT_NE(record, nullptr);
    remove_display_table(record);
    EXPECT_EQ(firmware->find_table(DISPLAY_TABLE_GUID), nullptr);
    EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
}

// The call log starts empty, so any firmware call made for a null record would show here.
TEST_F(DisplayTable, RemoveOfNullCallsNothing) {
    remove_display_table(nullptr);
    EXPECT_TRUE(firmware->calls().empty());
}

// Creating makes the first InstallConfigurationTable call and removing the second, so the failure
// is set on call 2. With EFI_NOT_FOUND no allocation remains; with EFI_DEVICE_ERROR the record is
// still live.
TEST_F(DisplayTable, RemoveFreesTheRecordOnlyWhenTheTableIsGone) {
    // Already uninstalled (EFI_NOT_FOUND): freed. Refused otherwise: the
    // table may still name the record, which must then stay valid.
    struct removal_case {
        EFI_STATUS uninstall_status;
        bool freed;
    };
    const removal_case cases[] = {
        {EFI_NOT_FOUND, true},
        {EFI_INVALID_PARAMETER, false},
        {EFI_DEVICE_ERROR, false},
    };
    for (const removal_case& c : cases) {
        TearDown();
        SetUp();
        display_record* record = create_display_table();
        ASSERT_NE(record, nullptr);
        firmware->fail_call(fake_service::InstallConfigurationTable, 2, c.uninstall_status);
        remove_display_table(record);
        // The record is the sole allocation here, so an empty list means that it was freed.
        EXPECT_EQ(firmware->live_allocations().empty(), c.freed) << std::hex << c.uninstall_status;
    }
}

}  // namespace
