// The random seed handed to the kernel as a configuration table, and plain
// reads of random bytes, both from the firmware's random-number protocol.
#ifndef HALVO_EFI_STUB_RANDOM_SEED_H
#define HALVO_EFI_STUB_RANDOM_SEED_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// 1ce1e5bc-7ceb-42f2-81e5-8aadf180f57b
constexpr EFI_GUID RNG_SEED_TABLE_GUID = {
    0x1ce1e5bc, 0x7ceb, 0x42f2, {0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b}};

// Fresh bytes that every new table begins with.
constexpr UINT32 RNG_SEED_FRESH_BYTES = 32;
// An earlier table's bytes are carried over only up to this many.
constexpr UINT32 RNG_SEED_MAX_CARRIED_BYTES = 512;

// The table, in EfiACPIReclaimMemory pool of 4 + seed_size bytes: the
// fresh bytes first, then the bytes of an earlier table carried over.
struct rng_seed_table {
    UINT32 seed_size;
    UINT8 seed_bytes[];
};

static_assert(sizeof(rng_seed_table) == 4, "seed bytes follow the size word");

// Installs a new seed table under RNG_SEED_TABLE_GUID, carrying over the
// bytes of an earlier one of at most 512 bytes (which is then wiped and
// freed). Returns 0, or the status of the step that failed: silently when
// there is no random-number protocol, with warnings otherwise; an earlier
// table then stays as it was.
EFI_STATUS publish_random_seed();

// Fills `length` bytes at `buffer` with the protocol's default algorithm.
// Returns the status of LocateProtocol when there is no protocol, else
// that of GetRNG.
EFI_STATUS read_random_bytes(UINTN length, UINT8* buffer);

#pragma GCC visibility pop

#endif
