// Tests of the fake firmware itself: the behaviour that the EFI stub's
// tests rely on when they judge the stub by what the fake saw.
#include "fake_firmware.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Exercises a simulated EFI firmware through the service tables a boot program would use, then
// checks the outcome through the fake's own accessors. Every test builds its own fake_firmware, so
// no test depends on the map, handles or faults set up by another. Setup such as clear_memory_map,
// add_region and add_protocol has to come before the service calls whose answers depend on it. The
// tests go from memory map and pages through pools, map keys and injected faults to handles,
// console, events, variables and the exit from boot services.
constexpr EFI_GUID GUID_A = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from GUID_A only in the last byte, so a comparison that stopped short of the full 16
// bytes would mix the two up.
constexpr EFI_GUID GUID_B = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

EFI_BOOT_SERVICES* boot(fake_firmware& firmware) {
    return firmware.system_table()->BootServices;
}

// Reads the map through GetMemoryMap as a caller would.
std::vector<uint8_t> read_map(fake_firmware& firmware, UINTN* key, UINTN* stride) {
    // A size of zero with a null buffer forces the too-small answer, which carries the needed size
    // and the stride but no key or version. Those come from the second call.
    UINTN size = 0;
    UINT32 version = 0;
    EXPECT_EQ(boot(firmware)->GetMemoryMap(&size, nullptr, key, stride, &version),
              EFI_BUFFER_TOO_SMALL);
    // The vector takes its storage from the test's own heap and not from the fake's services, so
    // making it adds no descriptor to the map and the size needs no slack for that.
    std::vector<uint8_t> bytes(size);
    EXPECT_EQ(boot(firmware)->GetMemoryMap(&size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(
                                                      bytes.data()),
                                           key, stride, &version),
              EFI_SUCCESS);
    EXPECT_EQ(version, EFI_MEMORY_DESCRIPTOR_VERSION);
    // The second call sets size to the bytes it wrote, so callers can check the length as
    // descriptor count times stride.
    bytes.resize(size);
    return bytes;
}

