// The structural check of a device tree (see device_tree_check.h), made
// with libfdt's own readers. fdt_next_tag bounds each tag by the structure
// block but adds a property's stored length to its offset without looking
// for a wrap: a length near 4 GiB steps back to the same tag or only a few
// bytes on, and libfdt then reads the property with a negative length.
// So the walk here bounds each property's value itself, and moves on only
// to a later offset.
#include "device_tree_check.h"

#include <libfdt.h>
#include <string.h>

namespace {

// The oldest version that libfdt opens for editing; older trees name their
// nodes by whole paths and lay out properties differently.
constexpr uint32_t OLDEST_OPENABLE_VERSION = 16;
// From this version on the header states the structure block's size.
constexpr uint32_t VERSION_WITH_STRUCTURE_SIZE = 17;

// Where the structure block ends, as an offset into it: libfdt bounds tags
// by the stated size from version 17 on and by the total size before.
// fdt_check_header has put both inside the total size.
uint32_t structure_end(const void* tree) {
    if (fdt_version(tree) >= VERSION_WITH_STRUCTURE_SIZE) {
        return fdt_size_dt_struct(tree);
    }
    return fdt_totalsize(tree) - fdt_off_dt_struct(tree);
}

// One past the last NUL of the strings block, or 0 when it holds none. A
// name that starts before it ends inside the block; one that starts at or
// after it runs off the end. Found once, so that a walk over many
// properties costs no more than the tree's size.
uint32_t strings_usable_end(const void* tree) {
    const char* strings = static_cast<const char*>(tree) + fdt_off_dt_strings(tree);
    for (uint32_t end = fdt_size_dt_strings(tree); end > 0; --end) {
        if (strings[end - 1] == '\0') {
            return end;
        }
    }
    return 0;
}

// A property whose head (tag, length, name offset) and value lie inside
// the block before `end`, the value ending at or before the next tag that
// libfdt found, and whose name starts before `names_end`, so ends inside
// the strings block. libfdt bounds names by the strings block only from
// version 17 on, and copying a tree keeps only that block. The length is
// compared with the room behind the head, so no sum can wrap.
bool property_fits(const void* tree, int offset, int next, uint32_t end, uint32_t names_end) {
    const auto* property = static_cast<const struct fdt_property*>(
        fdt_offset_ptr(tree, offset, sizeof(struct fdt_property)));
    if (property == nullptr) {
        return false;
    }
    const uint32_t value_start = static_cast<uint32_t>(offset) + sizeof(struct fdt_property);
    const uint32_t length = fdt32_ld(&property->len);
    if (value_start > end || length > end - value_start) {
        return false;
    }
    return static_cast<uint32_t>(next) >= value_start + length &&
           fdt32_ld(&property->nameoff) < names_end;
}

bool root_name_is_empty(const void* tree, int node_offset) {
    const auto* name = static_cast<const char*>(fdt_offset_ptr(tree, node_offset + FDT_TAGSIZE, 1));
    return name != nullptr && *name == '\0';
}

// Walks the structure block tag by tag: no-ops, then one root node with
// nodes closed in order and properties only inside nodes, then nothing but
// no-ops up to the end tag. Every step goes to a later offset inside the
// block, so the walk ends after at most one step per tag word.
bool structure_holds_together(const void* tree) {
    const uint32_t end = structure_end(tree);
    const uint32_t names_end = strings_usable_end(tree);
    uint32_t depth = 0;
    bool root_closed = false;
    int next = 0;
    for (;;) {
        const int offset = next;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        // A negative next offset: the tag or what it holds runs past the
        // block, or the tag is none of the five. A step that does not go
        // forward comes from a wrapped length, which property_fits would
        // refuse too; it is stopped here whatever the tag.
        if (next <= offset) {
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
            if (depth == 0 || !property_fits(tree, offset, next, end, names_end)) {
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
    // Without a known size the header's total size is the only bound, read
    // once the magic says that this is a tree's header at all.
    uint32_t bound = known_size;
    if (bound == 0) {
        if (fdt_magic(tree) != FDT_MAGIC) {
            return TREE_MALFORMED;
        }
        bound = fdt_totalsize(tree);
    }
    // The header's size depends on its version, and fdt_check_header reads
    // the fields up to the strings block's size whatever the version, past
    // the end of a version-2 header. So the version is looked at first,
    // inside the oldest header, which a shorter bound cannot hold whatever
    // it says; only then is the header of that version bounded.
    if (bound < FDT_V1_SIZE) {
        return TREE_TRUNCATED;
    }
    if (fdt_version(tree) < OLDEST_OPENABLE_VERSION) {
        return TREE_MALFORMED;
    }
    if (bound < fdt_header_size(tree)) {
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
