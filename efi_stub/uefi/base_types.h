// Base types of the UEFI platform interface as this EFI stub uses them on
// 32-bit ARM: the width of every type and the natural alignment of the
// 64-bit ones, which the firmware's tables and memory map rely on.
#ifndef HALVO_EFI_STUB_UEFI_BASE_TYPES_H
#define HALVO_EFI_STUB_UEFI_BASE_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t BOOLEAN;
typedef int8_t INT8;
typedef uint8_t UINT8;
typedef int16_t INT16;
typedef uint16_t UINT16;
typedef int32_t INT32;
typedef uint32_t UINT32;
// UEFI lays out every structure with natural alignment, so a 64-bit field
// sits on an 8-byte boundary. The ARM procedure call standard does that on
// its own; the attribute makes the 32-bit x86 host build used by the unit
// tests (which aligns 64-bit fields to 4 bytes) give the same layout.
typedef int64_t INT64 __attribute__((aligned(8)));
typedef uint64_t UINT64 __attribute__((aligned(8)));

// UINTN and INTN follow the processor's word: 32 bits here.
typedef uint32_t UINTN;
typedef int32_t INTN;

typedef uint8_t CHAR8;
// Firmware text is UTF-16: one CHAR16 is one code unit.
typedef uint16_t CHAR16;

typedef void VOID;
typedef void* EFI_HANDLE;
typedef void* EFI_EVENT;
typedef UINTN EFI_TPL;
typedef UINT64 EFI_LBA;
typedef UINT64 EFI_PHYSICAL_ADDRESS;
typedef UINT64 EFI_VIRTUAL_ADDRESS;

struct EFI_GUID {
    UINT32 Data1;
    UINT16 Data2;
    UINT16 Data3;
    UINT8 Data4[8];
};

static_assert(sizeof(UINTN) == sizeof(void*), "UINTN must be the pointer width");
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(alignof(UINT64) == 8, "UEFI aligns 64-bit fields naturally");

#endif
