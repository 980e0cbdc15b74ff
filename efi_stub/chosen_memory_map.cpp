// Writing the final memory map into the new tree. Runs inside the exit
// window, where nothing may be allocated: the placeholders were created at
// their final lengths, so fdt_setprop_inplace never needs more room.
#include "chosen_memory_map.h"

#include <libfdt.h>

#include "device_tree_for_kernel.h"
#include "runtime_virtual_map.h"

namespace {

bool write_u32(void* tree, int node, const char* name, uint32_t value) {
    const fdt32_t cell = cpu_to_fdt32(value);
    return fdt_setprop_inplace(tree, node, name, &cell, sizeof cell) == 0;
}

}  // namespace

EFI_STATUS finalize_chosen_memory_map(const memory_map_request& request, void* context) {
    const exit_context& exit = *static_cast<const exit_context*>(context);

    const EFI_STATUS status = build_runtime_virtual_map(
        *request.buffer, *request.used_size, *request.descriptor_size, exit.virtual_map_buffer,
        exit.virtual_map_capacity, exit.virtual_map_count);
    if (status != EFI_SUCCESS) {
        return status;
    }

    void* tree = exit.new_tree;
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) {
        return EFI_LOAD_ERROR;
    }
    const fdt64_t map_start =
        cpu_to_fdt64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(*request.buffer)));
    if (fdt_setprop_inplace(tree, chosen, MMAP_START_PROPERTY, &map_start, sizeof map_start) !=
            0 ||
        !write_u32(tree, chosen, MMAP_SIZE_PROPERTY, *request.used_size) ||
        !write_u32(tree, chosen, MMAP_DESC_SIZE_PROPERTY, *request.descriptor_size) ||
        !write_u32(tree, chosen, MMAP_DESC_VER_PROPERTY, *request.descriptor_version)) {
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}
