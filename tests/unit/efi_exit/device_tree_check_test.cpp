// Tests of the structural check of the trees the stub is handed, over
// trees laid out by hand so that each block and header field can say what
// a fault needs: the memory-reservation map without its terminating entry,
// names outside the strings block, a file shorter than a header, blocks
// off their alignment, a structure block that does not walk to its end,
// property lengths that wrap, no-ops before the root and old header
// versions. Every tree the check calls sound is built into a kernel's tree,
// which must then pass the whole-boot fuzzer's full structural check. This
// binary runs under AddressSanitizer and UndefinedBehaviorSanitizer, libfdt
// included, so a read outside the bytes a tree is given fails the test too.
#include <gtest/gtest.h>

#include <libfdt.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device_tree_check.h"
#include "device_tree_for_kernel.h"
#include "exit_test_support.h"
#include "firmware_device_tree.h"
#include "tree_checks.h"
#include "uefi/device_tree_table.h"

namespace {

constexpr char HEADER_NOT_VALID[] = "EFI stub: ERROR: Device Tree header not valid!\n";
constexpr char TRUNCATED[] = "EFI stub: ERROR: Truncated device tree! foo!\n";
constexpr char CONSTRUCT_FAILED[] = "EFI stub: ERROR: Unable to construct new device tree.\n";
constexpr char FIRMWARE_TREE_IGNORED[] =
    "EFI stub: ERROR: Invalid header detected on UEFI supplied FDT, ignoring ...\n";

// The strings block of every hand-made tree, and the offsets of its names.
constexpr char STRINGS[] = "interrupt-parent\0compatible\0model";
constexpr uint32_t INTERRUPT_PARENT = 0;
constexpr uint32_t COMPATIBLE = 17;
constexpr uint32_t MODEL = 28;

void put_be32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

void pad_to_word(std::vector<uint8_t>& bytes) {
    while (bytes.size() % 4 != 0) {
        bytes.push_back(0);
    }
}

// Structure-block tokens.
std::vector<uint8_t> begin_node(const std::string& name) {
    std::vector<uint8_t> bytes;
    put_be32(bytes, FDT_BEGIN_NODE);
    bytes.insert(bytes.end(), name.begin(), name.end());
    bytes.push_back(0);
    pad_to_word(bytes);
    return bytes;
}

std::vector<uint8_t> property(uint32_t name_offset, const std::string& value) {
    std::vector<uint8_t> bytes;
    put_be32(bytes, FDT_PROP);
    put_be32(bytes, static_cast<uint32_t>(value.size() + 1));
    put_be32(bytes, name_offset);
    bytes.insert(bytes.end(), value.begin(), value.end());
    bytes.push_back(0);
    pad_to_word(bytes);
    return bytes;
}

// A property whose length word says `stated_length`, whatever the value
// holds.
std::vector<uint8_t> property_stating(uint32_t name_offset, uint32_t stated_length,
                                      const std::string& value = "") {
    std::vector<uint8_t> bytes;
    put_be32(bytes, FDT_PROP);
    put_be32(bytes, stated_length);
    put_be32(bytes, name_offset);
    bytes.insert(bytes.end(), value.begin(), value.end());
    pad_to_word(bytes);
    return bytes;
}

std::vector<uint8_t> tag(uint32_t token) {
    std::vector<uint8_t> bytes;
    put_be32(bytes, token);
    return bytes;
}

using tokens = std::vector<std::vector<uint8_t>>;

// The structure of a sound tree: a root with three properties and an
// empty /chosen. The model's length puts the strings far enough behind the
// structure for libfdt to take a reservation map 8 bytes before the end as
// out of order, and so to rebuild the tree block by block when it opens
// it, as it does with a tree that dtc packed.
tokens sound_structure() {
    return {begin_node(""),
            property(INTERRUPT_PARENT, "\x01"),
            property(COMPATIBLE, "halvo,test-board"),
            property(MODEL, "Halvo test board, hand-made tree"),
            begin_node("chosen"),
            tag(FDT_END_NODE),
            tag(FDT_END_NODE),
            tag(FDT_END)};
}

// A version-17 tree, blocks in the usual order: the 40-byte header, a
// reservation map of one entry and its terminator, the structure, the
// strings; gaps of the given sizes before the map and before the
// structure.
std::vector<uint8_t> hand_made_tree(const tokens& structure = sound_structure(),
                                    uint32_t gap_before_map = 0,
                                    uint32_t gap_before_structure = 0) {
    std::vector<uint8_t> body(gap_before_map, 0);
    const uint32_t off_map = 40 + gap_before_map;
    for (uint32_t word : {0u, 0x48000000u, 0u, 0x1000u, 0u, 0u, 0u, 0u}) {
        put_be32(body, word);
    }
    body.resize(body.size() + gap_before_structure, 0);
    const uint32_t off_struct = 40 + static_cast<uint32_t>(body.size());
    for (const std::vector<uint8_t>& token : structure) {
        body.insert(body.end(), token.begin(), token.end());
    }
    const uint32_t size_struct = 40 + static_cast<uint32_t>(body.size()) - off_struct;
    const uint32_t off_strings = 40 + static_cast<uint32_t>(body.size());
    body.insert(body.end(), STRINGS, STRINGS + sizeof STRINGS);
    const uint32_t total = 40 + static_cast<uint32_t>(body.size());

    std::vector<uint8_t> tree;
    for (uint32_t word : {FDT_MAGIC, total, off_struct, off_strings, off_map, 17u, 16u, 0u,
                          static_cast<uint32_t>(sizeof STRINGS), size_struct}) {
        put_be32(tree, word);
    }
    tree.insert(tree.end(), body.begin(), body.end());
    return tree;
}

class DeviceTreeCheckTest : public ExitTest {
protected:
    // populate_new_tree over the given bytes; the console it leaves.
    std::string populate(const std::vector<uint8_t>& given, uint32_t given_size,
                         EFI_STATUS expected) {
        firmware->clear_console();
        new_tree.assign(NEW_TREE_SIZE, 0xa5);
        EXPECT_EQ(populate_new_tree(new_tree.data(), given.data(), given_size, "bootargs-text", 0,
                                    0),
                  expected);
        return firmware->console_text();
    }
    // The bytes as a "dtb=" file and as the firmware's table: refused with
    // each path's messages when the check does not call them sound, and
    // otherwise built into a kernel's tree that passes the full check and
    // whose /chosen is found where the exit and the kernel look for it.
    void expect_refused_or_built(const std::vector<uint8_t>& given, tree_soundness expected) {
        const uint32_t size = static_cast<uint32_t>(given.size());
        ASSERT_EQ(check_device_tree(given.data(), size), expected);
        if (expected == TREE_SOUND) {
            EXPECT_EQ(populate(given, size, EFI_SUCCESS), "");
            EXPECT_EQ(full_tree_check(new_tree.data(), fdt_totalsize(new_tree.data())), 0);
            EXPECT_EQ(read_property(new_tree.data(), "/chosen", "bootargs").value,
                      std::vector<uint8_t>(std::begin("bootargs-text"), std::end("bootargs-text")));
            EXPECT_EQ(read_property(new_tree.data(), "/", "compatible").value,
                      std::vector<uint8_t>(std::begin("halvo,test-board"),
                                           std::end("halvo,test-board")));
        } else {
            EXPECT_EQ(populate(given, size, EFI_LOAD_ERROR),
                      std::string(expected == TREE_TRUNCATED ? TRUNCATED : HEADER_NOT_VALID) +
                          CONSTRUCT_FAILED);
        }

        firmware->clear_console();
        firmware->install_table(EFI_DTB_TABLE_GUID, const_cast<uint8_t*>(given.data()));
        uint32_t table_size = 0x5e5e;
        const void* table = find_firmware_device_tree(&table_size);
        // Without a known size only the header bounds the tree, so a tree
        // that is truncated as a file may still be whole as a table.
        if (check_device_tree(given.data(), 0) == TREE_SOUND) {
            EXPECT_EQ(table, given.data());
            EXPECT_EQ(firmware->console_text(), "");
        } else {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(table_size, 0x5e5eu);
            EXPECT_EQ(firmware->console_text(), FIRMWARE_TREE_IGNORED);
        }
        firmware->install_table(EFI_DTB_TABLE_GUID, nullptr);
    }
    std::vector<uint8_t> new_tree;
};

TEST_F(DeviceTreeCheckTest, HandMadeTreeIsSoundAndIsCopied) {
    const std::vector<uint8_t> tree = hand_made_tree();
    ASSERT_EQ(fdt_check_header(tree.data()), 0);
    EXPECT_EQ(check_device_tree(tree.data(), static_cast<uint32_t>(tree.size())), TREE_SOUND);
    EXPECT_EQ(check_device_tree(tree.data(), 0), TREE_SOUND);

    EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_SUCCESS), "");
    EXPECT_EQ(read_property(new_tree.data(), "/", "compatible").value,
              std::vector<uint8_t>(std::begin("halvo,test-board"), std::end("halvo,test-board")));
    EXPECT_TRUE(read_property(new_tree.data(), "/", "interrupt-parent").found);
}

