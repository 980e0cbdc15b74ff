// Building the kernel's device tree in the buffer that the exit from boot
// services provides.
#include "device_tree_for_kernel.h"

#include <libfdt.h>
#include <string.h>

#include "device_tree_check.h"
#include "log_message.h"
#include "stub_globals.h"

namespace {

// Where start_tree leaves the root of every tree it starts.
constexpr int ROOT_NODE = 0;
constexpr uint32_t PLACEHOLDER_32 = 0xffffffff;
constexpr uint64_t PLACEHOLDER_64 = 0xffffffffffffffffULL;

// A sound tree may hold no-ops before its root node. libfdt, here and in
// the kernel, looks nodes up from offset 0 of the structure block ("/" is
// offset 0), where it then finds no node: /chosen would be neither found
// nor added, and a kernel would miss its command line. So the opened
// tree's structure block is made to begin at the root, the no-ops left in
// a gap before it that fdt_pack closes. Returns false when there is no
// root, which a tree that passed the check always has.
bool start_structure_at_root(void* tree) {
    const int root = fdt_next_node(tree, -1, nullptr);
    if (root < 0) {
        return false;
    }
    const uint32_t skipped = static_cast<uint32_t>(root);
    fdt_set_off_dt_struct(tree, fdt_off_dt_struct(tree) + skipped);
    fdt_set_size_dt_struct(tree, fdt_size_dt_struct(tree) - skipped);
    return true;
}

// Opens the given tree into the buffer, or starts an empty one. Returns
// false on failure, after any message of its own.
bool start_tree(void* new_tree, const void* given_tree, uint32_t given_tree_size) {
    if (given_tree == nullptr) {
        if (fdt_create_empty_tree(new_tree, NEW_TREE_SIZE) != 0) {
            return false;
        }
        // A generated tree describes addresses and sizes in two cells each,
        // enough for any address the kernel may meet. These writes into a
        // fresh 2 MiB tree cannot run out of room, so their results are
        // not examined.
        const int root = fdt_path_offset(new_tree, "/");
        const fdt32_t two_cells = cpu_to_fdt32(2);
        fdt_setprop(new_tree, root, "#address-cells", &two_cells, sizeof two_cells);
        fdt_setprop(new_tree, root, "#size-cells", &two_cells, sizeof two_cells);
        return true;
    }
    // A tree loaded from files is only as long as the files were: a header
    // that does not fit in them, or that claims more than they hold, is
    // truncated. Anything else that does not hold together is refused as a
    // bad header is, before libfdt copies it.
    switch (check_device_tree(given_tree, given_tree_size)) {
    case TREE_SOUND:
        break;
    case TREE_TRUNCATED:
        log_message(MSG_ERROR "ERROR: Truncated device tree! foo!\n");
        return false;
    default:
        log_message(MSG_ERROR "ERROR: Device Tree header not valid!\n");
        return false;
    }
    return fdt_open_into(given_tree, new_tree, NEW_TREE_SIZE) == 0 &&
           start_structure_at_root(new_tree);
}

// Removes every memory-reservation entry, last first so that the indexes
// still to be removed do not move. The kernel learns of reserved memory
// from the UEFI memory map and the memory-reservation table instead.
void remove_memory_reservations(void* tree) {
    for (int index = fdt_num_mem_rsv(tree) - 1; index >= 0; --index) {
        fdt_del_mem_rsv(tree, index);
    }
}

bool set_u64(void* tree, int node, const char* name, uint64_t value) {
    const fdt64_t cell = cpu_to_fdt64(value);
    return fdt_setprop(tree, node, name, &cell, sizeof cell) == 0;
}

bool set_u32(void* tree, int node, const char* name, uint32_t value) {
    const fdt32_t cell = cpu_to_fdt32(value);
    return fdt_setprop(tree, node, name, &cell, sizeof cell) == 0;
}

// Writes the properties of /chosen. Returns false when one cannot be
// written.
bool fill_chosen(void* tree, const char* command_line, uint64_t initrd_addr,
                 uint64_t initrd_size) {
    int chosen = fdt_subnode_offset(tree, ROOT_NODE, "chosen");
    if (chosen < 0) {
        chosen = fdt_add_subnode(tree, ROOT_NODE, "chosen");
        if (chosen < 0) {
            return false;
        }
    }

    // An empty command line leaves any "bootargs" of a copied tree alone.
    if (command_line != nullptr && command_line[0] != '\0') {
        if (fdt_setprop(tree, chosen, "bootargs", command_line,
                        static_cast<int>(strlen(command_line) + 1)) != 0) {
            return false;
        }
    }

    if (initrd_size != 0) {
        if (!set_u64(tree, chosen, "halvo,initrd-start", initrd_addr) ||
            !set_u64(tree, chosen, "halvo,initrd-end", initrd_addr + initrd_size)) {
            return false;
        }
    }

    // Adding properties may move nodes that follow /chosen; its own offset
    // is taken again rather than trusted. A failed lookup shows as a failed
    // write below.
    chosen = fdt_subnode_offset(tree, ROOT_NODE, "chosen");

    const uint64_t system_table =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(firmware_root_table));
    return set_u64(tree, chosen, "halvo,uefi-system-table", system_table) &&
           set_u64(tree, chosen, MMAP_START_PROPERTY, PLACEHOLDER_64) &&
           set_u32(tree, chosen, MMAP_SIZE_PROPERTY, PLACEHOLDER_32) &&
           set_u32(tree, chosen, MMAP_DESC_SIZE_PROPERTY, PLACEHOLDER_32) &&
           set_u32(tree, chosen, MMAP_DESC_VER_PROPERTY, PLACEHOLDER_32);
}

}  // namespace

EFI_STATUS populate_new_tree(void* new_tree, const void* given_tree, uint32_t given_tree_size,
                             const char* command_line, uint64_t initrd_addr,
                             uint64_t initrd_size) {
    if (!start_tree(new_tree, given_tree, given_tree_size)) {
        log_message(MSG_ERROR "ERROR: Unable to construct new device tree.\n");
        return EFI_LOAD_ERROR;
    }
    remove_memory_reservations(new_tree);
    if (!fill_chosen(new_tree, command_line, initrd_addr, initrd_size)) {
        log_message(MSG_ERROR "ERROR: Unable to construct new device tree.\n");
        return EFI_LOAD_ERROR;
    }
    // Packing only gives up the free space; the tree is complete without it.
    fdt_pack(new_tree);
    return EFI_SUCCESS;
}
