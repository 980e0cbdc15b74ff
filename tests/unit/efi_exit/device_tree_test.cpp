// Tests of the kernel's device tree: what a copied and a generated tree
// keep, what /chosen receives, the failures and their messages, and the
// firmware's own tree.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_tree_for_kernel.h"
#include "exit_test_support.h"
#include "firmware_device_tree.h"
#include "stub_globals.h"
#include "uefi/device_tree_table.h"

namespace {

constexpr char CONSTRUCT_FAILED[] = "EFI stub: ERROR: Unable to construct new device tree.\n";

std::vector<uint8_t> bytes_of(uint64_t value, unsigned length) {
    std::vector<uint8_t> bytes(length);
    for (unsigned i = 0; i < length; ++i) {
        bytes[length - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    return bytes;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> string_bytes(const char* text) {
    return std::vector<uint8_t>(text, text + std::strlen(text) + 1);
}

class DeviceTreeTest : public ExitTest {
protected:
    EFI_STATUS populate(const void* given, uint32_t given_size, const char* command_line,
                        uint64_t initrd_addr = 0, uint64_t initrd_size = 0) {
        new_tree.assign(NEW_TREE_SIZE, 0xa5);
        return populate_new_tree(new_tree.data(), given, given_size, command_line, initrd_addr,
                                 initrd_size);
    }
    tree_property chosen(const char* name) const {
        return read_property(new_tree.data(), "/chosen", name);
    }
    // The five properties that every finished tree has in /chosen, with the
    // memory-map placeholders still in place.
    void expect_system_table_and_placeholders() const {
        EXPECT_EQ(chosen("halvo,uefi-system-table").value,
                  bytes_of(reinterpret_cast<uintptr_t>(firmware_root_table), 8));
        EXPECT_EQ(chosen("halvo,uefi-mmap-start").value, std::vector<uint8_t>(8, 0xff));
        for (const char* name :
             {"halvo,uefi-mmap-size", "halvo,uefi-mmap-desc-size", "halvo,uefi-mmap-desc-ver"}) {
            EXPECT_EQ(chosen(name).value, std::vector<uint8_t>(4, 0xff)) << name;
        }
    }
    std::vector<uint8_t> new_tree;
};

TEST_F(DeviceTreeTest, CopiedTreeKeepsItsOwnContentAndGetsTheFirmwareFactsInChosen) {
    const std::vector<uint8_t> given = load_tree_fixture("with_chosen");
    const std::vector<uint8_t> original = given;
    ASSERT_EQ(populate(given.data(), static_cast<uint32_t>(given.size()), "console=ttyAMA0 rw",
                       0x48000000, 0x00123456),
              EFI_SUCCESS);
    const void* tree = new_tree.data();
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(firmware->console_text(), "");
    EXPECT_EQ(given, original) << "the given tree was changed";

    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    // The root is not touched: one-cell addresses stay.
    EXPECT_EQ(read_property(tree, "/", "#address-cells").value, bytes_of(1, 4));
    EXPECT_EQ(read_property(tree, "/", "#size-cells").value, bytes_of(1, 4));
    EXPECT_TRUE(read_property(tree, "/memory@40000000", "reg").found);
    // /chosen keeps what it had and is not written twice; each written
    // property replaces the old value of its name.
    EXPECT_EQ(chosen("stdout-path").value, string_bytes("/uart@9000000"));
    EXPECT_EQ(read_property(tree, "/chosen/options", "kept").value, bytes_of(1, 4));
    EXPECT_EQ(chosen("bootargs").value, string_bytes("console=ttyAMA0 rw"));
    EXPECT_EQ(chosen("halvo,initrd-start").value, bytes_of(0x48000000, 8));
    EXPECT_EQ(chosen("halvo,initrd-end").value, bytes_of(0x48123456, 8));
    expect_system_table_and_placeholders();

    // Packed: the total size is what the blocks use, not the 2 MiB buffer.
    const uint32_t total = fdt_totalsize(tree);
    EXPECT_EQ(total, fdt_off_dt_strings(tree) + fdt_size_dt_strings(tree));
    EXPECT_LT(total, given.size() + 512);
}

TEST_F(DeviceTreeTest, FinishedTreeReadsBackThroughDtc) {
    const std::vector<uint8_t> given = load_tree_fixture("without_chosen");
    ASSERT_EQ(populate(given.data(), 0, "root=/dev/vda2 quiet", 0xfff00000, 0x200000),
              EFI_SUCCESS);
    const std::string text = decompile_tree(new_tree.data());

    EXPECT_EQ(text.find("/memreserve/"), std::string::npos) << text;
    EXPECT_NE(text.find("compatible = \"halvo,test-board\";"), std::string::npos) << text;
    EXPECT_NE(text.find("chosen {"), std::string::npos) << text;
    EXPECT_NE(text.find("bootargs = \"root=/dev/vda2 quiet\";"), std::string::npos) << text;
    // The range that ends above 4 GiB carries into the upper cell.
    EXPECT_NE(text.find("halvo,initrd-start = <0x00 0xfff00000>;"), std::string::npos) << text;
    EXPECT_NE(text.find("halvo,initrd-end = <0x01 0x100000>;"), std::string::npos) << text;
    EXPECT_NE(text.find("halvo,uefi-mmap-start = <0xffffffff 0xffffffff>;"), std::string::npos)
        << text;
    EXPECT_NE(text.find("halvo,uefi-mmap-desc-ver = <0xffffffff>;"), std::string::npos) << text;
}

TEST_F(DeviceTreeTest, GeneratedTreeHasOnlyTheTwoCellCountsAtItsRootAndAChosenNode) {
    ASSERT_EQ(populate(nullptr, 0, "nokaslr"), EFI_SUCCESS);
    const void* tree = new_tree.data();
    ASSERT_EQ(fdt_check_header(tree), 0);
    EXPECT_EQ(fdt_num_mem_rsv(tree), 0);
    // libfdt puts each new property first in its node, so the names are
    // compared as sets.
    EXPECT_EQ(sorted(property_names(tree, "/")),
              (std::vector<std::string>{"#address-cells", "#size-cells"}));
    EXPECT_EQ(read_property(tree, "/", "#address-cells").value, bytes_of(2, 4));
    EXPECT_EQ(read_property(tree, "/", "#size-cells").value, bytes_of(2, 4));
    EXPECT_EQ(sorted(property_names(tree, "/chosen")),
              (std::vector<std::string>{"bootargs", "halvo,uefi-mmap-desc-size",
                                        "halvo,uefi-mmap-desc-ver", "halvo,uefi-mmap-size",
                                        "halvo,uefi-mmap-start", "halvo,uefi-system-table"}));
    expect_system_table_and_placeholders();
    EXPECT_LT(fdt_totalsize(tree), 1024u);
}

// When "bootargs" and the initial RAM disk's properties are written, on a
// generated tree and on a copy that has its own.
TEST_F(DeviceTreeTest, BootargsAndInitrdAreWrittenOnlyWhenThereIsSomethingToWrite) {
    struct written_case {
        const char* label;
        bool copy;
        const char* command_line;
        uint64_t initrd_addr;
        uint64_t initrd_size;
        const char* bootargs;  // expected; null: absent
        uint64_t initrd_start;  // expected; 0: both absent
        uint64_t initrd_end;
    };
    const written_case cases[] = {
        {"null command line", false, nullptr, 0, 0, nullptr, 0, 0},
        {"empty command line", false, "", 0, 0, nullptr, 0, 0},
        {"empty line keeps the copy's own", true, "", 0, 0, "from the firmware", 0x4000000,
         0x4100000},
        {"size 0 writes no range, whatever the address", false, "x", 0x5000000, 0, "x", 0, 0},
        {"size 0 keeps the copy's range", true, nullptr, 0x5000000, 0, "from the firmware",
         0x4000000, 0x4100000},
        {"upper half of the size counts", false, "x", 0x1000, 0x100000000ULL, "x", 0x1000,
         0x100001000ULL},
    };
    const std::vector<uint8_t> given = load_tree_fixture("with_chosen");
    for (const written_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(populate(c.copy ? given.data() : nullptr, 0, c.command_line, c.initrd_addr,
                           c.initrd_size),
                  EFI_SUCCESS);
        const tree_property bootargs = chosen("bootargs");
        EXPECT_EQ(bootargs.found, c.bootargs != nullptr);
        if (c.bootargs != nullptr) {
            EXPECT_EQ(bootargs.value, string_bytes(c.bootargs));
        }
        const tree_property start = chosen("halvo,initrd-start");
        const tree_property end = chosen("halvo,initrd-end");
        EXPECT_EQ(start.found, c.initrd_start != 0);
        EXPECT_EQ(end.found, c.initrd_start != 0);
        if (c.initrd_start != 0) {
            EXPECT_EQ(start.value, bytes_of(c.initrd_start, 8));
            EXPECT_EQ(end.value, bytes_of(c.initrd_end, 8));
        }
        expect_system_table_and_placeholders();
    }
}

// A tree whose packed size is `total` bytes, so that little or no room is
// left when it is opened into the 2 MiB buffer.
std::vector<uint8_t> tree_of_size(uint32_t total, bool with_chosen) {
    std::vector<uint8_t> tree(total);
    EXPECT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(total)), 0);
    if (with_chosen) {
        EXPECT_GE(fdt_add_subnode(tree.data(), 0, "chosen"), 0);
    }
    const int filler = fdt_add_subnode(tree.data(), 0, "filler");
    EXPECT_GE(filler, 0);
    // The property's header and name take 16 bytes and its value is padded
    // to 4; what is left is the value.
    fdt_pack(tree.data());
    const uint32_t used = fdt_totalsize(tree.data());
    fdt_set_totalsize(tree.data(), total);
    const uint32_t value_size = (total - used - 12 - 8) & ~3u;
    std::vector<uint8_t> value(value_size, 0x5a);
    EXPECT_EQ(fdt_setprop(tree.data(), filler, "data", value.data(),
                          static_cast<int>(value.size())),
              0);
    fdt_pack(tree.data());
    return tree;
}

TEST_F(DeviceTreeTest, FailuresPrintTheirMessagesAndGiveTheLoadError) {
    const std::vector<uint8_t> good = load_tree_fixture("with_chosen");
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] ^= 0x01;
    const std::vector<uint8_t> oversized = load_tree_fixture("oversized");
    const std::vector<uint8_t> full_size = load_tree_fixture("full_size");
    const uint32_t good_size = fdt_totalsize(good.data());
    // Packed to within a few bytes of 2 MiB: opened, but there is no room
    // for the properties (with /chosen) or for /chosen itself (without).
    const std::vector<uint8_t> no_room_for_properties = tree_of_size(NEW_TREE_SIZE - 64, true);
    const std::vector<uint8_t> no_room_for_chosen = tree_of_size(NEW_TREE_SIZE - 8, false);

    struct failure_case {
        const char* label;
        const std::vector<uint8_t>* tree;
        uint32_t given_size;
        const char* first_message;  // null: only the closing message
    };
    const failure_case cases[] = {
        {"bad magic", &bad_magic, 0, "EFI stub: ERROR: Device Tree header not valid!\n"},
        {"size one byte short", &good, good_size - 1,
         "EFI stub: ERROR: Truncated device tree! foo!\n"},
        {"size far too short", &good, 8, "EFI stub: ERROR: Truncated device tree! foo!\n"},
        {"larger than the buffer", &oversized, 0, nullptr},
        {"no room for the properties", &no_room_for_properties, 0, nullptr},
        {"no room for /chosen", &no_room_for_chosen, 0, nullptr},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        firmware->clear_console();
        EXPECT_EQ(populate(c.tree->data(), c.given_size, "x", 0x1000, 0x1000), EFI_LOAD_ERROR);
        const std::string expected = std::string(c.first_message != nullptr ? c.first_message : "") +
                                     CONSTRUCT_FAILED;
        EXPECT_EQ(firmware->console_text(), expected);
    }

    // The sizes that pass: unknown, exact and larger; a tree as large as
    // the buffer.
    for (uint32_t size : {0u, good_size, good_size + 1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(populate(good.data(), size, "x"), EFI_SUCCESS);
    }
    firmware->clear_console();
    EXPECT_EQ(populate(full_size.data(), static_cast<uint32_t>(full_size.size()), "x"),
              EFI_SUCCESS);
    EXPECT_EQ(fdt_num_mem_rsv(new_tree.data()), 0);
    EXPECT_EQ(firmware->console_text(), "");
}

TEST_F(DeviceTreeTest, FirmwareTreeIsOfferedOnlyWithAUsableHeader) {
    std::vector<uint8_t> table = load_tree_fixture("with_chosen");
    uint32_t size = 0x5e5e;

    // No table: nothing printed, size untouched.
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, 0x5e5eu);
    EXPECT_EQ(firmware->console_text(), "");

    firmware->install_table(EFI_DTB_TABLE_GUID, table.data());
    EXPECT_EQ(find_firmware_device_tree(&size), table.data());
    EXPECT_EQ(size, fdt_totalsize(table.data()));
    EXPECT_EQ(firmware->console_text(), "");

    size = 0x5e5e;
    table[4] = 0xff;  // total size beyond what a header may claim
    table[0] = 0;
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, 0x5e5eu);
    EXPECT_EQ(firmware->console_text(),
              "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n");
}

}  // namespace