// Fault 1: with the map's start 8 bytes before the end, no whole entry,
// and so no terminator, lies inside the tree; libfdt's header check lets
// it pass, and opening such a tree moves the map with a size of -112,
// nearly 4 GiB. The tree is padded to a multiple of 8 bytes first, so that
// the map keeps its alignment and only the missing terminator is at fault.
TEST_F(DeviceTreeCheckTest, ReservationMapWithoutItsEndInsideTheTreeIsRefused) {
    std::vector<uint8_t> tree = hand_made_tree();
    tree.resize((tree.size() + 7) / 8 * 8, 0);
    fdt_set_totalsize(tree.data(), static_cast<uint32_t>(tree.size()));
    ASSERT_EQ(check_device_tree(tree.data(), static_cast<uint32_t>(tree.size())), TREE_SOUND);
    fdt_set_off_mem_rsvmap(tree.data(), fdt_totalsize(tree.data()) - 8);
    ASSERT_EQ(fdt_off_mem_rsvmap(tree.data()) % 8, 0u);
    ASSERT_EQ(fdt_check_header(tree.data()), 0) << "libfdt's own check lets it through";
    EXPECT_EQ(check_device_tree(tree.data(), 0), TREE_MALFORMED);

    EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_LOAD_ERROR),
              std::string(HEADER_NOT_VALID) + CONSTRUCT_FAILED);

    // The same tree as the firmware's table is ignored as a bad header is.
    firmware->clear_console();
    firmware->install_table(EFI_DTB_TABLE_GUID, tree.data());
    uint32_t size = 0x5e5e;
    EXPECT_EQ(find_firmware_device_tree(&size), nullptr);
    EXPECT_EQ(size, 0x5e5eu);
    EXPECT_EQ(firmware->console_text(), FIRMWARE_TREE_IGNORED);
}

