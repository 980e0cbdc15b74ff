// The fake's simulated physical memory: the window of host memory, the
// memory map, and the page and pool services.
#include "fake_firmware_internal.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fake_firmware_detail {

// The window of simulated physical memory is mapped once per process.
void map_window() {
    // Outlives the single fake, so a later call clears the existing window instead of mapping it
    // again, which MAP_FIXED_NOREPLACE would refuse.
    static bool mapped = false;
    void* base = reinterpret_cast<void*>(static_cast<uintptr_t>(FAKE_MEMORY_BASE));
    if (mapped) {
        // Private anonymous pages read as zero again after this.
        madvise(base, FAKE_MEMORY_SIZE, MADV_DONTNEED);
        return;
    }
    // The window has to sit at exactly this address because simulated physical addresses are cast
    // straight to pointers. MAP_FIXED_NOREPLACE fails rather than overwrite a mapping the process
    // already has there, and MAP_NORESERVE avoids setting swap aside for the whole window.
    void* got = mmap(base, FAKE_MEMORY_SIZE, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    // Comparing with base catches both MAP_FAILED and a kernel that does not know
    // MAP_FIXED_NOREPLACE, treats the address as a hint and maps elsewhere.
    if (got != base) {
        std::fprintf(stderr, "fake_firmware: cannot map the memory window at 0x%x\n",
                     FAKE_MEMORY_BASE);
        std::abort();
    }
    mapped = true;
}

// ---- memory map ----------------------------------------------------------

// True when [start, end) is covered, without a gap, by descriptors of
// `type` (in any map order).
bool covered_by_type(uint64_t start, uint64_t end, UINT32 type) {
    // Everything below position is known to be covered. Each pass searches the whole list again,
    // which is why order does not matter: with [0x3000, 0x5000) listed before [0x1000, 0x3000), a
    // walk from 0x1000 goes to 0x3000 and then 0x5000. A match ends above position, so the loop
    // always advances.
    uint64_t position = start;
    while (position < end) {
        bool found = false;
        for (const EFI_MEMORY_DESCRIPTOR& descriptor : active->map) {
            if (descriptor.Type == type && descriptor.PhysicalStart <= position &&
                position < end_of(descriptor)) {
                position = end_of(descriptor);
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Gives [start, end) the type `type`, splitting the descriptors it touches
// in place.
void retype(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type) {
    std::vector<EFI_MEMORY_DESCRIPTOR> result;
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : active->map) {
        const uint64_t low = descriptor.PhysicalStart;
        const uint64_t high = end_of(descriptor);
        // Ranges are half open, so a descriptor that only touches an edge of the range is kept as
        // it is.
        if (high <= start || low >= end) {
            result.push_back(descriptor);
            continue;
        }
        // Copies the descriptor first so that the piece keeps its attributes. An empty piece is
        // dropped, so no descriptor of zero pages gets into the map.
        auto piece = [&](uint64_t from, uint64_t to, UINT32 piece_type) {
            if (from < to) {
                EFI_MEMORY_DESCRIPTOR part = descriptor;
                part.Type = piece_type;
                part.PhysicalStart = from;
                part.VirtualStart = 0;
                part.NumberOfPages = (to - from) / PAGE;
                result.push_back(part);
            }
        };
        // The pieces go in from low to high, which keeps split parts next to each other for
        // join_free_neighbours. Retyping 0x3000 to 0x5000 in a descriptor from 0x1000 to 0x10000
        // gives 2, 2 and 11 pages; when the range starts at the descriptor's own start, the first
        // piece is empty.
        piece(low, std::max(low, start), descriptor.Type);
        piece(std::max(low, start), std::min(high, end), type);
        piece(std::min(high, end), high, descriptor.Type);
    }
    active->map = result;
}

// Joins conventional descriptors that follow each other in the list and
// touch in memory, as the pieces of a split descriptor do once they are
// free again.
void join_free_neighbours() {
    std::vector<EFI_MEMORY_DESCRIPTOR> result;
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : active->map) {
        if (!result.empty()) {
            // A reference to the entry being grown, so a run of several free pieces folds into
            // one: 2, 2 and 11 pages become 4 and then 15. Descriptors with different attributes
            // stay apart.
            EFI_MEMORY_DESCRIPTOR& last = result.back();
            if (last.Type == EfiConventionalMemory && descriptor.Type == EfiConventionalMemory &&
                last.Attribute == descriptor.Attribute &&
                end_of(last) == descriptor.PhysicalStart) {
                last.NumberOfPages += descriptor.NumberOfPages;
                continue;
            }
        }
        result.push_back(descriptor);
    }
    active->map = result;
}

// Checks that page records cover the whole range, in any order and across several allocations. A
// single gap fails the range, which is how fake_free_pages refuses a partly free request before
// changing anything.
bool pages_allocated(uint64_t start, uint64_t end) {
    uint64_t position = start;
    while (position < end) {
        bool found = false;
        for (const page_record& record : active->pages) {
            if (record.start <= position && position < record.end) {
                position = record.end;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Cuts the range out of the page records. Freeing pages 2 and 3 of an 8-page record leaves records
// of 2 and 4 pages, both with the original type and owner. A record that lies wholly inside the
// range disappears.
void forget_pages(uint64_t start, uint64_t end) {
    std::vector<page_record> result;
    for (const page_record& record : active->pages) {
        if (record.end <= start || record.start >= end) {
            result.push_back(record);
            continue;
        }
        if (record.start < start) {
            result.push_back({record.start, start, record.type, record.owner});
        }
        if (end < record.end) {
            result.push_back({end, record.end, record.type, record.owner});
        }
    }
    active->pages = result;
}

// The highest free range of `bytes` whose end is at most `top_limit`.
bool highest_fit(uint64_t bytes, uint64_t top_limit, uint64_t* start) {
    bool found = false;
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : active->map) {
        if (descriptor.Type != EfiConventionalMemory) {
            continue;
        }
        // Cutting the descriptor at the limit lets a region that straddles it still offer its
        // lower part.
        const uint64_t top = std::min(end_of(descriptor), top_limit);
        // The first test must come before the subtraction, which is unsigned and would wrap to a
        // huge size for a region above the limit.
        if (top <= descriptor.PhysicalStart || top - descriptor.PhysicalStart < bytes) {
            continue;
        }
        const uint64_t candidate = top - bytes;
        // The caller's start value counts only once something has been found, and it is left
        // untouched when nothing fits.
        if (!found || candidate > *start) {
            *start = candidate;
            found = true;
        }
    }
    return found;
}

// ---- boot services ---------------------------------------------------------

EFI_STATUS fake_allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                               EFI_PHYSICAL_ADDRESS* memory) {
    EFI_STATUS status;
    // Asked before the arguments are checked, so an injected fault wins over a bad parameter. That
    // is also why the null pointer needs its own guard here.
    if (refused(fake_service::AllocatePages,
                {type, memory_type, pages, memory != nullptr ? *memory : 0}, &status)) {
        return status;
    }
    if (memory == nullptr || type >= MaxAllocateType || !valid_allocation_type(memory_type) ||
        pages == 0) {
        return done(EFI_INVALID_PARAMETER);
    }
    const uint64_t bytes = static_cast<uint64_t>(pages) * PAGE;
    uint64_t start = 0;
    if (type == AllocateAddress) {
        start = *memory;
        // A misaligned address is answered like memory that is not free. The range may span
        // several conventional descriptors as long as they leave no gap.
        if ((start & (PAGE - 1)) != 0 || !covered_by_type(start, start + bytes,
                                                          EfiConventionalMemory)) {
            return done(EFI_NOT_FOUND);
        }
    } else {
        // AllocateAnyPages is held below 4 GiB. The limit names the last usable byte, so adding
        // one gives an exclusive end, which is then rounded down to a page: 0x7fff gives 0x8000,
        // but 0x7ffe gives only 0x7000.
        const uint64_t max = type == AllocateAnyPages ? 0xffffffffULL : *memory;
        if (!highest_fit(bytes, (max + 1) & ~(PAGE - 1), &start)) {
            return done(EFI_OUT_OF_RESOURCES);
        }
    }
    // The map and the page records describe the same pages and must change together. FreePages
    // looks at the records, while later allocations look at the map.
    retype(start, start + bytes, memory_type);
    active->pages.push_back({start, start + bytes, memory_type, active->owner});
    ++active->key;
    *memory = start;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_free_pages(EFI_PHYSICAL_ADDRESS memory, UINTN pages) {
    EFI_STATUS status;
    if (refused(fake_service::FreePages, {memory, pages}, &status)) {
        return status;
    }
    if ((memory & (PAGE - 1)) != 0 || pages == 0) {
        return done(EFI_INVALID_PARAMETER);
    }
    const uint64_t end = memory + static_cast<uint64_t>(pages) * PAGE;
    // Checked before either list changes, so a refused free leaves the map, the records and the
    // key as they were.
    if (!pages_allocated(memory, end)) {
        return done(EFI_NOT_FOUND);
    }
    forget_pages(memory, end);
    retype(memory, end, EfiConventionalMemory);
    // Has to follow retype, since only conventional descriptors are joined. Without it the map
    // would stay split after all pages are free.
    join_free_neighbours();
    ++active->key;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                               UINTN* descriptor_size, UINT32* descriptor_version) {
    EFI_STATUS status;
    if (refused(fake_service::GetMemoryMap, {map_size != nullptr ? *map_size : 0}, &status)) {
        return status;
    }
    if (map_size == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    const UINTN stride = active->descriptor_size;
    const UINTN needed = static_cast<UINTN>(active->map.size()) * stride;
    // A null map is accepted on this path, which is what makes the size query work. Key and
    // version are not written here.
    if (*map_size < needed) {
        *map_size = needed;
        if (descriptor_size != nullptr) {
            *descriptor_size = stride;
        }
        return done(EFI_BUFFER_TOO_SMALL);
    }
    if (map == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    uint8_t* out = reinterpret_cast<uint8_t*>(map);
    for (const EFI_MEMORY_DESCRIPTOR& descriptor : active->map) {
        // Clears the full stride first, so the bytes between the end of the struct and the next
        // record read as zero. The stride must be at least the size of the struct.
        std::memset(out, 0, stride);
        std::memcpy(out, &descriptor, sizeof descriptor);
        out += stride;
    }
    *map_size = needed;
    if (map_key != nullptr) {
        *map_key = active->key;
    }
    if (descriptor_size != nullptr) {
        *descriptor_size = stride;
    }
    if (descriptor_version != nullptr) {
        *descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
    }
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE pool_type, UINTN size, void** buffer) {
    EFI_STATUS status;
    if (refused(fake_service::AllocatePool, {pool_type, size}, &status)) {
        return status;
    }
    if (buffer == nullptr || !valid_allocation_type(pool_type)) {
        return done(EFI_INVALID_PARAMETER);
    }
    // The block comes from the host heap and not from the window, so a pool allocation changes the
    // key but adds no descriptor. Asking for at least one byte gives a request of size zero an
    // address of its own that FreePool can find.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        return done(EFI_OUT_OF_RESOURCES);
    }
    // Memory that the caller has not yet written reads as 0xaf and not as zero. Only the requested
    // size is filled, so a size of zero writes nothing.
    std::memset(block, 0xaf, size);
    active->pools.push_back({block, size, pool_type, active->owner});
    ++active->key;
    *buffer = block;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_free_pool(void* buffer) {
    EFI_STATUS status;
    if (refused(fake_service::FreePool, {reinterpret_cast<uintptr_t>(buffer)}, &status)) {
        return status;
    }
    auto& pools = active->pools;
    auto found = std::find_if(pools.begin(), pools.end(),
                              [buffer](const pool_record& record) { return record.block == buffer; });
    // Only the exact start address of a live block is accepted, so a second free or a pointer into
    // a block ends here.
    if (buffer == nullptr || found == pools.end()) {
        return done(EFI_INVALID_PARAMETER);
    }
    // The block is released first because erase invalidates the iterator that leads to it.
    std::free(found->block);
    pools.erase(found);
    ++active->key;
    return done(EFI_SUCCESS);
}

const char* memory_type_name(EFI_MEMORY_TYPE type) {
    // Indexed by the enum value, so the order must follow EFI_MEMORY_TYPE and each value below
    // EfiMaxMemoryType needs a name.
    static const char* const names[] = {
        "EfiReservedMemoryType", "EfiLoaderCode", "EfiLoaderData", "EfiBootServicesCode",
        "EfiBootServicesData", "EfiRuntimeServicesCode", "EfiRuntimeServicesData",
        "EfiConventionalMemory", "EfiUnusableMemory", "EfiACPIReclaimMemory", "EfiACPIMemoryNVS",
        "EfiMemoryMappedIO", "EfiMemoryMappedIOPortSpace", "EfiPalCode", "EfiPersistentMemory",
        "EfiUnacceptedMemoryType"};
    return type < EfiMaxMemoryType ? names[type] : "(other type)";
}

}  // namespace fake_firmware_detail
