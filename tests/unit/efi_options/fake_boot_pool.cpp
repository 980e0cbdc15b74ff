/*
 * Stands in for the firmware's pool services with malloc blocks that carry guard bytes on both
 * sides, and keeps a record of every successful allocation, even after its release. The service
 * functions have no context argument, so they find their pool through active_pool:
 * install_fake_boot_pool must run before the first call, and one pool is active at a time.
 * release_fake_boot_pool ends that use.
 */
#include "fake_boot_pool.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr UINTN GUARD_SIZE = 32;
constexpr uint8_t GUARD_BYTE = 0xa5;
// New buffers are filled with this, so that a test sees bytes the code
// did not write.
constexpr uint8_t FRESH_BYTE = 0x5a;

fake_boot_pool* active_pool = nullptr;

// Valid only for pointers handed out by fake_allocate_pool.
uint8_t* block_of(void* buffer) {
    return static_cast<uint8_t*>(buffer) - GUARD_SIZE;
}

bool guards_intact(const pool_allocation& allocation) {
    const uint8_t* block = block_of(allocation.buffer);
    for (UINTN i = 0; i < GUARD_SIZE; ++i) {
        // A 14-byte buffer lies in a block of 78 bytes, with its rear guard starting at index 46.
        if (block[i] != GUARD_BYTE || block[GUARD_SIZE + allocation.size + i] != GUARD_BYTE) {
            return false;
        }
    }
    return true;
}

EFI_STATUS fake_allocate_pool(EFI_MEMORY_TYPE type, UINTN size, void** buffer) {
    ++active_pool->allocate_calls;
    // The count is raised first, so failing_call 1 means the first call and 0 means none. A
    // failing call leaves *buffer unwritten and adds no record.
    if (active_pool->allocate_calls == active_pool->failing_call) {
        return active_pool->failure_status;
    }
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size + 2 * GUARD_SIZE));
    std::memset(block, GUARD_BYTE, GUARD_SIZE);
    std::memset(block + GUARD_SIZE, FRESH_BYTE, size);
    std::memset(block + GUARD_SIZE + size, GUARD_BYTE, GUARD_SIZE);
    *buffer = block + GUARD_SIZE;
    active_pool->allocations.push_back(pool_allocation{type, size, *buffer, false, true});
    return EFI_SUCCESS;
}

EFI_STATUS fake_free_pool(void* buffer) {
    for (pool_allocation& allocation : active_pool->allocations) {
        // malloc may reuse the address of a freed buffer, so older records with the same pointer
        // must be passed over.
        if (allocation.buffer == buffer && !allocation.freed) {
            // The memory really goes back, so that a sanitizer sees any
            // later use; the guards are checked first.
            allocation.freed = true;
            allocation.guards_intact_at_free = guards_intact(allocation);
            std::free(block_of(buffer));
            return EFI_SUCCESS;
        }
    }
    active_pool->stray_frees.push_back(buffer);
    return EFI_INVALID_PARAMETER;
}

}  // namespace

void install_fake_boot_pool(fake_boot_pool* pool, EFI_SYSTEM_TABLE* system_table) {
    std::memset(&pool->boot_services, 0, sizeof pool->boot_services);
    pool->boot_services.Hdr.Signature = EFI_BOOT_SERVICES_SIGNATURE;
    pool->boot_services.AllocatePool = fake_allocate_pool;
    pool->boot_services.FreePool = fake_free_pool;
    // Drops the records without freeing live buffers; release the pool first if it has any.
    pool->allocations.clear();
    pool->stray_frees.clear();
    pool->allocate_calls = 0;
    pool->failing_call = 0;
    pool->failure_status = EFI_OUT_OF_RESOURCES;
    system_table->BootServices = &pool->boot_services;
    active_pool = pool;
}

bool pool_guards_intact(const fake_boot_pool& pool) {
    for (const pool_allocation& allocation : pool.allocations) {
        // A freed block can no longer be read, so the result saved at its release counts.
        if (allocation.freed ? !allocation.guards_intact_at_free : !guards_intact(allocation)) {
            return false;
        }
    }
    return true;
}

uint32_t live_allocations(const fake_boot_pool& pool) {
    uint32_t live = 0;
    for (const pool_allocation& allocation : pool.allocations) {
        live += allocation.freed ? 0 : 1;
    }
    return live;
}

bool release_fake_boot_pool(fake_boot_pool* pool) {
    // Must precede the frees, as it reads the live blocks.
    const bool intact = pool_guards_intact(*pool);
    for (const pool_allocation& allocation : pool->allocations) {
        if (!allocation.freed) {
            std::free(block_of(allocation.buffer));
        }
    }
    pool->allocations.clear();
    active_pool = nullptr;
    return intact;
}
