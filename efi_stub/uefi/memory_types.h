// Memory types, allocation types and the memory-map descriptor of the UEFI
// memory services.
#ifndef HALVO_EFI_STUB_UEFI_MEMORY_TYPES_H
#define HALVO_EFI_STUB_UEFI_MEMORY_TYPES_H

#include "uefi/base_types.h"

// UEFI passes these enumerations as 32-bit values; the fixed underlying
// type keeps them 32 bits wide whatever the compiler's enum-size default.
enum EFI_ALLOCATE_TYPE : UINT32 {
    AllocateAnyPages,
    AllocateMaxAddress,
    AllocateAddress,
    MaxAllocateType
};

enum EFI_MEMORY_TYPE : UINT32 {
    EfiReservedMemoryType,
    EfiLoaderCode,
    EfiLoaderData,
    EfiBootServicesCode,
    EfiBootServicesData,
    EfiRuntimeServicesCode,
    EfiRuntimeServicesData,
    EfiConventionalMemory,
    EfiUnusableMemory,
    EfiACPIReclaimMemory,
    EfiACPIMemoryNVS,
    EfiMemoryMappedIO,
    EfiMemoryMappedIOPortSpace,
    EfiPalCode,
    EfiPersistentMemory,
    EfiUnacceptedMemoryType,
    EfiMaxMemoryType
};

// Attribute bits of a memory-map descriptor.
constexpr UINT64 EFI_MEMORY_UC = 0x0000000000000001ULL;
constexpr UINT64 EFI_MEMORY_WC = 0x0000000000000002ULL;
constexpr UINT64 EFI_MEMORY_WT = 0x0000000000000004ULL;
constexpr UINT64 EFI_MEMORY_WB = 0x0000000000000008ULL;
constexpr UINT64 EFI_MEMORY_UCE = 0x0000000000000010ULL;
constexpr UINT64 EFI_MEMORY_WP = 0x0000000000001000ULL;
constexpr UINT64 EFI_MEMORY_RP = 0x0000000000002000ULL;
constexpr UINT64 EFI_MEMORY_XP = 0x0000000000004000ULL;
constexpr UINT64 EFI_MEMORY_NV = 0x0000000000008000ULL;
constexpr UINT64 EFI_MEMORY_MORE_RELIABLE = 0x0000000000010000ULL;
constexpr UINT64 EFI_MEMORY_RO = 0x0000000000020000ULL;
constexpr UINT64 EFI_MEMORY_SP = 0x0000000000040000ULL;
constexpr UINT64 EFI_MEMORY_CPU_CRYPTO = 0x0000000000080000ULL;
constexpr UINT64 EFI_MEMORY_RUNTIME = 0x8000000000000000ULL;

constexpr UINT32 EFI_MEMORY_DESCRIPTOR_VERSION = 1;

// UEFI pages are 4 KiB whatever the processor's own page size.
constexpr UINTN EFI_PAGE_SIZE = 4096;
constexpr UINTN EFI_PAGE_SHIFT = 12;

// One entry of the memory map. The firmware reports its own descriptor
// size, which may be larger than this record: step through a map by that
// size, never by sizeof(EFI_MEMORY_DESCRIPTOR).
struct EFI_MEMORY_DESCRIPTOR {
    UINT32 Type;
    EFI_PHYSICAL_ADDRESS PhysicalStart;
    EFI_VIRTUAL_ADDRESS VirtualStart;
    UINT64 NumberOfPages;
    UINT64 Attribute;
};

static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, PhysicalStart) == 8, "descriptor layout");
static_assert(offsetof(EFI_MEMORY_DESCRIPTOR, Attribute) == 32, "descriptor layout");
static_assert(sizeof(EFI_MEMORY_DESCRIPTOR) == 40, "descriptor layout");

#endif
