// A fake UEFI firmware for host tests of the EFI stub (32-bit build).
//
// One fake_firmware object is a system table with boot and runtime
// services, a console, configuration tables, handles with protocols, and a
// simulated physical address space with a UEFI memory map. The services are
// plain function pointers without a context, so only one fake may exist
// at a time (constructing a second one aborts the test). Point the stub at
// it with
//     firmware_root_table = firmware.system_table();
//
// Memory. The window [FAKE_MEMORY_BASE, FAKE_MEMORY_BASE + FAKE_MEMORY_SIZE)
// is real host memory at those very addresses (one mapping, made once per
// process), so an EFI_PHYSICAL_ADDRESS that the stub receives in the window
// is usable as a pointer. Its contents are zero again for each new fake.
// Descriptors may also lie outside the window (above 4 GiB, say); pages
// there can be allocated and freed but not touched.
// The map starts as one EfiConventionalMemory descriptor over the whole
// window; clear_memory_map() and add_region() build any other map, in the
// order given (the map order is the order of the list, not of addresses).
// Page allocation splits descriptors in place; freeing turns pages back
// into conventional memory and joins them with conventional descriptors
// next to them in the list that touch them in memory. Pool memory comes
// from the host heap and is filled with 0xaf bytes, so reading it before
// writing shows.
//
// Semantics of the services as the fake implements them (UEFI 2.x unless
// said):
// - AllocatePages: AllocateAnyPages and AllocateMaxAddress take the highest
//   free range inside one descriptor whose last byte is at or below *Memory
//   (0xffffffff for AnyPages), else EFI_OUT_OF_RESOURCES; AllocateAddress
//   needs a page-aligned range covered by conventional descriptors that
//   join without a gap, else EFI_NOT_FOUND. 0 pages, a null pointer or a
//   type that cannot be allocated: EFI_INVALID_PARAMETER.
// - FreePages: any allocated pages (also part of an allocation), else
//   EFI_NOT_FOUND. FreePool: only a live pool block, else
//   EFI_INVALID_PARAMETER.
// - GetMemoryMap: the buffer-too-small protocol (needed size and descriptor
//   size written back); descriptors descriptor_size() bytes apart with
//   zeroed padding; version 1. The map key changes with every successful
//   allocation and free of pages or pool.
// - HandleProtocol: an unknown handle is EFI_INVALID_PARAMETER, a missing
//   protocol EFI_UNSUPPORTED. LocateHandle (AllHandles, ByProtocol) and
//   LocateProtocol go through the handles in the order they were added.
//   LocateDevicePath takes the handle with the protocol whose device path
//   is the longest node-by-node prefix of the given path.
// - InstallConfigurationTable: adds, replaces, or with null removes
//   (EFI_NOT_FOUND when there is nothing to remove); the system table's
//   ConfigurationTable array is updated.
// - WaitForEvent: ConIn's WaitForKey ends the wait when a key is queued,
//   else the first armed timer, whose time is added to
//   elapsed_microseconds(); a wait nothing can end returns EFI_UNSUPPORTED
//   (a real firmware would hang).
// - ExitBootServices succeeds only with the current map key (else
//   EFI_INVALID_PARAMETER); after it every boot service, OutputString and
//   ReadKeyStroke is counted in calls_after_exit() and returns
//   EFI_UNSUPPORTED. SetVirtualAddressMap works once, after
//   ExitBootServices.
//
// Every call of a service is logged (calls()), with its arguments and the
// status it returned. Faults: fail_call() makes chosen calls return a chosen
// status without any other effect. Ownership: every allocation records the
// owner tag set last with set_owner(); live_allocations() lists what is
// still allocated.
#ifndef HALVO_TESTS_FAKE_FIRMWARE_H
#define HALVO_TESTS_FAKE_FIRMWARE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uefi/system_table.h"

// 240 MiB from 256 MiB up. The window ends below 0x1ffff000, where
// AddressSanitizer puts its shadow memory in a 32-bit process, so that
// sanitizer builds can run the fake too.
constexpr uint32_t FAKE_MEMORY_BASE = 0x10000000;
constexpr uint32_t FAKE_MEMORY_SIZE = 0x0f000000;

