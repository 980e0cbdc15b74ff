// Mutation of the device trees of a fuzzer input (see tree_mutator.h).
#include "tree_mutator.h"

#include <algorithm>
#include <cstring>

#include "boot_input.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace {

constexpr uint32_t BEGIN_NODE = 1;
constexpr uint32_t END_NODE = 2;
constexpr uint32_t PROP = 3;
constexpr uint32_t NOP = 4;
constexpr uint32_t END = 9;
constexpr size_t HEADER_WORDS = 10;
constexpr size_t TAG_BYTES = 4;
constexpr size_t RESERVATION_ENTRY_BYTES = 16;
// Bounds of the tolerant walk, which needs only enough places to pick from.
constexpr size_t MAX_TOKENS = 4096;
constexpr size_t MAX_RESERVATIONS = 8;
// Header words (by index) that hold an offset or a size of the tree.
constexpr size_t TOTAL_SIZE = 1;
constexpr size_t OFF_STRUCT = 2;
constexpr size_t OFF_STRINGS = 3;
constexpr size_t OFF_RESERVATIONS = 4;
constexpr size_t VERSION = 5;
constexpr size_t LAST_COMPATIBLE = 6;
constexpr size_t SIZE_STRINGS = 8;
constexpr size_t SIZE_STRUCT = 9;
// Lengths of the headers of versions 1, 2, 3/16 and 17, and a stub of one.
constexpr size_t HEADER_CUTS[] = {12, 28, 32, 36, 40};
constexpr uint32_t VERSIONS[] = {1, 2, 3, 15, 16, 17, 18, 0xffffffff};
constexpr uint32_t TOKENS[] = {BEGIN_NODE, END_NODE, PROP, NOP, END, 0, 5, 0x0a};

uint32_t load_be32(const std::vector<uint8_t>& bytes, size_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) {
        return 0;
    }
    return (static_cast<uint32_t>(bytes[at]) << 24) | (static_cast<uint32_t>(bytes[at + 1]) << 16) |
           (static_cast<uint32_t>(bytes[at + 2]) << 8) | bytes[at + 3];
}

