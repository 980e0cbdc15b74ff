// The boot services table. Every slot of UEFI 2.x is here in its place;
// the services that the EFI stub calls have their full types, the others
// are untyped placeholders that keep the layout.
#ifndef HALVO_EFI_STUB_UEFI_BOOT_SERVICES_H
#define HALVO_EFI_STUB_UEFI_BOOT_SERVICES_H

#include "uefi/base_types.h"
#include "uefi/device_path.h"
#include "uefi/memory_types.h"
#include "uefi/status_codes.h"
#include "uefi/table_header.h"

// Gives the stub a typed view of the firmware's table of boot-time functions. A caller such as
// save_tpm_event_log takes the table from firmware_root_table->BootServices and calls through a
// slot; the slot's byte offset alone selects the function, so the member order is a binary
// contract that the assertions at the end check. Results come back through pointer arguments, with
// an EFI_STATUS saying whether they count. The table serves only until ExitBootServices succeeds.
constexpr UINT64 EFI_BOOT_SERVICES_SIGNATURE = 0x56524553544f4f42ULL;  // "BOOTSERV"

// Task priority levels.
constexpr EFI_TPL TPL_APPLICATION = 4;
// A higher level interrupts a lower one: a notification queued at 8 waits while code runs at 8 or
// above.
constexpr EFI_TPL TPL_CALLBACK = 8;
constexpr EFI_TPL TPL_NOTIFY = 16;
constexpr EFI_TPL TPL_HIGH_LEVEL = 31;

// Event types for CreateEvent.
constexpr UINT32 EVT_TIMER = 0x80000000;
constexpr UINT32 EVT_RUNTIME = 0x40000000;
// An event takes this bit or EVT_NOTIFY_SIGNAL, not both. Type bits are combined with OR: a timer
// that calls its function when it fires is 0x80000000 | 0x200 = 0x80000200.
constexpr UINT32 EVT_NOTIFY_WAIT = 0x00000100;
constexpr UINT32 EVT_NOTIFY_SIGNAL = 0x00000200;

enum EFI_TIMER_DELAY : UINT32 {
    TimerCancel,
    TimerPeriodic,
    TimerRelative
};

// ByProtocol searches by the Protocol argument, ByRegisterNotify by SearchKey; AllHandles ignores
// both.
enum EFI_LOCATE_SEARCH_TYPE : UINT32 {
    AllHandles,
    ByRegisterNotify,
    ByProtocol
};

typedef void (*EFI_EVENT_NOTIFY)(EFI_EVENT Event, void* Context);

// Memory is input as well as output: depending on Type, the firmware reads an upper limit or an
// exact address from it, so it must be set before such a call. Pages are 4 KiB, so 2 MiB takes
// 512.
typedef EFI_STATUS (*EFI_ALLOCATE_PAGES)(EFI_ALLOCATE_TYPE Type, EFI_MEMORY_TYPE MemoryType,
                                         UINTN Pages, EFI_PHYSICAL_ADDRESS* Memory);
typedef EFI_STATUS (*EFI_FREE_PAGES)(EFI_PHYSICAL_ADDRESS Memory, UINTN Pages);
// MemoryMapSize goes in as the buffer's size and comes back as the map's; with
// EFI_BUFFER_TOO_SMALL it holds the size needed. Allocating a bigger buffer can itself lengthen
// the map, so leave spare room. Step through the result by DescriptorSize, not by sizeof.
typedef EFI_STATUS (*EFI_GET_MEMORY_MAP)(UINTN* MemoryMapSize, EFI_MEMORY_DESCRIPTOR* MemoryMap,
                                         UINTN* MapKey, UINTN* DescriptorSize,
                                         UINT32* DescriptorVersion);
typedef EFI_STATUS (*EFI_ALLOCATE_POOL)(EFI_MEMORY_TYPE PoolType, UINTN Size, void** Buffer);
typedef EFI_STATUS (*EFI_FREE_POOL)(void* Buffer);
typedef EFI_STATUS (*EFI_CREATE_EVENT)(UINT32 Type, EFI_TPL NotifyTpl,
                                       EFI_EVENT_NOTIFY NotifyFunction, void* NotifyContext,
                                       EFI_EVENT* Event);
// TriggerTime counts units of 100 ns: 10,000,000 is one second.
typedef EFI_STATUS (*EFI_SET_TIMER)(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime);
typedef EFI_STATUS (*EFI_WAIT_FOR_EVENT)(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index);
typedef EFI_STATUS (*EFI_CLOSE_EVENT)(EFI_EVENT Event);
typedef EFI_STATUS (*EFI_HANDLE_PROTOCOL)(EFI_HANDLE Handle, const EFI_GUID* Protocol,
                                          void** Interface);