// Fault 2: a version-16 tree whose strings block is too small for its
// names. libfdt bounds names by the strings block only from version 17
// on, and copies only size_dt_strings bytes, so the copy's names would
// come to point at the strings the stub adds.
TEST_F(DeviceTreeCheckTest, PropertyNamesOutsideTheStringsBlockAreRefused) {
    struct strings_case {
        const char* label;
        uint32_t version;
        uint32_t strings_size;
    };
    const strings_case cases[] = {
        {"version 16, no strings at all", 16, 0},
        {"version 16, the second name cut before its end", 16, COMPATIBLE + 4},
        {"version 16, the second name without its NUL", 16, sizeof STRINGS - 1},
        {"version 17, no strings at all", 17, 0},
    };
    for (const strings_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> tree = hand_made_tree();
        fdt_set_version(tree.data(), c.version);
        fdt_set_size_dt_strings(tree.data(), c.strings_size);
        ASSERT_EQ(fdt_check_header(tree.data()), 0);
        EXPECT_EQ(check_device_tree(tree.data(), 0), TREE_MALFORMED);
        EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_LOAD_ERROR),
                  std::string(HEADER_NOT_VALID) + CONSTRUCT_FAILED);
    }

    // The whole strings block at version 16 is sound.
    std::vector<uint8_t> tree = hand_made_tree();
    fdt_set_version(tree.data(), 16);
    EXPECT_EQ(check_device_tree(tree.data(), static_cast<uint32_t>(tree.size())), TREE_SOUND);
    EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_SUCCESS), "");
    EXPECT_TRUE(read_property(new_tree.data(), "/", "interrupt-parent").found);
}

