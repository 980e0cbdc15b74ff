// The runtime services table. Every slot of UEFI 2.x is here in its place;
// the services that the EFI stub calls have their full types.
#ifndef HALVO_EFI_STUB_UEFI_RUNTIME_SERVICES_H
#define HALVO_EFI_STUB_UEFI_RUNTIME_SERVICES_H

#include "uefi/base_types.h"
#include "uefi/memory_types.h"
#include "uefi/status_codes.h"
#include "uefi/table_header.h"

constexpr UINT64 EFI_RUNTIME_SERVICES_SIGNATURE = 0x56524553544e5552ULL;  // "RUNTSERV"

// Attribute bits of a UEFI variable.
constexpr UINT32 EFI_VARIABLE_NON_VOLATILE = 0x00000001;
constexpr UINT32 EFI_VARIABLE_BOOTSERVICE_ACCESS = 0x00000002;
constexpr UINT32 EFI_VARIABLE_RUNTIME_ACCESS = 0x00000004;

typedef EFI_STATUS (*EFI_SET_VIRTUAL_ADDRESS_MAP)(UINTN MemoryMapSize, UINTN DescriptorSize,
                                                  UINT32 DescriptorVersion,
                                                  EFI_MEMORY_DESCRIPTOR* VirtualMap);
typedef EFI_STATUS (*EFI_GET_VARIABLE)(const CHAR16* VariableName, const EFI_GUID* VendorGuid,
                                       UINT32* Attributes, UINTN* DataSize, void* Data);

struct EFI_RUNTIME_SERVICES {
    EFI_TABLE_HEADER Hdr;

    // Time services.
    void* GetTime;
    void* SetTime;
    void* GetWakeupTime;
    void* SetWakeupTime;

    // Virtual memory services.
    EFI_SET_VIRTUAL_ADDRESS_MAP SetVirtualAddressMap;
    void* ConvertPointer;

    // Variable services.
    EFI_GET_VARIABLE GetVariable;
    void* GetNextVariableName;
    void* SetVariable;

    // Miscellaneous services.
    void* GetNextHighMonotonicCount;
    void* ResetSystem;

    // Capsule services.
    void* UpdateCapsule;
    void* QueryCapsuleCapabilities;

    // Miscellaneous services.
    void* QueryVariableInfo;
};

static_assert(sizeof(void*) != 4 || sizeof(EFI_RUNTIME_SERVICES) == 24 + 14 * 4,
              "runtime services slot count");
static_assert(sizeof(void*) != 4 || offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap) == 40,
              "runtime services slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_RUNTIME_SERVICES, GetVariable) == 48,
              "runtime services slot order");

#endif