// BufferSize is in bytes, not handles: with 4-byte handles, 12 means three.
typedef EFI_STATUS (*EFI_LOCATE_HANDLE)(EFI_LOCATE_SEARCH_TYPE SearchType,
                                        const EFI_GUID* Protocol, void* SearchKey,
                                        UINTN* BufferSize, EFI_HANDLE* Buffer);
// Moves *DevicePath on to the part that was not matched, so pass a copy of a pointer that is still
// needed.
typedef EFI_STATUS (*EFI_LOCATE_DEVICE_PATH)(const EFI_GUID* Protocol,
                                             EFI_DEVICE_PATH_PROTOCOL** DevicePath,
                                             EFI_HANDLE* Device);
// The firmware keeps the Table pointer and does not copy the data, so the block must stay
// allocated after success.
typedef EFI_STATUS (*EFI_INSTALL_CONFIGURATION_TABLE)(const EFI_GUID* Guid, void* Table);
// MapKey must come from the latest GetMemoryMap; if the map has changed since, the call fails and
// the map has to be read again.
typedef EFI_STATUS (*EFI_EXIT_BOOT_SERVICES)(EFI_HANDLE ImageHandle, UINTN MapKey);
typedef EFI_STATUS (*EFI_STALL)(UINTN Microseconds);
typedef EFI_STATUS (*EFI_DISCONNECT_CONTROLLER)(EFI_HANDLE ControllerHandle,
                                                EFI_HANDLE DriverImageHandle,
                                                EFI_HANDLE ChildHandle);
typedef EFI_STATUS (*EFI_LOCATE_PROTOCOL)(const EFI_GUID* Protocol, void* Registration,
                                          void** Interface);

struct EFI_BOOT_SERVICES {
    EFI_TABLE_HEADER Hdr;

    // Task priority services.
    void* RaiseTPL;
    void* RestoreTPL;

    // Memory services.
    EFI_ALLOCATE_PAGES AllocatePages;
    EFI_FREE_PAGES FreePages;
    EFI_GET_MEMORY_MAP GetMemoryMap;
    EFI_ALLOCATE_POOL AllocatePool;
    EFI_FREE_POOL FreePool;

    // Event and timer services.
    EFI_CREATE_EVENT CreateEvent;
    EFI_SET_TIMER SetTimer;
    EFI_WAIT_FOR_EVENT WaitForEvent;
    void* SignalEvent;
    EFI_CLOSE_EVENT CloseEvent;
    void* CheckEvent;

    // Protocol handler services.
    void* InstallProtocolInterface;
    void* ReinstallProtocolInterface;
    void* UninstallProtocolInterface;
    EFI_HANDLE_PROTOCOL HandleProtocol;
    // Dropping this unused slot would move each later one down by 4 bytes on 32-bit builds,
    // ExitBootServices from 128 to 124.
    void* Reserved;
    void* RegisterProtocolNotify;
    EFI_LOCATE_HANDLE LocateHandle;
    EFI_LOCATE_DEVICE_PATH LocateDevicePath;
    EFI_INSTALL_CONFIGURATION_TABLE InstallConfigurationTable;

    // Image services.
    void* LoadImage;
    void* StartImage;
    void* Exit;
    void* UnloadImage;
    EFI_EXIT_BOOT_SERVICES ExitBootServices;

    // Miscellaneous services.
    void* GetNextMonotonicCount;
    EFI_STALL Stall;
    void* SetWatchdogTimer;

    // Driver support services.
    void* ConnectController;
    EFI_DISCONNECT_CONTROLLER DisconnectController;

    // Open and close protocol services.
    void* OpenProtocol;
    void* CloseProtocol;
    void* OpenProtocolInformation;

    // Library services.
    void* ProtocolsPerHandle;
    void* LocateHandleBuffer;
    EFI_LOCATE_PROTOCOL LocateProtocol;
    void* InstallMultipleProtocolInterfaces;
    void* UninstallMultipleProtocolInterfaces;

    // 32-bit CRC service.
    void* CalculateCrc32;

    // Miscellaneous services.
    void* CopyMem;
    void* SetMem;
    void* CreateEventEx;
};

// The header and 44 pointer-sized slots; a few fixed offsets guard the
// order on 32-bit builds.
static_assert(sizeof(void*) != 4 || sizeof(EFI_BOOT_SERVICES) == 24 + 44 * 4,
              "boot services slot count");
// The size check cannot notice two swapped slots, but an offset can: slot n, counted from 0, lies
// at 24 + 4n, so AllocatePages, slot 2, is at 32.
static_assert(sizeof(void*) != 4 || offsetof(EFI_BOOT_SERVICES, AllocatePages) == 32,
              "boot services slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_BOOT_SERVICES, HandleProtocol) == 88,
              "boot services slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_BOOT_SERVICES, ExitBootServices) == 128,
              "boot services slot order");
static_assert(sizeof(void*) != 4 || offsetof(EFI_BOOT_SERVICES, LocateProtocol) == 172,
              "boot services slot order");

#endif