TEST(FakeFirmware, TablesCarryTheirSignatures) {
    fake_firmware firmware;
    EFI_SYSTEM_TABLE* table = firmware.system_table();
    EXPECT_EQ(table->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
    EXPECT_EQ(table->BootServices->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
    EXPECT_EQ(table->RuntimeServices->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
    EXPECT_EQ(table->NumberOfTableEntries, 0u);
}

TEST(FakeFirmware, GetMemoryMapTellsTheSizeThenWritesWithItsStride) {
    fake_firmware firmware;
    firmware.clear_memory_map();
    // The higher region goes in first. The map keeps the order in which regions were added, so the
    // second record read below is the one at 0x10000000.
    firmware.add_region(EfiConventionalMemory, 0x20000000, 16);
    firmware.add_region(EfiRuntimeServicesData, 0x10000000, 2);
    // This stride is wider than the descriptor struct, so a reader that stepped by sizeof instead
    // of the reported stride would land in padding.
    firmware.set_descriptor_size(56);

    // Ten bytes is not zero but is still below the 112 needed for two records of 56, so the call
    // answers with the needed size. Null key and version pointers are accepted here.
    UINTN size = 10;
    UINTN stride = 0;
    EXPECT_EQ(boot(firmware)->GetMemoryMap(&size, nullptr, nullptr, &stride, nullptr),
              EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u * 56);
    EXPECT_EQ(stride, 56u);

    UINTN key = 0;
    const std::vector<uint8_t> bytes = read_map(firmware, &key, &stride);
    ASSERT_EQ(bytes.size(), 2u * 56);
    EFI_MEMORY_DESCRIPTOR second;
    std::memcpy(&second, bytes.data() + 56, sizeof second);
    EXPECT_EQ(second.Type, static_cast<UINT32>(EfiRuntimeServicesData));
    EXPECT_EQ(second.PhysicalStart, 0x10000000u);
    EXPECT_EQ(second.NumberOfPages, 2u);
    // The padding after each record is zero.
    for (size_t i = sizeof(EFI_MEMORY_DESCRIPTOR); i < 56; ++i) {
        EXPECT_EQ(bytes[i], 0) << i;
    }
    // Nothing has been allocated or freed since read_map, so the key it returned is still the
    // current one.
    EXPECT_EQ(key, firmware.map_key());
}

TEST(FakeFirmware, PagesAreRealMemoryAndSplitTheMapInPlace) {
    fake_firmware firmware;
    firmware.clear_memory_map();
    firmware.add_region(EfiReservedMemoryType, FAKE_MEMORY_BASE, 1);
    // The free region sits between two others, which lets the checks below tell splitting in place
    // from appending the new pieces at the end.
    firmware.add_region(EfiConventionalMemory, FAKE_MEMORY_BASE + 0x1000, 15);
    firmware.add_region(EfiACPIMemoryNVS, FAKE_MEMORY_BASE + 0x10000, 1);

    EFI_PHYSICAL_ADDRESS address = FAKE_MEMORY_BASE + 0x3000;
    ASSERT_EQ(boot(firmware)->AllocatePages(AllocateAddress, EfiLoaderData, 2, &address),
              EFI_SUCCESS);
    // The fake's physical addresses are usable host addresses, so the 0x2000 bytes of the two
    // pages just taken can be written directly.
    std::memset(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), 0x5a, 0x2000);

    const std::vector<EFI_MEMORY_DESCRIPTOR> map = firmware.memory_map();
    // The 15 free pages run from offset 0x1000 to 0x10000. Taking 0x3000 to 0x5000 leaves 2 free
    // pages below and 11 above, so three descriptors become five.
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map[1].Type, static_cast<UINT32>(EfiConventionalMemory));
    EXPECT_EQ(map[1].NumberOfPages, 2u);
    EXPECT_EQ(map[2].Type, static_cast<UINT32>(EfiLoaderData));
    EXPECT_EQ(map[2].PhysicalStart, address);
    EXPECT_EQ(map[3].NumberOfPages, 11u);
    EXPECT_EQ(map[4].Type, static_cast<UINT32>(EfiACPIMemoryNVS));

    // Taken pages cannot be taken again, nor can memory of another type.
    EFI_PHYSICAL_ADDRESS again = address + 0x1000;
    EXPECT_EQ(boot(firmware)->AllocatePages(AllocateAddress, EfiLoaderData, 1, &again),
              EFI_NOT_FOUND);
    EFI_PHYSICAL_ADDRESS reserved = FAKE_MEMORY_BASE;
    EXPECT_EQ(boot(firmware)->AllocatePages(AllocateAddress, EfiLoaderData, 1, &reserved),
              EFI_NOT_FOUND);
}

TEST(FakeFirmware, MaxAddressTakesTheHighestFreePagesAtOrBelowTheLimit) {
    fake_firmware firmware;
    firmware.clear_memory_map();
    // The higher region is listed first and both are 0x100 pages long, so they end at 0x18100000
    // and 0x10100000.
    firmware.add_region(EfiConventionalMemory, 0x18000000, 0x100);
    firmware.add_region(EfiConventionalMemory, 0x10000000, 0x100);

    struct limit_case {
        EFI_ALLOCATE_TYPE type;
        EFI_PHYSICAL_ADDRESS limit;
        EFI_STATUS status;
        EFI_PHYSICAL_ADDRESS start;
    };
    // Each case asks for two pages, so the start is the usable end minus 0x2000. AllocateAnyPages
    // ends at 0x18100000 and gives 0x180fe000. The limit 0x17ffffff shuts out the upper region, so
    // the end is 0x10100000 and the start 0x100fe000. The last limit leaves a single page, which
    // is too few.
    const limit_case cases[] = {
        {AllocateAnyPages, 0, EFI_SUCCESS, 0x180fe000},
        {AllocateMaxAddress, 0x17ffffff, EFI_SUCCESS, 0x100fe000},
        // A limit inside a page counts as the end of the page before it.
        {AllocateMaxAddress, 0x10002fff, EFI_SUCCESS, 0x10001000},
        {AllocateMaxAddress, 0x10002ffe, EFI_SUCCESS, 0x10000000},
        {AllocateMaxAddress, 0x10000fff, EFI_OUT_OF_RESOURCES, 0},
    };
    for (const limit_case& c : cases) {
        // AllocatePages reads the limit from this variable and writes the start over it, so each
        // case needs its own copy.
        EFI_PHYSICAL_ADDRESS address = c.limit;
        EXPECT_EQ(boot(firmware)->AllocatePages(c.type, EfiLoaderData, 2, &address), c.status)
            << std::hex << c.limit;
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(address, c.start) << std::hex << c.limit;
            // Giving the pages back joins the split region again, so the next case starts from the
            // same map.
            EXPECT_EQ(boot(firmware)->FreePages(address, 2), EFI_SUCCESS);
        }
    }
}