// Fault 3: a "dtb=" file shorter than a header is truncated before any
// header field past its end is read. Each file is a buffer of exactly its
// own size, so a read beyond it is caught by the sanitizer.
TEST_F(DeviceTreeCheckTest, FileShorterThanItsHeaderIsTruncatedWithoutReadingPastIt) {
    const std::vector<uint8_t> whole = hand_made_tree();
    std::vector<uint8_t> version_16 = whole;
    fdt_set_version(version_16.data(), 16);
    std::vector<uint8_t> version_2 = whole;
    fdt_set_version(version_2.data(), 2);
    fdt_set_last_comp_version(version_2.data(), 2);
    struct short_case {
        const char* label;
        const std::vector<uint8_t>* tree;
        uint32_t size;
    };
    const short_case cases[] = {
        {"magic, total size and one offset", &whole, 12},
        {"just short of the oldest header", &whole, FDT_V1_SIZE - 1},
        {"a version-1 header but a version-17 tree", &whole, FDT_V1_SIZE},
        {"one byte short of the version-17 header", &whole, FDT_V17_SIZE - 1},
        {"a version-16 header, the rest missing", &version_16, FDT_V16_SIZE},
    };
    for (const short_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> file(c.tree->begin(), c.tree->begin() + c.size);
        EXPECT_EQ(check_device_tree(file.data(), c.size), TREE_TRUNCATED);
        EXPECT_EQ(populate(file, c.size, EFI_LOAD_ERROR),
                  std::string(TRUNCATED) + CONSTRUCT_FAILED);
    }

    // A whole version-2 header is 32 bytes, which libfdt's header check
    // accepts as a size, but it reads the strings block's size at bytes
    // 32-35 whatever the version. libfdt cannot open a tree that old for
    // editing anyway, so it is refused by its version, read inside the
    // 28 bytes that every header has.
    const std::vector<uint8_t> file(version_2.begin(), version_2.begin() + FDT_V2_SIZE);
    EXPECT_EQ(check_device_tree(file.data(), FDT_V2_SIZE), TREE_MALFORMED);
    EXPECT_EQ(populate(file, FDT_V2_SIZE, EFI_LOAD_ERROR),
              std::string(HEADER_NOT_VALID) + CONSTRUCT_FAILED);
}