// The device-path protocol, under which the fake keeps each handle's path.
constexpr EFI_GUID FAKE_DEVICE_PATH_PROTOCOL_GUID = {
    0x09576e91, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

enum class fake_service {
    AllocatePages,
    FreePages,
    GetMemoryMap,
    AllocatePool,
    FreePool,
    CreateEvent,
    SetTimer,
    WaitForEvent,
    CloseEvent,
    HandleProtocol,
    LocateHandle,
    LocateDevicePath,
    InstallConfigurationTable,
    ExitBootServices,
    Stall,
    DisconnectController,
    LocateProtocol,
    GetVariable,
    SetVirtualAddressMap,
    OutputString,
    ReadKeyStroke,
    any,  // only as the target of fail_call: every service
};

const char* fake_service_name(fake_service service);

// One logged call. args hold the inputs as the service received them:
//   AllocatePages  {AllocateType, MemoryType, Pages, *Memory on entry}
//   FreePages      {Memory, Pages}
//   GetMemoryMap   {*MemoryMapSize on entry}
//   AllocatePool   {PoolType, Size}      FreePool {Buffer}
//   Stall          {Microseconds}        SetTimer {Event, Type, TriggerTime}
//   ExitBootServices {ImageHandle, MapKey}
//   others: none.
struct fake_call {
    fake_service service;
    uint64_t args[4];
    EFI_STATUS status;
};

struct fake_allocation {
    bool is_pool;
    EFI_MEMORY_TYPE type;
    uint64_t address;
    uint64_t bytes;  // pages × 4096 for pages
    std::string owner;
};

struct fake_firmware_state;

class fake_firmware {
public:
    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware&) = delete;
    fake_firmware& operator=(const fake_firmware&) = delete;

    EFI_SYSTEM_TABLE* system_table();

    // ---- memory map -------------------------------------------------------
    void clear_memory_map();
    void add_region(EFI_MEMORY_TYPE type, uint64_t start, uint64_t pages,
                    uint64_t attribute = EFI_MEMORY_WB);
    // The stride of GetMemoryMap; 48 (as EDK2) unless set. At least 40.
    void set_descriptor_size(UINTN size);
    std::vector<EFI_MEMORY_DESCRIPTOR> memory_map() const;
    UINTN map_key() const;
    // A new map key, as after a change of the map that no service of the
    // stub made (a driver's allocation, say): a key read before is stale.
    void change_map_key();

    // ---- faults, hooks and the call log -----------------------------------
    // Makes calls number nth .. nth + times - 1 of `service` (counted from 1
    // among the calls of that service, or among all calls for
    // fake_service::any) return `status`, doing nothing else.
    void fail_call(fake_service service, unsigned nth, EFI_STATUS status, unsigned times = 1);
    // Runs at the start of every service call, before the fault check; a
    // test can change the fake from here (grow the map while it is read).
    void on_call(std::function<void(fake_service)> hook);
    const std::vector<fake_call>& calls() const;
    unsigned count_calls(fake_service service) const;
    unsigned calls_after_exit() const;
    bool boot_services_exited() const;

    // ---- ownership --------------------------------------------------------
    void set_owner(const std::string& owner);
    std::vector<fake_allocation> live_allocations() const;
    // One line per live allocation, for assertion messages.
    std::string describe_live_allocations() const;

    // ---- configuration tables ---------------------------------------------
    // Installs (or with null removes) a table as the firmware itself would,
    // without a logged call.
    void install_table(const EFI_GUID& guid, void* table);
    void* find_table(const EFI_GUID& guid) const;

    // ---- handles, protocols and device paths --------------------------------
    EFI_HANDLE add_handle();
    void add_protocol(EFI_HANDLE handle, const EFI_GUID& guid, void* interface);
    // Copies the path (nodes up to and including the end node) and installs
    // it as the handle's device-path protocol.
    void set_device_path(EFI_HANDLE handle, const EFI_DEVICE_PATH_PROTOCOL* path);
    // Handles that DisconnectController was called for, in call order.
    const std::vector<EFI_HANDLE>& disconnected() const;

    // ---- console ------------------------------------------------------------
    // All OutputString text so far, as UTF-8. Carriage returns are dropped
    // unless keep_carriage_returns is set.
    std::string console_text(bool keep_carriage_returns = false) const;
    void clear_console();
    // Queues a key for ConIn (ReadKeyStroke, and WaitForKey is signalled).
    void push_key(UINT16 scan_code, CHAR16 unicode_char);
    // Microseconds spent in Stall and in waits that a timer ended.
    uint64_t elapsed_microseconds() const;

    // ---- runtime services ---------------------------------------------------
    void set_variable(const std::u16string& name, const EFI_GUID& guid, UINT32 attributes,
                      const std::vector<uint8_t>& data);
    // The map handed to SetVirtualAddressMap (empty before), its descriptor
    // size and version.
    const std::vector<uint8_t>& virtual_map() const;
    UINTN virtual_map_descriptor_size() const;
    UINT32 virtual_map_descriptor_version() const;

private:
    std::unique_ptr<fake_firmware_state> state_;
};

#endif