void store_be32(std::vector<uint8_t>* bytes, size_t at, uint32_t value) {
    if (at > bytes->size() || bytes->size() - at < 4) {
        return;
    }
    for (size_t i = 0; i < 4; ++i) {
        (*bytes)[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// Where the words worth changing lie, as byte offsets into the tree.
struct tree_places {
    std::vector<size_t> tokens;
    std::vector<size_t> lengths;       // of properties
    std::vector<size_t> name_offsets;  // of properties
    std::vector<size_t> reservations;  // the size word of each entry
};

// Follows the structure block from the header's offset as a sound tree
// would be laid out, stopping at whatever does not fit.
tree_places find_places(const std::vector<uint8_t>& tree) {
    tree_places places;
    size_t at = load_be32(tree, 4 * OFF_STRUCT);
    while (at <= tree.size() && tree.size() - at >= TAG_BYTES && places.tokens.size() < MAX_TOKENS) {
        places.tokens.push_back(at);
        const uint32_t token = load_be32(tree, at);
        at += TAG_BYTES;
        if (token == BEGIN_NODE) {
            while (at < tree.size() && tree[at] != 0) {
                ++at;
            }
            at = (at + TAG_BYTES) & ~(TAG_BYTES - 1);
        } else if (token == PROP) {
            if (tree.size() - at < 8) {
                break;
            }
            places.lengths.push_back(at);
            places.name_offsets.push_back(at + 4);
            const size_t length = load_be32(tree, at);
            if (length > tree.size()) {
                break;
            }
            at = (at + 8 + length + TAG_BYTES - 1) & ~(TAG_BYTES - 1);
        } else if (token != END_NODE && token != NOP) {
            break;
        }
    }
    size_t entry = load_be32(tree, 4 * OFF_RESERVATIONS);
    while (entry <= tree.size() && tree.size() - entry >= RESERVATION_ENTRY_BYTES &&
           places.reservations.size() < MAX_RESERVATIONS) {
        places.reservations.push_back(entry + 8);
        if (load_be32(tree, entry + 8) == 0 && load_be32(tree, entry + 12) == 0) {
            break;
        }
        entry += RESERVATION_ENTRY_BYTES;
    }
    return places;
}

template <typename T>
T pick(const std::vector<T>& from, std::minstd_rand* random) {
    return from[(*random)() % from.size()];
}

template <typename T, size_t N>
T pick(const T (&from)[N], std::minstd_rand* random) {
    return from[(*random)() % N];
}

// A value at which a bound tends to break: near 0, near 4 GiB (where a sum
// with a small offset wraps), near 2 GiB, next to the old value, or next to
// the tree's size.
uint32_t edge_value(uint32_t old, size_t tree_size, std::minstd_rand* random) {
    const uint32_t step = 1 + (*random)() % 16;
    switch ((*random)() % 7) {
    case 0:
        return (*random)() % 20;
    case 1:
        return 0xffffffff - (*random)() % 32;
    case 2:
        return 0x7fffffff + (*random)() % 3;
    case 3:
        return old + step;
    case 4:
        return old - step;
    case 5:
        return static_cast<uint32_t>(tree_size) + step - 8;
    default:
        return static_cast<uint32_t>((*random)());
    }
}

// Makes room for a no-op in front of the token at `at`, moving the header's
// offsets and sizes of what lies behind it, so that the tree still holds
// together unless the no-op itself breaks it.
void insert_nop(std::vector<uint8_t>* tree, size_t at) {
    const uint8_t nop[TAG_BYTES] = {0, 0, 0, NOP};
    tree->insert(tree->begin() + static_cast<std::ptrdiff_t>(at), nop, nop + TAG_BYTES);
    for (size_t word : {TOTAL_SIZE, OFF_STRINGS, OFF_RESERVATIONS}) {
        const uint32_t value = load_be32(*tree, 4 * word);
        if (value > at || word == TOTAL_SIZE) {
            store_be32(tree, 4 * word, value + TAG_BYTES);
        }
    }
    store_be32(tree, 4 * SIZE_STRUCT, load_be32(*tree, 4 * SIZE_STRUCT) + TAG_BYTES);
}

void change_one_place(std::vector<uint8_t>* tree, std::minstd_rand* random) {
    const tree_places places = find_places(*tree);
    const size_t size = tree->size();
    switch ((*random)() % 9) {
    case 0: {
        const size_t word = (*random)() % HEADER_WORDS;
        store_be32(tree, 4 * word, edge_value(load_be32(*tree, 4 * word), size, random));
        return;
    }
    case 1: {
        // A header field set to another block's offset or size.
        const size_t word = (*random)() % HEADER_WORDS;
        store_be32(tree, 4 * word, load_be32(*tree, 4 * (1 + (*random)() % (HEADER_WORDS - 1))));
        return;
    }
    case 2:
    case 3:
        if (!places.lengths.empty()) {
            const size_t at = pick(places.lengths, random);
            store_be32(tree, at, edge_value(load_be32(*tree, at), size, random));
        }
        return;
    case 4:
        if (!places.tokens.empty()) {
            store_be32(tree, pick(places.tokens, random), pick(TOKENS, random));
        }
        return;
    case 5:
        if (!places.tokens.empty()) {
            insert_nop(tree, pick(places.tokens, random));
        }
        return;
    case 6:
        if (!places.name_offsets.empty()) {
            const size_t at = pick(places.name_offsets, random);
            const uint32_t strings_size = load_be32(*tree, 4 * SIZE_STRINGS);
            store_be32(tree, at, (*random)() % 2 == 0 ? strings_size - (*random)() % 3
                                                      : edge_value(load_be32(*tree, at), size, random));
        }
        return;
    case 7:
        if (!places.reservations.empty()) {
            const size_t at = pick(places.reservations, random);
            store_be32(tree, at + 4 * ((*random)() % 2), (*random)() % 2 == 0 ? 0 : (*random)());
        }
        return;
    default: {
        // An old or unknown version, or a header cut short.
        if ((*random)() % 2 == 0) {
            const uint32_t version = pick(VERSIONS, random);
            store_be32(tree, 4 * VERSION, version);
            store_be32(tree, 4 * LAST_COMPATIBLE, std::min<uint32_t>(version, 16));
        } else {
            tree->resize(std::min(size, pick(HEADER_CUTS, random)));
        }
        return;
    }
    }
}

}  // namespace

void mutate_tree(std::vector<uint8_t>* tree, std::minstd_rand* random) {
    const unsigned changes = 1 + (*random)() % 3;
    for (unsigned i = 0; i < changes; ++i) {
        change_one_place(tree, random);
    }
}

size_t mutate_boot_input(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
    std::minstd_rand random(seed);
    const std::vector<input_record> records = split_input(data, size);
    std::vector<size_t> with_trees;
    for (size_t i = 0; i < records.size(); ++i) {
        const input_record& record = records[i];
        if (tree_bytes_offset(record.tag, data + record.payload_at, record.length) !=
            NO_TREE_BYTES) {
            with_trees.push_back(i);
        }
    }
    if (with_trees.empty() || random() % 2 == 0) {
        return LLVMFuzzerMutate(data, size, max_size);
    }

    const size_t chosen = pick(with_trees, &random);
    std::vector<uint8_t> rebuilt;
    for (size_t i = 0; i < records.size(); ++i) {
        const input_record& record = records[i];
        const uint8_t* payload = data + record.payload_at;
        if (i != chosen) {
            append_record(record.tag, payload, record.length, &rebuilt);
            continue;
        }
        const size_t head = tree_bytes_offset(record.tag, payload, record.length);
        std::vector<uint8_t> changed(payload, payload + head);
        std::vector<uint8_t> tree(payload + head, payload + record.length);
        mutate_tree(&tree, &random);
        changed.insert(changed.end(), tree.begin(), tree.end());
        append_record(record.tag, changed.data(), changed.size(), &rebuilt);
    }
    if (rebuilt.size() > max_size) {
        return LLVMFuzzerMutate(data, size, max_size);
    }
    std::memcpy(data, rebuilt.data(), rebuilt.size());
    return rebuilt.size();
}
