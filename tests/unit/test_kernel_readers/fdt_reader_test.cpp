// The test kernel's device-tree reader: lookups on a well-formed tree, and
// on trees damaged so that a careless reader would run past the blob.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include "fdt_reader.h"
}
#include <libfdt.h>

namespace {

// A tree like the ones the kernel gets: /chosen with properties, nodes with
// unit addresses, a PCI host whose "compatible" is a list.
std::vector<uint8_t> sample_tree()
{
    std::vector<uint8_t> blob(4096);
    void* fdt = blob.data();
    EXPECT_EQ(fdt_create(fdt, blob.size()), 0);
    // Sequential writing has a fixed order: the reserve map must be closed before the first node
    // begins.
    fdt_finish_reservemap(fdt);
    fdt_begin_node(fdt, "");
    fdt_property_u32(fdt, "#address-cells", 2);
    fdt_begin_node(fdt, "chosen");
    fdt_property_string(fdt, "bootargs", "nokaslr");
    fdt_property_u64(fdt, "halvo,initrd-start", 0x45000000ull);
    fdt_begin_node(fdt, "inner");
    fdt_property_u32(fdt, "deep", 7);
    fdt_end_node(fdt);
    fdt_end_node(fdt);
    fdt_begin_node(fdt, "memory@40000000");
    fdt_property_u32(fdt, "marker", 1);
    fdt_end_node(fdt);
    fdt_begin_node(fdt, "pcie@10000000");
    // The embedded NUL separates two list entries, and sizeof also counts the last NUL, so the
    // value is 21 + 22 = 43 bytes with both strings terminated.
    const char compat[] = "pci-host-cam-generic\0pci-host-ecam-generic";
    fdt_property(fdt, "compatible", compat, sizeof compat);
    fdt_end_node(fdt);
    fdt_end_node(fdt);
    EXPECT_EQ(fdt_finish(fdt), 0);
    // fdt_finish has set totalsize to the bytes really used. Trimming to it makes the vector end
    // where the tree ends, which open_exact relies on for its window.
    blob.resize(fdt_totalsize(fdt));
    return blob;
}

// The reader takes 32-bit addresses, so the result points at the blob only if the vector lies
// below 4 GiB.
uint32_t address_of(const std::vector<uint8_t>& blob)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blob.data()));
}

// Opens the tree with a window that ends exactly at the blob's last byte,
// so any read the header allows stays inside the vector.
int open_exact(fdt_view* view, const std::vector<uint8_t>& blob)
{
    uint32_t at = address_of(blob);
    return fdt_view_open(view, at, at, at + static_cast<uint32_t>(blob.size()));
}

// Header fields and tokens are big-endian: 0x77 is stored as 00 00 00 77. The caller must keep
// offset + 3 inside the blob.
void put_be32(std::vector<uint8_t>& blob, uint32_t offset, uint32_t value)
{
    blob[offset] = value >> 24;
    blob[offset + 1] = value >> 16;
    blob[offset + 2] = value >> 8;
    blob[offset + 3] = value;
}

// Gives the offset of the property's tag from the start of the blob; its length word is at +4 and
// its name offset at +8. libfdt does the lookup, so the tree must still be intact when this is
// called.
uint32_t struct_offset_of_property(std::vector<uint8_t>& blob, const char* path, const char* name)
{
    int node = fdt_path_offset(blob.data(), path);
    int len;
    const struct fdt_property* prop = fdt_get_property(blob.data(), node, name, &len);
    EXPECT_NE(prop, nullptr);
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(prop) - blob.data());
}

TEST(FdtReader, FindsNodesByPathWithAndWithoutUnitAddress)
{
    auto blob = sample_tree();
    fdt_view view;
    ASSERT_EQ(open_exact(&view, blob), 0);

    // Repeated and trailing slashes are tolerated and a unit address may be left out, but a wrong
    // one, a partial name or a path without a leading slash must not match.
    struct { const char* path; bool found; } cases[] = {
        {"/", true}, {"/chosen", true}, {"/chosen/inner", true}, {"//chosen/", true},
        {"/memory", true}, {"/memory@40000000", true}, {"/memory@80000000", false},
        {"/chose", false}, {"/chosenx", false}, {"/inner", false}, {"chosen", false},
    };
    // The root's offset is 0, so success is tested with >= 0 and not > 0.
    for (const auto& c : cases)
        EXPECT_EQ(fdt_view_find_path(&view, c.path) >= 0, c.found) << c.path;

    uint32_t value = 0;
    EXPECT_EQ(fdt_view_u32(&view, fdt_view_find_path(&view, "/chosen/inner"), "deep", &value), 0);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(fdt_view_u32(&view, fdt_view_find_path(&view, "/memory"), "marker", &value), 0);
}

TEST(FdtReader, ReadsPropertiesOfTheNodeOnlyAndChecksTheirLength)
{
    auto blob = sample_tree();
    fdt_view view;
    ASSERT_EQ(open_exact(&view, blob), 0);
    int chosen = fdt_view_find_path(&view, "/chosen");

    uint32_t len = 0;
    const uint8_t* text = fdt_view_property(&view, chosen, "bootargs", &len);
    ASSERT_NE(text, nullptr);
    // Seven letters and the terminating NUL, which the stored length includes.
    EXPECT_EQ(len, 8u);
    EXPECT_STREQ(reinterpret_cast<const char*>(text), "nokaslr");

    uint64_t start = 0;
    uint32_t word = 0;
    EXPECT_EQ(fdt_view_u64(&view, chosen, "halvo,initrd-start", &start), 0);
    EXPECT_EQ(start, 0x45000000ull);
    EXPECT_EQ(fdt_view_u32(&view, chosen, "halvo,initrd-start", &word), -1) << "8 bytes are not a u32";
    // A subnode's property is not the node's own.
    EXPECT_EQ(fdt_view_property(&view, chosen, "deep", &len), nullptr);
    // A name that is only the beginning of "bootargs" must not match it.
    EXPECT_EQ(fdt_view_property(&view, chosen, "bootarg", &len), nullptr);
}