TEST(FakeFirmware, FreePagesTakesPartsOfAllocationsAndRefusesTheRest) {
    fake_firmware firmware;
    EFI_PHYSICAL_ADDRESS address = FAKE_MEMORY_BASE;
    ASSERT_EQ(boot(firmware)->AllocatePages(AllocateAddress, EfiLoaderData, 8, &address),
              EFI_SUCCESS);

    // Frees pages 2 and 3 of the 8, which leaves a hole in the middle of one allocation.
    EXPECT_EQ(boot(firmware)->FreePages(address + 0x2000, 2), EFI_SUCCESS);
    // Already free, partly free, never allocated, not page-aligned.
    EXPECT_EQ(boot(firmware)->FreePages(address + 0x2000, 1), EFI_NOT_FOUND);
    // Page 1 is still allocated but page 2 is not. The whole request is refused and page 1 stays
    // allocated, as the first record below shows.
    EXPECT_EQ(boot(firmware)->FreePages(address + 0x1000, 2), EFI_NOT_FOUND);
    EXPECT_EQ(boot(firmware)->FreePages(address + 0x100000, 1), EFI_NOT_FOUND);
    EXPECT_EQ(boot(firmware)->FreePages(address + 0x800, 1), EFI_INVALID_PARAMETER);

    const std::vector<fake_allocation> live = firmware.live_allocations();
    // The allocation of 8 pages is now two records: pages 0 and 1 with 0x2000 bytes, and pages 4
    // to 7 with 0x4000 bytes.
    ASSERT_EQ(live.size(), 2u) << firmware.describe_live_allocations();
    EXPECT_EQ(live[0].address, address);
    EXPECT_EQ(live[0].bytes, 0x2000u);
    EXPECT_EQ(live[1].address, address + 0x4000);
    EXPECT_EQ(live[1].bytes, 0x4000u);

    // The freed pages are conventional memory again and can be taken.
    EFI_PHYSICAL_ADDRESS again = address + 0x2000;
    EXPECT_EQ(boot(firmware)->AllocatePages(AllocateAddress, EfiLoaderCode, 2, &again),
              EFI_SUCCESS);

    // Once everything is free, the map is one descriptor again.
    EXPECT_EQ(boot(firmware)->FreePages(address, 8), EFI_SUCCESS);
    // That one call covered three records, two of EfiLoaderData and one of EfiLoaderCode.
    // FreePages asks only that the range be fully allocated, not that it match one earlier
    // request.
    const std::vector<EFI_MEMORY_DESCRIPTOR> map = firmware.memory_map();
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].NumberOfPages, FAKE_MEMORY_SIZE / 4096);
}