// libfdt reads the map's entries and the structure's tags in place as 64-
// and 32-bit words: a block off its alignment would be read with
// misaligned loads (which the sanitizer here reports), so it is refused
// before any walk. Gaps that keep the alignment are sound.
TEST_F(DeviceTreeCheckTest, BlocksOffTheirAlignmentAreRefused) {
    struct gap_case {
        const char* label;
        uint32_t gap_before_map;
        uint32_t gap_before_structure;
        tree_soundness expected;
    };
    const gap_case cases[] = {
        {"structure 2 bytes off", 0, 2, TREE_MALFORMED},
        {"structure 1 byte off", 0, 1, TREE_MALFORMED},
        {"reservation map 4 bytes off", 4, 4, TREE_MALFORMED},
        {"structure 4 bytes further on", 0, 4, TREE_SOUND},
        {"reservation map 8 bytes further on", 8, 0, TREE_SOUND},
    };
    for (const gap_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> tree =
            hand_made_tree(sound_structure(), c.gap_before_map, c.gap_before_structure);
        ASSERT_EQ(fdt_check_header(tree.data()), 0) << "libfdt's own check lets it through";
        EXPECT_EQ(check_device_tree(tree.data(), static_cast<uint32_t>(tree.size())), c.expected);
        if (c.expected == TREE_MALFORMED) {
            EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_LOAD_ERROR),
                      std::string(HEADER_NOT_VALID) + CONSTRUCT_FAILED);
        }
    }
}

// A structure block that does not walk from one root to its end tag.
TEST_F(DeviceTreeCheckTest, StructureThatDoesNotWalkToItsEndIsRefused) {
    const std::vector<uint8_t> root = begin_node("");
    const std::vector<uint8_t> name = property(COMPATIBLE, "halvo,test-board");
    const std::vector<uint8_t> end_node = tag(FDT_END_NODE);
    const std::vector<uint8_t> end = tag(FDT_END);
    // A property header that states 5000 bytes of value, which the block
    // does not hold.
    std::vector<uint8_t> overlong = tag(FDT_PROP);
    put_be32(overlong, 5000);
    put_be32(overlong, COMPATIBLE);
    struct structure_case {
        const char* label;
        tokens structure;
    };
    const structure_case cases[] = {
        {"no end tag", {root, name, end_node}},
        {"the root left open", {root, name, end}},
        {"a node closed that was never opened", {root, end_node, end_node, end}},
        {"a second root", {root, end_node, begin_node(""), end_node, end}},
        {"a property outside any node", {name, root, end_node, end}},
        {"a root with a name", {begin_node("board"), end_node, end}},
        {"no root at all", {end}},
        {"an unknown tag", {root, tag(0x0000000a), end_node, end}},
        {"a property whose length runs past the block", {root, overlong, end_node, end}},
    };
    for (const structure_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> tree = hand_made_tree(c.structure);
        ASSERT_EQ(fdt_check_header(tree.data()), 0);
        EXPECT_EQ(check_device_tree(tree.data(), static_cast<uint32_t>(tree.size())),
                  TREE_MALFORMED);
        EXPECT_EQ(populate(tree, static_cast<uint32_t>(tree.size()), EFI_LOAD_ERROR),
                  std::string(HEADER_NOT_VALID) + CONSTRUCT_FAILED);
    }

    // No-ops anywhere, after the root too, are sound, and the kernel's
    // tree is built from them.
    const tokens with_nops = {tag(FDT_NOP), root, tag(FDT_NOP), name, end_node, tag(FDT_NOP), end};
    expect_refused_or_built(hand_made_tree(with_nops), TREE_SOUND);
}

