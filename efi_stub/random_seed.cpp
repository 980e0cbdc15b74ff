// The seed table for the kernel and plain random reads.
//
// Seed bytes are secrets: every block that held them is zeroed before it
// goes back to the firmware, so that they cannot be found later in memory
// that somebody else is given.
#include "random_seed.h"

#include <string.h>

#include "configuration_tables.h"
#include "log_message.h"
#include "stub_globals.h"
#include "uefi/rng_protocol.h"
#include "uefi/system_table.h"

namespace {

// Zeroes `size` bytes. The empty assembly statement claims to read the
// memory, so the compiler cannot drop the stores as dead even where it
// can see that the block is freed next.
void wipe_bytes(void* bytes, UINTN size) {
    memset(bytes, 0, size);
    __asm__ __volatile__("" : : "r"(bytes) : "memory");
}

EFI_STATUS locate_rng(EFI_RNG_PROTOCOL** rng) {
    return firmware_root_table->BootServices->LocateProtocol(&EFI_RNG_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<void**>(rng));
}

// The fresh bytes: raw entropy when the firmware offers it, else (only
// when it says that it does not support the raw algorithm) the default
// algorithm. Any other failure is final.
EFI_STATUS read_fresh_seed(EFI_RNG_PROTOCOL* rng, UINT8* bytes) {
    EFI_STATUS status = rng->GetRNG(rng, &EFI_RNG_ALGORITHM_RAW, RNG_SEED_FRESH_BYTES, bytes);
    if (status == EFI_UNSUPPORTED) {
        status = rng->GetRNG(rng, nullptr, RNG_SEED_FRESH_BYTES, bytes);
    }
    return status;
}

void warn_retaining_earlier_seed(const rng_seed_table* earlier) {
    if (earlier != nullptr) {
        log_message(MSG_WARNING "WARNING: Retaining bootloader-supplied seed only");
    }
}

}  // namespace

EFI_STATUS publish_random_seed() {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    // No protocol: nothing is made and nothing is said.
    EFI_RNG_PROTOCOL* rng = nullptr;
    EFI_STATUS status = locate_rng(&rng);
    if (status != EFI_SUCCESS) {
        return status;
    }

    rng_seed_table* earlier =
        static_cast<rng_seed_table*>(lookup_configuration_table(RNG_SEED_TABLE_GUID));
    const UINT32 keep = earlier != nullptr && earlier->seed_size <= RNG_SEED_MAX_CARRIED_BYTES
                            ? earlier->seed_size
                            : 0;
    const UINT32 total = RNG_SEED_FRESH_BYTES + keep;
    const UINTN block_size = sizeof(rng_seed_table) + total;

    rng_seed_table* block = nullptr;
    status = boot->AllocatePool(EfiACPIReclaimMemory, block_size, reinterpret_cast<void**>(&block));
    if (status != EFI_SUCCESS) {
        log_message(MSG_WARNING "WARNING: Failed to allocate memory for RNG seed.\n");
        warn_retaining_earlier_seed(earlier);
        return status;
    }

    status = read_fresh_seed(rng, block->seed_bytes);
    if (status == EFI_SUCCESS) {
        block->seed_size = total;
        if (keep > 0) {
            memcpy(block->seed_bytes + RNG_SEED_FRESH_BYTES, earlier->seed_bytes, keep);
        }
        status = boot->InstallConfigurationTable(&RNG_SEED_TABLE_GUID, block);
    }
    if (status != EFI_SUCCESS) {
        // A failed read may have left part of a seed in the block, and a
        // failed installation a whole one with the earlier bytes behind it.
        wipe_bytes(block, block_size);
        boot->FreePool(block);
        log_message(MSG_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL\n");
        warn_retaining_earlier_seed(earlier);
        return status;
    }

    // The earlier bytes now live on in the new table; their old block goes.
    // An earlier table that gave nothing is left alone: the new table has
    // taken its place under the GUID.
    if (keep > 0) {
        wipe_bytes(earlier->seed_bytes, keep);
        boot->FreePool(earlier);
    }
    return EFI_SUCCESS;
}

EFI_STATUS read_random_bytes(UINTN length, UINT8* buffer) {
    EFI_RNG_PROTOCOL* rng = nullptr;
    const EFI_STATUS status = locate_rng(&rng);
    if (status != EFI_SUCCESS) {
        return status;
    }
    return rng->GetRNG(rng, nullptr, length, buffer);
}