TEST(FakeFirmware, PoolBlocksAreOwnedFilledAndFreedOnlyOnce) {
    fake_firmware firmware;
    // The owner is stamped on an allocation when it is made, so changing it later must leave
    // earlier records alone.
    firmware.set_owner("first");
    void* block = nullptr;
    ASSERT_EQ(boot(firmware)->AllocatePool(EfiLoaderData, 12, &block), EFI_SUCCESS);
    // The last of the 12 bytes, which shows that the fill pattern reaches the end of the block.
    EXPECT_EQ(static_cast<uint8_t*>(block)[11], 0xaf);
    firmware.set_owner("second");
    void* other = nullptr;
    ASSERT_EQ(boot(firmware)->AllocatePool(EfiACPIReclaimMemory, 4, &other), EFI_SUCCESS);
    // EfiConventionalMemory marks free memory, so an allocation may not ask for it. The refusal
    // adds no record, and two blocks stay live.
    EXPECT_EQ(boot(firmware)->AllocatePool(EfiConventionalMemory, 4, &other),
              EFI_INVALID_PARAMETER);

    std::vector<fake_allocation> live = firmware.live_allocations();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_TRUE(live[0].is_pool);
    EXPECT_EQ(live[0].owner, "first");
    EXPECT_EQ(live[1].type, EfiACPIReclaimMemory);
    EXPECT_EQ(live[1].owner, "second");

    EXPECT_EQ(boot(firmware)->FreePool(block), EFI_SUCCESS);
    // The first FreePool dropped the record, so this address is now as unknown to the fake as that
    // of the local variable below. Both are refused before anything reaches the host's free.
    EXPECT_EQ(boot(firmware)->FreePool(block), EFI_INVALID_PARAMETER);
    int not_a_block = 0;
    EXPECT_EQ(boot(firmware)->FreePool(&not_a_block), EFI_INVALID_PARAMETER);
    EXPECT_EQ(firmware.live_allocations().size(), 1u);
}

TEST(FakeFirmware, MapKeyChangesWithEverySuccessfulAllocationAndFree) {
    fake_firmware firmware;
    UINTN key = firmware.map_key();
    // Compares the current key with the last one seen and then remembers the current one, so each
    // call reports only what happened since the call before it.
    auto changed = [&]() {
        const UINTN now = firmware.map_key();
        const bool result = now != key;
        key = now;
        return result;
    };
    void* block = nullptr;
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(boot(firmware)->AllocatePool(EfiLoaderData, 8, &block), EFI_SUCCESS);
    EXPECT_TRUE(changed());
    ASSERT_EQ(boot(firmware)->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &pages),
              EFI_SUCCESS);
    EXPECT_TRUE(changed());
    ASSERT_EQ(boot(firmware)->FreePages(pages, 1), EFI_SUCCESS);
    EXPECT_TRUE(changed());
    ASSERT_EQ(boot(firmware)->FreePool(block), EFI_SUCCESS);
    EXPECT_TRUE(changed());
    EXPECT_EQ(boot(firmware)->FreePool(block), EFI_INVALID_PARAMETER);
    // A refused free leaves the key alone, so a caller's copy of the map stays current after it.
    EXPECT_FALSE(changed());
    // A change that no service made, as a driver's allocation would be.
    firmware.change_map_key();
    EXPECT_TRUE(changed());
    // The last changed() stored the current key, so key - 1 is certain to differ from it.
    EXPECT_EQ(boot(firmware)->ExitBootServices(nullptr, key - 1), EFI_INVALID_PARAMETER);
}

