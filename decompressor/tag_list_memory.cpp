// The memory tags of a boot loader's tag list.
//
// A tag list is a run of tags, each two words of header (its length in
// words, header included, and its kind) and then its data; a core tag comes
// first and a tag of kind 0 ends the list.  A memory tag's data is the size
// of one RAM range and then its start.
//
// This runs before the global-offset-table fix-up, on whatever the boot
// loader left in r2: nothing here uses global data, and the walk reads no
// further than TAG_LIST_LIMIT_WORDS from the list's start.

#include "tag_list_memory.h"

#include "memory_ranges.h"

namespace {

constexpr uint32_t TAG_NONE = 0;
constexpr uint32_t TAG_CORE = 0x54410001;
constexpr uint32_t TAG_MEMORY = 0x54410002;
// A core tag carries three words of data, or none.
constexpr uint32_t CORE_TAG_WORDS = 5;
constexpr uint32_t EMPTY_CORE_TAG_WORDS = 2;
constexpr uint32_t MEMORY_TAG_WORDS = 4;
constexpr uint32_t TAG_HEADER_WORDS = 2;
// Real lists hold a few tags and a command line of at most a few KiB; a
// list that has not ended within 16 KiB is read no further.
constexpr uint32_t TAG_LIST_LIMIT_WORDS = 0x1000;

struct tag_list_walk {
    const uint32_t* tag;     // the next tag
    uint32_t words_left;     // of the part of the list that may be read
};

bool next_memory_range(tag_list_walk* walk, memory_range* range)
{
    while (walk->words_left >= TAG_HEADER_WORDS) {
        const uint32_t* tag = walk->tag;
        const uint32_t length = tag[0];
        // A tag shorter than its header, or one reaching past what may be
        // read, ends the walk like the end tag.
        if (tag[1] == TAG_NONE || length < TAG_HEADER_WORDS || length > walk->words_left)
            break;
        walk->tag += length;
        walk->words_left -= length;
        if (tag[1] == TAG_MEMORY && length >= MEMORY_TAG_WORDS && tag[2] != 0) {
            range->size = tag[2];
            range->base = tag[3];
            return true;
        }
    }
    walk->words_left = 0;
    return false;
}

}  // namespace

extern "C" uint32_t tag_list_ram_end(uint32_t address, const void* tags)
{
    auto* words = static_cast<const uint32_t*>(tags);
    if (words == nullptr || (reinterpret_cast<uintptr_t>(tags) & 3) != 0)
        return NO_RAM_LIMIT;
    if (words[1] != TAG_CORE || (words[0] != CORE_TAG_WORDS && words[0] != EMPTY_CORE_TAG_WORDS))
        return NO_RAM_LIMIT;
    return contiguous_ram_end(address, tag_list_walk{words, TAG_LIST_LIMIT_WORDS});
}
