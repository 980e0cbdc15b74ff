// The structural check of a device tree (see device_tree_check.h), made
// with libfdt's own readers: fdt_next_tag bounds each tag and its contents
// by the structure block, fdt_num_mem_rsv finds the reservation map's end
// only inside the tree.
#include "device_tree_check.h"

#include <libfdt.h>
#include <string.h>

namespace {

// The header's own size depends on its version, and the oldest header
// already holds the version field: so a size below that header is short
// whatever the version says.
bool header_fits(const void* tree, uint32_t known_size) {
    return known_size >= FDT_V1_SIZE && known_size >= fdt_header_size(tree);
}

// libfdt bounds a property's name by the strings block only from version
// 17 on; an older tree's names are bounded by its total size alone, and
// copying such a tree keeps only the strings block, so a name outside it
// would come to name another string of the copy.
bool name_inside_strings(const void* tree, int property_offset) {
    const auto* property = static_cast<const struct fdt_property*>(
        fdt_offset_ptr(tree, property_offset, sizeof(struct fdt_property)));
    if (property == nullptr) {
        return false;
    }
    const uint32_t name_offset = fdt32_ld(&property->nameoff);
    const uint32_t strings_size = fdt_size_dt_strings(tree);
    if (name_offset >= strings_size) {
        return false;
    }
    const char* name = static_cast<const char*>(tree) + fdt_off_dt_strings(tree) + name_offset;
    return memchr(name, '\0', strings_size - name_offset) != nullptr;
}

bool root_name_is_empty(const void* tree, int node_offset) {
    const auto* name = static_cast<const char*>(fdt_offset_ptr(tree, node_offset + FDT_TAGSIZE, 1));
    return name != nullptr && *name == '\0';
}

// Walks the structure block tag by tag: one root node, nodes closed in
// order, properties only inside nodes, and after the root nothing but
// no-ops up to the end tag.
bool structure_holds_together(const void* tree) {
    uint32_t depth = 0;
    bool root_closed = false;
    int next = 0;
    for (;;) {
        const int offset = next;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        // A negative next offset: the tag or what it holds runs past the
        // block, or the tag is none of the five.
        if (next < 0) {
            return false;
        }
        switch (tag) {
        case FDT_BEGIN_NODE:
            if (root_closed || (depth == 0 && !root_name_is_empty(tree, offset))) {
                return false;
            }
            ++depth;
            break;
        case FDT_END_NODE:
            if (depth == 0) {
                return false;
            }
            --depth;
            root_closed = depth == 0;
            break;
        case FDT_PROP:
            if (depth == 0 || !name_inside_strings(tree, offset)) {
                return false;
            }
            break;
        case FDT_NOP:
            break;
        case FDT_END:
            return root_closed;
        default:
            return false;
        }
    }
}

// libfdt reads the reservation map's entries as 64-bit words and the
// structure block's tags as 32-bit words, in place; it demands an 8-byte
// aligned tree but not aligned blocks in it. A block off its alignment
// would be read with misaligned loads, which the processor may fault on,
// so it is refused, as the device-tree format itself does not allow it.
bool blocks_aligned(const void* tree) {
    return fdt_off_mem_rsvmap(tree) % sizeof(fdt64_t) == 0 &&
           fdt_off_dt_struct(tree) % FDT_TAGSIZE == 0;
}

}  // namespace

tree_soundness check_device_tree(const void* tree, uint32_t known_size) {
    if (known_size != 0 && !header_fits(tree, known_size)) {
        return TREE_TRUNCATED;
    }
    if (fdt_check_header(tree) != 0) {
        return TREE_MALFORMED;
    }
    if (known_size != 0 && known_size < fdt_totalsize(tree)) {
        return TREE_TRUNCATED;
    }
    if (!blocks_aligned(tree) || fdt_num_mem_rsv(tree) < 0 || !structure_holds_together(tree)) {
        return TREE_MALFORMED;
    }
    return TREE_SOUND;
}
