// A fake boot-services pool for host tests: AllocatePool and FreePool in a
// boot-services table that records every call, so that a test can see the
// type and size asked for and which buffers were given back.
//
// Each buffer lies between guard bytes; a write past either end of a
// buffer shows as a damaged guard.
#ifndef HALVO_TESTS_EFI_OPTIONS_FAKE_BOOT_POOL_H
#define HALVO_TESTS_EFI_OPTIONS_FAKE_BOOT_POOL_H

#include <cstdint>
#include <vector>

#include "uefi/boot_services.h"
#include "uefi/system_table.h"

struct pool_allocation {
    EFI_MEMORY_TYPE type;
    UINTN size;
    // Still the address handed out after FreePool, for comparison only.
    void* buffer;
    bool freed;
    // Checked when FreePool gives the buffer back.
    bool guards_intact_at_free;
};

struct fake_boot_pool {
    EFI_BOOT_SERVICES boot_services;
    std::vector<pool_allocation> allocations;
    // FreePool calls with a pointer that is no live allocation.
    std::vector<void*> stray_frees;
    // AllocatePool calls so far, failed ones included.
    uint32_t allocate_calls;
    // The AllocatePool call (1 for the first) that fails, 0 for none.
    uint32_t failing_call;
    EFI_STATUS failure_status;
};

// Clears the fake and puts its boot services into system_table; the fake
// must outlive its use.
void install_fake_boot_pool(fake_boot_pool* pool, EFI_SYSTEM_TABLE* system_table);

// Releases every buffer not yet freed and detaches the fake. Returns
// false when a guard of any buffer was damaged.
bool release_fake_boot_pool(fake_boot_pool* pool);

// Whether the guards of every buffer are intact.
bool pool_guards_intact(const fake_boot_pool& pool);

// Number of allocations not yet freed.
uint32_t live_allocations(const fake_boot_pool& pool);

#endif