// The faults of a differential run against libfdt's full check, one row
// each, with the sound shapes next to them. The tree is refused with the
// path's messages, or built into a kernel's tree that passes the full
// check; none may make the check run for ever.
TEST_F(DeviceTreeCheckTest, EachKnownFaultIsRefusedOrBuiltIntoASoundKernelTree) {
    const std::vector<uint8_t> root = begin_node("");
    const std::vector<uint8_t> name = property(COMPATIBLE, "halvo,test-board");
    const std::vector<uint8_t> end_node = tag(FDT_END_NODE);
    const std::vector<uint8_t> end = tag(FDT_END);
    const std::vector<uint8_t> nop = tag(FDT_NOP);
    const auto with_version = [](std::vector<uint8_t> tree, uint32_t version) {
        fdt_set_version(tree.data(), version);
        fdt_set_last_comp_version(tree.data(), std::min<uint32_t>(version, 16));
        return tree;
    };
    struct fault_case {
        const char* label;
        std::vector<uint8_t> tree;
        tree_soundness expected;
    };
    const fault_case cases[] = {
        // fdt_next_tag adds 12 + 0xfffffff4 = 0 to the offset: the next tag
        // is the same one.
        {"a length that steps back to its own tag",
         hand_made_tree({root, property_stating(MODEL, 0xfffffff4), name, end_node, end}),
         TREE_MALFORMED},
        {"the same at version 16",
         with_version(hand_made_tree({root, property_stating(MODEL, 0xfffffff4), name, end_node,
                                      end}),
                      16),
         TREE_MALFORMED},
        {"a length that steps back before its own tag",
         hand_made_tree({root, name, property_stating(MODEL, 0xffffffe0), end_node, end}),
         TREE_MALFORMED},
        // Empty properties whose lengths wrap to a step of 12 or 8 bytes:
        // libfdt walks on, then hands out lengths of -3 to -1.
        {"an empty property of length 0xfffffffd",
         hand_made_tree({root, property_stating(MODEL, 0xfffffffd), name, end_node, end}),
         TREE_MALFORMED},
        {"an empty property of length 0xfffffffe",
         hand_made_tree({root, name, property_stating(MODEL, 0xfffffffe), end_node, end}),
         TREE_MALFORMED},
        {"an empty property of length 0xffffffff, version 16",
         with_version(hand_made_tree({root, name, property_stating(MODEL, 0xffffffff), end_node,
                                      end}),
                      16),
         TREE_MALFORMED},
        {"an empty property of length 0xfffffff9",
         hand_made_tree({root, name, property_stating(MODEL, 0xfffffff9), end_node, end}),
         TREE_MALFORMED},
        {"an empty property", hand_made_tree({root, name, property_stating(MODEL, 0), end_node, end}),
         TREE_SOUND},
        // The root after no-ops: libfdt finds no node at offset 0.
        {"a no-op before the root", hand_made_tree({nop, root, name, end_node, end}), TREE_SOUND},
        {"no-ops before the root, at version 16",
         with_version(hand_made_tree({nop, nop, nop, root, name, end_node, nop, end}), 16),
         TREE_SOUND},
        // Versions libfdt reads but cannot open for editing.
        {"a version-2 tree", with_version(hand_made_tree(), 2), TREE_MALFORMED},
        {"a version-3 tree", with_version(hand_made_tree(), 3), TREE_MALFORMED},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_EQ(fdt_check_header(c.tree.data()), 0) << "libfdt's own check lets it through";
        expect_refused_or_built(c.tree, c.expected);
    }
}

// Every property of the tree, at versions 16 and 17, with each length that
// a wrapping sum makes small: all are refused, and the check ends.
TEST_F(DeviceTreeCheckTest, EveryWrappingPropertyLengthIsRefused) {
    const std::vector<uint8_t> sound = hand_made_tree();
    for (uint32_t version : {16u, 17u}) {
        std::vector<uint8_t> tree = sound;
        fdt_set_version(tree.data(), version);
        const void* blob = tree.data();
        for (int offset = fdt_first_property_offset(blob, 0); offset >= 0;
             offset = fdt_next_property_offset(blob, offset)) {
            const uint32_t length_at = fdt_off_dt_struct(blob) + offset + FDT_TAGSIZE;
            for (uint64_t length = 0xffffffe0; length <= 0xffffffff; ++length) {
                SCOPED_TRACE("version " + std::to_string(version) + ", property at " +
                             std::to_string(offset) + ", length " + std::to_string(length));
                std::vector<uint8_t> broken = tree;
                fdt32_st(broken.data() + length_at, static_cast<uint32_t>(length));
                EXPECT_EQ(check_device_tree(broken.data(), static_cast<uint32_t>(broken.size())),
                          TREE_MALFORMED);
                EXPECT_EQ(check_device_tree(broken.data(), 0), TREE_MALFORMED);
            }
        }
    }
}

}  // namespace
