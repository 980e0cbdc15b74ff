// Memory-map descriptors read and written at any byte address. The
// firmware's descriptor size need only be at least the record's 40 bytes,
// so the second and later descriptors of a map may start anywhere; a
// reference bound to an EFI_MEMORY_DESCRIPTOR there would let the compiler
// use doubleword or multiple loads, which fault on a misaligned address.
// Each descriptor is copied into an aligned local instead, and the one
// field the stub changes is written back as bytes.
#ifndef HALVO_EFI_STUB_MEMORY_DESCRIPTORS_H
#define HALVO_EFI_STUB_MEMORY_DESCRIPTORS_H

#include <stddef.h>
#include <string.h>

#include "uefi/memory_types.h"

inline EFI_MEMORY_DESCRIPTOR read_descriptor(const uint8_t* at) {
    EFI_MEMORY_DESCRIPTOR descriptor;
    memcpy(&descriptor, at, sizeof descriptor);
    return descriptor;
}

inline void write_virtual_start(uint8_t* at, EFI_VIRTUAL_ADDRESS virtual_start) {
    memcpy(at + offsetof(EFI_MEMORY_DESCRIPTOR, VirtualStart), &virtual_start,
           sizeof virtual_start);
}

#endif
