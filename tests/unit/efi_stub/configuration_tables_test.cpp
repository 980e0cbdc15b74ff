// lookup_configuration_table over a system table of the test's own.

#include <gtest/gtest.h>

#include "configuration_tables.h"
#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

constexpr EFI_GUID first_guid = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe0}};
// Differs from first_guid only in its last byte.
constexpr EFI_GUID near_guid = {0xb1b621d5, 0xf19c, 0x41a5, {0x83, 0x0b, 0xd9, 0x15, 0x2c, 0x69, 0xaa, 0xe1}};
constexpr EFI_GUID other_guid = {0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// The wanted GUID stands second and again third, behind one that differs in the final byte. A
// lookup that compares only a prefix would return &tables[0], and one that keeps the last match
// &tables[2].
struct ConfigurationTableLookup : ::testing::Test {
    int tables[3] = {};
    EFI_CONFIGURATION_TABLE entries[3] = {
        {near_guid, &tables[0]}, {first_guid, &tables[1]}, {first_guid, &tables[2]}};
    EFI_SYSTEM_TABLE system{};

    void SetUp() override
    {
        system.NumberOfTableEntries = 3;
        system.ConfigurationTable = entries;
        // The lookup takes only a GUID, so it has to reach the entries through this global.
        firmware_root_table = &system;
    }
    // The fixture dies after its test, so the global must not keep pointing into it.
    void TearDown() override { firmware_root_table = nullptr; }
};

TEST_F(ConfigurationTableLookup, TheFirstEntryWithTheWholeGuidWins)
{
    EXPECT_EQ(lookup_configuration_table(first_guid), &tables[1]);
    EXPECT_EQ(lookup_configuration_table(near_guid), &tables[0]);
}

TEST_F(ConfigurationTableLookup, AnAbsentGuidOrAnEmptyListGivesNull)
{
    EXPECT_EQ(lookup_configuration_table(other_guid), nullptr);
    // The entries stay in place, so a null result shows that the count bounds the search.
    system.NumberOfTableEntries = 0;
    EXPECT_EQ(lookup_configuration_table(first_guid), nullptr);
}

}  // namespace