TEST(FdtReader, FindsACompatibleStringAnywhereInTheList)
{
    auto blob = sample_tree();
    fdt_view view;
    ASSERT_EQ(open_exact(&view, blob), 0);
    int depth = -1;
    int node = fdt_view_find_compatible(&view, "pci-host-ecam-generic", &depth);
    EXPECT_EQ(node, fdt_view_find_path(&view, "/pcie"));
    // Depth counts from the root at 0, so a direct child of the root is at 1.
    EXPECT_EQ(depth, 1);
    // This is a prefix of the second entry, so entries have to be compared up to their NUL.
    EXPECT_LT(fdt_view_find_compatible(&view, "pci-host-ecam", &depth), 0);
}

TEST(FdtReader, RefusesHeadersThatDoNotFitTheirWindow)
{
    auto good = sample_tree();
    uint32_t at = address_of(good);
    uint32_t size = static_cast<uint32_t>(good.size());
    fdt_view view;

    // The untouched tree opens first, so each refusal below comes from the one value that was
    // changed.
    EXPECT_EQ(fdt_view_open(&view, at, at, at + size), 0);
    EXPECT_NE(fdt_view_open(&view, at, at, at + size - 1), 0) << "totalsize past the window";
    EXPECT_NE(fdt_view_open(&view, at, at + 4, at + size), 0) << "below the window";
    EXPECT_NE(fdt_view_open(&view, at + 2, at, at + size), 0) << "misaligned";

    // Offsets are those of the header words: 8 is the structure block's offset, 20 the version, 32
    // and 36 the sizes of the strings and structure blocks. A block size equal to the whole tree
    // is too large because the block starts after the header.
    struct { const char* what; uint32_t offset; uint32_t value; } damage[] = {
        {"magic", 0, 0xd00dfeee},
        {"version 15", 20, 15},
        {"structure block past totalsize", 36, size},
        {"strings block past totalsize", 32, size},
        {"structure offset past totalsize", 8, size + 4},
    };
    for (const auto& d : damage) {
        auto blob = good;
        put_be32(blob, d.offset, d.value);
        EXPECT_NE(open_exact(&view, blob), 0) << d.what;
    }
}

TEST(FdtReader, DamagedStructureGivesNotFoundInsteadOfReadingPastTheBlob)
{
    auto good = sample_tree();
    fdt_view view;
    int depth;
    uint32_t len;

    struct { const char* what; uint32_t (*where)(std::vector<uint8_t>&); uint32_t value; } damage[] = {
        {"property length past the block",
         [](std::vector<uint8_t>& b) { return struct_offset_of_property(b, "/chosen", "bootargs") + 4; },
         0x7ffffff0},
        {"property name offset past the strings",
         [](std::vector<uint8_t>& b) { return struct_offset_of_property(b, "/chosen", "bootargs") + 8; },
         0x10000},
        {"unknown token",
         [](std::vector<uint8_t>& b) { return struct_offset_of_property(b, "/chosen", "bootargs"); },
         0x77},
    };
    for (const auto& d : damage) {
        auto blob = good;
        // The offset is worked out before put_be32 writes, so libfdt still sees an intact tree.
        put_be32(blob, d.where(blob), d.value);
        // The damage is in the structure block and the header still agrees with itself, so opening
        // succeeds and only the later walks can notice.
        ASSERT_EQ(open_exact(&view, blob), 0) << d.what;
        // The node's begin tag and name come before the damaged "bootargs", its first property.
        // The memory and PCI nodes were written after it, so reaching them means crossing the
        // damage.
        int chosen = fdt_view_find_path(&view, "/chosen");
        EXPECT_EQ(fdt_view_property(&view, chosen, "bootargs", &len), nullptr) << d.what;
        // Walks that must cross the damage stop there.
        EXPECT_LT(fdt_view_find_path(&view, "/memory"), 0) << d.what;
        EXPECT_LT(fdt_view_find_compatible(&view, "pci-host-ecam-generic", &depth), 0) << d.what;
    }

    // A structure block cut inside a node name ("cho"): no NUL inside the block.
    auto blob = good;
    uint32_t chosen_token = static_cast<uint32_t>(fdt_path_offset(blob.data(), "/chosen"));
    // libfdt's node offsets count from the start of the structure block, so this one can serve as
    // a block size. Adding 4 for the begin tag and 3 for "cho" ends the block in mid-name, though
    // the remaining letters still follow in memory.
    put_be32(blob, 36, chosen_token + 4 + 3);
    ASSERT_EQ(open_exact(&view, blob), 0);
    EXPECT_LT(fdt_view_find_path(&view, "/chosen"), 0);
    EXPECT_EQ(fdt_view_find_path(&view, "/"), 0) << "the root before the cut is still found";
}

}  // namespace
