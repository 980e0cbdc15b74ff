// Checks of the kernel's device tree (see tree_checks.h).
#include "tree_checks.h"

#include <libfdt.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t HEADER_BYTES = 40;
constexpr int MAX_DEPTH = 64;

std::string node_name(const void* tree, int offset) {
    // A name that libfdt cannot read is treated as an empty one.
    const char* name = fdt_get_name(tree, offset, nullptr);
    return name != nullptr ? name : "";
}

// The value of the property at `offset`, which must lie inside the
// structure block behind the property's head (libfdt's own walk lets a
// huge length wrap round to a smaller offset). Null otherwise.
const void* bounded_value(const void* tree, int offset, int next, const char** name,
                          int* length) {
    const void* value = fdt_getprop_by_offset(tree, offset, name, length);
    // A next offset that is not beyond this one is the sign of a length that wrapped round.
    if (value == nullptr || *length < 0 || next <= offset) {
        return nullptr;
    }
    const uintptr_t structure_end = reinterpret_cast<uintptr_t>(tree) + fdt_off_dt_struct(tree) +
                                    fdt_size_dt_struct(tree);
    const uintptr_t value_start = reinterpret_cast<uintptr_t>(value);
    // The header has a structure size only from version 17 on, so older trees skip this test. The
    // room left is compared with the length, which avoids a sum that could wrap: a value of 12
    // bytes that starts 8 bytes before the end is refused.
    if (fdt_version(tree) >= 17 &&
        (value_start > structure_end ||
         structure_end - value_start < static_cast<uintptr_t>(*length))) {
        return nullptr;
    }
    return value;
}

bool is_chosen(const std::string& name) {
    // Matches "chosen" and "chosen@0" but not "chosen-x".
    return name == "chosen" || name.compare(0, 7, "chosen@") == 0;
}

}  // namespace

// Walks every tag of the structure block and returns 0 or a negative libfdt error. The buffer must
// hold a header before libfdt reads one, and the stated total size must fit the buffer before
// anything behind the header is read.
int full_tree_check(const void* tree, size_t buffer_size) {
    if (buffer_size < HEADER_BYTES) {
        return -FDT_ERR_TRUNCATED;
    }
    int error = fdt_check_header(tree);
    if (error != 0) {
        return error;
    }
    if (fdt_totalsize(tree) > buffer_size) {
        return -FDT_ERR_TRUNCATED;
    }
    error = fdt_num_mem_rsv(tree);
    if (error < 0) {
        return error;
    }
    int depth = 0;
    bool root_seen = false;
    int offset = 0;
    for (;;) {
        int next = 0;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        // Tested before the tag, because libfdt also returns FDT_END when the structure breaks off
        // early; only the negative offset tells the two apart.
        if (next < 0) {
            return next;
        }
        switch (tag) {
        case FDT_NOP:
            break;
        case FDT_END:
            return depth == 0 && root_seen ? 0 : -FDT_ERR_BADSTRUCTURE;
        case FDT_BEGIN_NODE:
            if (depth == 0) {
                // One root, with an empty name.
                if (root_seen || !node_name(tree, offset).empty()) {
                    return -FDT_ERR_BADSTRUCTURE;
                }
                root_seen = true;
            }
            if (++depth > MAX_DEPTH) {
                return -FDT_ERR_BADSTRUCTURE;
            }
            break;
        case FDT_END_NODE:
            if (depth == 0) {
                return -FDT_ERR_BADSTRUCTURE;
            }
            --depth;
            break;
        case FDT_PROP: {
            if (depth == 0) {
                return -FDT_ERR_BADSTRUCTURE;
            }
            const char* name = nullptr;
            int length = 0;
            if (bounded_value(tree, offset, next, &name, &length) == nullptr) {
                return -FDT_ERR_BADSTRUCTURE;
            }
            break;
        }
        default:
            return -FDT_ERR_BADSTRUCTURE;
        }
        offset = next;
    }
}

// Flattens the tree into a list that can be compared with ==: "{name" opens a node, "=name", a
// zero byte and the value stand for a property, and "}" closes a node. The root's chosen nodes are
// left out with all they contain. On false the list may be partly filled.
bool tree_outline(const void* tree, size_t known_size, std::vector<std::string>* outline) {
    outline->clear();
    if (known_size < HEADER_BYTES || fdt_check_header(tree) != 0 ||
        fdt_totalsize(tree) > known_size) {
        return false;
    }
    int depth = 0;
    int skipping_from = 0;  // the depth of a /chosen subtree being left out; 0: none
    int offset = 0;
    for (;;) {
        int next = 0;
        const uint32_t tag = fdt_next_tag(tree, offset, &next);
        if (next < 0) {
            return false;
        }
        switch (tag) {
        case FDT_NOP:
            break;
        case FDT_END:
            return depth == 0;
        case FDT_BEGIN_NODE: {
            const std::string name = node_name(tree, offset);
            ++depth;
            if (depth > MAX_DEPTH) {
                return false;
            }
            // The depth is already counted up, so 2 means a direct child of the root. A node named
            // chosen further down stays in the outline.
            if (skipping_from == 0 && depth == 2 && is_chosen(name)) {
                skipping_from = depth;
            }
            if (skipping_from == 0) {
                outline->push_back("{" + name);
            }
            break;
        }
        case FDT_END_NODE:
            if (depth == 0) {
                return false;
            }
            // Tested before skipping ends below, so the closing entry of a chosen node is left out
            // just like its opening one. A child of it closes at depth 3, which is not 2, and
            // skipping goes on.
            if (skipping_from == 0) {
                outline->push_back("}");
            }
            if (skipping_from == depth) {
                skipping_from = 0;
            }
            --depth;
            break;
        case FDT_PROP: {
            const char* name = nullptr;
            int length = 0;
            // Checked inside a skipped subtree too, so a malformed property there still fails the
            // whole outline.
            const void* value = bounded_value(tree, offset, next, &name, &length);
            if (value == nullptr) {
                return false;
            }
            if (skipping_from == 0) {
                // The zero byte keeps name and value apart: "ab" with value "c" differs from "a"
                // with value "bc". The value is appended by length, as it may contain zero bytes
                // itself.
                std::string entry = "=" + std::string(name) + '\0';
                entry.append(static_cast<const char*>(value), static_cast<size_t>(length));
                outline->push_back(entry);
            }
            break;
        }
        default:
            return false;
        }
        offset = next;
    }
}

// True for a root that holds just the two cell counts, each the big-endian number 2. A chosen node
// does not show here, since tree_outline drops it.
bool is_generated_tree_outline(const std::vector<std::string>& outline) {
    const char two_cells[4] = {0, 0, 0, 2};
    std::string address_cells = std::string("=#address-cells") + '\0';
    address_cells.append(two_cells, 4);
    std::string size_cells = std::string("=#size-cells") + '\0';
    size_cells.append(two_cells, 4);
    // libfdt decides where in the root a new property goes.
    const std::vector<std::string> either[] = {{"{", address_cells, size_cells, "}"},
                                               {"{", size_cells, address_cells, "}"}};
    return outline == either[0] || outline == either[1];
}
