// Reading the firmware's memory map into a pool buffer of its own.
#ifndef HALVO_EFI_STUB_MEMORY_MAP_H
#define HALVO_EFI_STUB_MEMORY_MAP_H

#include "uefi/memory_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Spare descriptors that a map buffer keeps beyond the map it holds, so
// that the map can be read again into the same buffer after a few more
// allocations (the retry of ExitBootServices does that).
constexpr UINTN MAP_HEADROOM_DESCRIPTORS = 8;

// Where fetch_memory_map stores its results. descriptor_version and
// map_key may be null (they are then not written); the other four must
// point somewhere.
struct memory_map_request {
    // The pool buffer (EfiLoaderData). After a successful call it holds
    // the map, and the caller frees it with FreePool. After a failed call
    // it is null: the buffer of that call is already freed.
    EFI_MEMORY_DESCRIPTOR** buffer;
    // The map's size in bytes.
    UINTN* used_size;
    // The firmware's descriptor stride, which may exceed the record size.
    UINTN* descriptor_size;
    UINT32* descriptor_version;
    UINTN* map_key;
    // The buffer's allocated size in bytes: at least used_size plus
    // MAP_HEADROOM_DESCRIPTORS descriptors after a successful call.
    UINTN* capacity;
};

// Reads the current map into a new buffer, growing the buffer until the
// map leaves MAP_HEADROOM_DESCRIPTORS descriptors free. Returns the
// firmware's status of the failing AllocatePool or GetMemoryMap, or
// EFI_UNSUPPORTED for a map whose descriptor size is smaller than
// EFI_MEMORY_DESCRIPTOR, or EFI_OUT_OF_RESOURCES when the size that the
// firmware asks for cannot be held in 32 bits.
EFI_STATUS fetch_memory_map(const memory_map_request& request);

#pragma GCC visibility pop

#endif