TEST(FakeFirmware, InjectedFaultsHitTheChosenCallsAndDoNothingElse) {
    fake_firmware firmware;
    // The second call overall, and the third and fourth AllocatePool.
    firmware.fail_call(fake_service::any, 2, EFI_DEVICE_ERROR);
    // The trailing 2 is how many calls in a row fail. Failed calls are counted too, so the
    // AllocatePool refused as call 2 still has a number and this fault covers calls 3 and 4.
    firmware.fail_call(fake_service::AllocatePool, 3, EFI_OUT_OF_RESOURCES, 2);

    void* block = nullptr;
    EFI_STATUS results[6];
    for (EFI_STATUS& result : results) {
        // Cleared each time, so that a null afterwards shows that the failed call handed out no
        // block.
        block = nullptr;
        result = boot(firmware)->AllocatePool(EfiLoaderData, 8, &block);
        EXPECT_EQ(block == nullptr, result != EFI_SUCCESS);
    }
    EXPECT_EQ(results[0], EFI_SUCCESS);
    EXPECT_EQ(results[1], EFI_DEVICE_ERROR);
    EXPECT_EQ(results[2], EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(results[3], EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(results[4], EFI_SUCCESS);
    // Six calls less the three injected failures.
    EXPECT_EQ(firmware.live_allocations().size(), 3u);

    ASSERT_EQ(firmware.calls().size(), 6u);
    EXPECT_EQ(firmware.calls()[1].status, EFI_DEVICE_ERROR);
    // The recorded arguments are the call's inputs in order, here type and then size, and they are
    // kept even for a call that was made to fail.
    EXPECT_EQ(firmware.calls()[1].args[1], 8u);
    EXPECT_EQ(firmware.count_calls(fake_service::AllocatePool), 6u);
}

TEST(FakeFirmware, HookRunsBeforeEachCallAndCanGrowTheMap) {
    fake_firmware firmware;
    firmware.on_call([&firmware](fake_service service) {
        // The hook runs before the service works out the needed size, so the answer already counts
        // the region added here.
        if (service == fake_service::GetMemoryMap) {
            firmware.add_region(EfiBootServicesData, 0x40000000, 1);
        }
    });
    UINTN size = 0;
    UINTN stride = 0;
    boot(firmware)->GetMemoryMap(&size, nullptr, nullptr, &stride, nullptr);
    // One descriptor from the fresh fake plus one from the hook. The size of zero is too small,
    // yet the call reports both values.
    EXPECT_EQ(size, 2 * stride);
    // Reading the map through the fake's accessor does not fire the hook, or a third descriptor
    // would show up.
    EXPECT_EQ(firmware.memory_map().size(), 2u);
}

TEST(FakeFirmware, ConfigurationTablesInstallReplaceAndRemove) {
    fake_firmware firmware;
    int first = 1;
    int second = 2;
    EFI_BOOT_SERVICES* services = boot(firmware);
    // A null table asks for removal, and there is nothing under this GUID to remove yet.
    EXPECT_EQ(services->InstallConfigurationTable(&GUID_A, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(services->InstallConfigurationTable(&GUID_A, &first), EFI_SUCCESS);
    firmware.install_table(GUID_B, &second);
    // Replaces the pointer inside the existing entry, so GUID_A keeps slot 0 and the count stays
    // at two.
    EXPECT_EQ(services->InstallConfigurationTable(&GUID_A, &second), EFI_SUCCESS);

    EFI_SYSTEM_TABLE* table = firmware.system_table();
    ASSERT_EQ(table->NumberOfTableEntries, 2u);
    // The array is read through the system table and not through a saved pointer, because it can
    // move when entries are added.
    EXPECT_EQ(table->ConfigurationTable[0].VendorTable, &second);
    EXPECT_EQ(firmware.find_table(GUID_B), &second);

    EXPECT_EQ(services->InstallConfigurationTable(&GUID_A, nullptr), EFI_SUCCESS);
    ASSERT_EQ(table->NumberOfTableEntries, 1u);
    EXPECT_EQ(firmware.find_table(GUID_A), nullptr);
}

// Device-path nodes for the handle tests: vendor media nodes of 20 bytes
// (header and a GUID) and the end node.
struct path_node {
    UINT8 type;
    UINT8 sub_type;
    // Low byte first, so {20, 0} means 20. All fields are single bytes, so the struct has no
    // padding and 1 + 1 + 2 + 16 matches that length.
    UINT8 length[2];
    UINT8 data[16];
};

// Packs one 20-byte node per marker and a 4-byte end node, so make_path({1, 2}) is 44 bytes long.
// Paths with the same leading markers have the same leading bytes, which is what prefix matching
// compares.
std::vector<uint8_t> make_path(std::initializer_list<UINT8> node_markers) {
    std::vector<uint8_t> bytes;
    for (UINT8 marker : node_markers) {
        path_node node = {4, 3, {20, 0}, {}};
        node.data[0] = marker;
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(&node);
        bytes.insert(bytes.end(), raw, raw + sizeof node);
    }
    bytes.insert(bytes.end(), {0x7f, 0xff, 4, 0});
    return bytes;
}

// Gives a view into the vector without copying, so the pointer is good only while the vector lives
// and is not resized.
EFI_DEVICE_PATH_PROTOCOL* as_path(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
}

TEST(FakeFirmware, LocateDevicePathFindsTheLongestPrefixWithTheProtocol) {
    fake_firmware firmware;
    int interface = 0;
    std::vector<uint8_t> short_path = make_path({1});
    std::vector<uint8_t> long_path = make_path({1, 2});
    std::vector<uint8_t> other_path = make_path({1, 2, 3});
    EFI_HANDLE short_handle = firmware.add_handle();
    firmware.set_device_path(short_handle, as_path(short_path));
    firmware.add_protocol(short_handle, GUID_A, &interface);
    EFI_HANDLE long_handle = firmware.add_handle();
    firmware.set_device_path(long_handle, as_path(long_path));
    firmware.add_protocol(long_handle, GUID_A, &interface);
    // The longest match, but without the protocol.
    EFI_HANDLE bare_handle = firmware.add_handle();
    firmware.set_device_path(bare_handle, as_path(other_path));

    std::vector<uint8_t> wanted = make_path({1, 2, 3});
    // LocateDevicePath moves this pointer past the part it matched, so the start is still needed
    // from the vector for the check below.
    EFI_DEVICE_PATH_PROTOCOL* cursor = as_path(wanted);
    EFI_HANDLE device = nullptr;
    ASSERT_EQ(boot(firmware)->LocateDevicePath(&GUID_A, &cursor, &device), EFI_SUCCESS);
    EXPECT_EQ(device, long_handle);
    // Two nodes of 20 bytes matched, so the cursor now stands on the node marked 3.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(cursor), wanted.data() + 40);

    std::vector<uint8_t> unrelated = make_path({9});
    cursor = as_path(unrelated);
    EXPECT_EQ(boot(firmware)->LocateDevicePath(&GUID_A, &cursor, &device), EFI_NOT_FOUND);
    // No handle carries GUID_B. The failed call before this one left the cursor where it was, so
    // it can be used again.
    EXPECT_EQ(boot(firmware)->LocateDevicePath(&GUID_B, &cursor, &device), EFI_NOT_FOUND);
}

TEST(FakeFirmware, HandlesAnswerHandleProtocolLocateHandleAndLocateProtocol) {
    fake_firmware firmware;
    int first = 0;
    int second = 0;
    // Added first and given no protocol, so the searches below have to pass over it.
    EFI_HANDLE without = firmware.add_handle();
    EFI_HANDLE one = firmware.add_handle();
    EFI_HANDLE two = firmware.add_handle();
    firmware.add_protocol(one, GUID_A, &first);
    firmware.add_protocol(two, GUID_A, &second);
    EFI_BOOT_SERVICES* services = boot(firmware);

    void* interface = nullptr;
    EXPECT_EQ(services->HandleProtocol(two, &GUID_A, &interface), EFI_SUCCESS);
    EXPECT_EQ(interface, &second);
    EXPECT_EQ(services->HandleProtocol(without, &GUID_A, &interface), EFI_UNSUPPORTED);
    // An address that never came from add_handle is an invalid parameter, while a known handle
    // without the protocol is merely unsupported.
    EXPECT_EQ(services->HandleProtocol(&first, &GUID_A, &interface), EFI_INVALID_PARAMETER);

    UINTN size = 0;
    EXPECT_EQ(services->LocateHandle(ByProtocol, &GUID_A, nullptr, &size, nullptr),
              EFI_BUFFER_TOO_SMALL);
    ASSERT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EFI_HANDLE found[2] = {};
    EXPECT_EQ(services->LocateHandle(ByProtocol, &GUID_A, nullptr, &size, found), EFI_SUCCESS);
    // Handles come back in the order in which they were added.
    EXPECT_EQ(found[0], one);
    EXPECT_EQ(found[1], two);
    EXPECT_EQ(services->LocateHandle(ByProtocol, &GUID_B, nullptr, &size, found), EFI_NOT_FOUND);

    EXPECT_EQ(services->LocateProtocol(&GUID_A, nullptr, &interface), EFI_SUCCESS);
    // The first handle in list order that has the protocol wins. The variable held &second until
    // now, so a leftover value cannot pass.
    EXPECT_EQ(interface, &first);
    EXPECT_EQ(services->LocateProtocol(&GUID_B, nullptr, &interface), EFI_NOT_FOUND);
}

TEST(FakeFirmware, ConsoleRecordsTextAsUtf8) {
    fake_firmware firmware;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* out = firmware.system_table()->ConOut;
    // One character for each UTF-8 length: 'a' takes one byte, 0xe9 two, 0x20ac three, and the
    // surrogate pair 0xd83d 0xde00 joins to 0x1f600, which takes four.
    const CHAR16 text[] = {'a', 0xe9, 0x20ac, 0xd83d, 0xde00, '\r', '\n', 0};
    EXPECT_EQ(out->OutputString(out, text), EFI_SUCCESS);
    EXPECT_EQ(firmware.console_text(), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n");
    // Passing true keeps the carriage return that the default form leaves out.
    EXPECT_EQ(firmware.console_text(true), "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\r\n");
}

TEST(FakeFirmware, WaitEndsWithAKeyOrWithTheTimer) {
    fake_firmware firmware;
    EFI_BOOT_SERVICES* services = boot(firmware);
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = firmware.system_table()->ConIn;
    EFI_EVENT timer = nullptr;
    ASSERT_EQ(services->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer), EFI_SUCCESS);
    // EFI timers count in units of 100 ns, so 100000000 is 10 seconds, seen below as 10000000
    // microseconds.
    ASSERT_EQ(services->SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);
    EFI_EVENT events[2] = {in->WaitForKey, timer};
    // Starts outside the two valid positions, so an index that was not written cannot pass.
    UINTN index = 99;

    ASSERT_EQ(services->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(firmware.elapsed_microseconds(), 10000000u);

    firmware.push_key(0, 'y');
    // A relative timer fires once and has to be armed again. This time a key is already queued, so
    // the wait ends at index 0.
    ASSERT_EQ(services->SetTimer(timer, TimerRelative, 100000000), EFI_SUCCESS);
    ASSERT_EQ(services->WaitForEvent(2, events, &index), EFI_SUCCESS);
    EXPECT_EQ(index, 0u);
    EFI_INPUT_KEY key = {};
    EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, 'y');
    EXPECT_EQ(in->ReadKeyStroke(in, &key), EFI_NOT_READY);
    EXPECT_EQ(services->CloseEvent(timer), EFI_SUCCESS);
    // The fake no longer knows an event once it is closed, so a second close is an error.
    EXPECT_EQ(services->CloseEvent(timer), EFI_INVALID_PARAMETER);
}

TEST(FakeFirmware, GetVariableFollowsTheSizeProtocol) {
    fake_firmware firmware;
    firmware.set_variable(u"SecureBoot", GUID_A, EFI_VARIABLE_RUNTIME_ACCESS, {1, 2});
    EFI_GET_VARIABLE get = firmware.system_table()->RuntimeServices->GetVariable;
    const CHAR16 name[] = {'S', 'e', 'c', 'u', 'r', 'e', 'B', 'o', 'o', 't', 0};
    uint8_t data[2] = {};
    UINT32 attributes = 0;
    // One byte less than the stored value. The failed call corrects the size to 2, and the next
    // call uses it as it stands.
    UINTN size = 1;
    EXPECT_EQ(get(name, &GUID_A, &attributes, &size, data), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(get(name, &GUID_A, &attributes, &size, data), EFI_SUCCESS);
    EXPECT_EQ(data[1], 2);
    EXPECT_EQ(attributes, EFI_VARIABLE_RUNTIME_ACCESS);
    // The name matches but the vendor GUID does not, and a variable is identified by both.
    EXPECT_EQ(get(name, &GUID_B, nullptr, &size, data), EFI_NOT_FOUND);
}

TEST(FakeFirmware, ExitNeedsTheCurrentKeyAndEndsTheBootServices) {
    fake_firmware firmware;
    EFI_SYSTEM_TABLE* table = firmware.system_table();
    // Taken before the AllocatePool below, which changes the key and so puts this one out of date.
    const UINTN stale = firmware.map_key();
    void* block = nullptr;
    ASSERT_EQ(table->BootServices->AllocatePool(EfiLoaderData, 8, &block), EFI_SUCCESS);
    EXPECT_EQ(table->BootServices->ExitBootServices(nullptr, stale), EFI_INVALID_PARAMETER);
    // The virtual map is refused while boot services are still running. The same service succeeds
    // further down, after the exit.
    EXPECT_EQ(table->RuntimeServices->SetVirtualAddressMap(0, 48, 1, nullptr), EFI_UNSUPPORTED);

    EXPECT_EQ(table->BootServices->ExitBootServices(nullptr, firmware.map_key()), EFI_SUCCESS);
    EXPECT_TRUE(firmware.boot_services_exited());
    EXPECT_EQ(table->BootServices->FreePool(block), EFI_UNSUPPORTED);
    const CHAR16 text[] = {'x', 0};
    table->ConOut->OutputString(table->ConOut, text);
    // These are the FreePool and the OutputString. The late text is counted as a call but does not
    // reach the console record.
    EXPECT_EQ(firmware.calls_after_exit(), 2u);
    EXPECT_EQ(firmware.console_text(), "");

    // One 48-byte record with 7 in its first byte, so the copy kept by the fake can be recognised
    // by its size and that byte.
    uint8_t map[48] = {7};
    EXPECT_EQ(table->RuntimeServices->SetVirtualAddressMap(48, 48, 1,
                                                           reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(map)),
              EFI_SUCCESS);
    EXPECT_EQ(firmware.virtual_map().size(), 48u);
    EXPECT_EQ(firmware.virtual_map()[0], 7);
    EXPECT_EQ(firmware.virtual_map_descriptor_size(), 48u);
}

TEST(FakeFirmware, EachNewFakeStartsWithZeroedMemory) {
    {
        // The inner block ends this fake before the next one is made, so the value written here
        // must not survive into the second.
        fake_firmware firmware;
        *reinterpret_cast<volatile uint32_t*>(static_cast<uintptr_t>(FAKE_MEMORY_BASE + 0x100)) =
            0xdeadbeef;
    }
    fake_firmware firmware;
    EXPECT_EQ(*reinterpret_cast<volatile uint32_t*>(
                  static_cast<uintptr_t>(FAKE_MEMORY_BASE + 0x100)),
              0u);
}

}  // namespace
