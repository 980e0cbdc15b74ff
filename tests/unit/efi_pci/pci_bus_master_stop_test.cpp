// The PCI bus-master stop: which devices lose their drivers, which bridges
// stop mastering, that no bridge is touched before every disconnect is
// done, and what it says when the firmware fails it.
#include "pci_bus_master_stop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "fake_pci_function.h"
#include "stub_globals.h"

namespace {

constexpr UINT16 NETWORK = 0x0200;
constexpr UINT16 STORAGE = 0x0100;
constexpr UINT16 VGA = 0x0300;
constexpr UINT16 OTHER_DISPLAY = 0x0380;
constexpr UINT16 XGA = 0x0301;
constexpr UINT16 BRIDGE = 0x0604;
constexpr UINT16 HOST_BRIDGE = 0x0600;

const char* const LOCATE_ERROR = "EFI stub: ERROR: Failed to locate PCI I/O handles'\n";
const char* const ALLOCATE_ERROR = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\n";
const char* const WRITE_ERROR = "EFI stub: ERROR: Failed to disable PCI busmastering\n";

class PciBusMasterStop : public ::testing::Test {
protected:
    void SetUp() override {
        saved_threshold = log_threshold;
        firmware = std::make_unique<fake_firmware>();
        firmware_root_table = firmware->system_table();
    }
    void TearDown() override {
        functions.clear();
        handles.clear();
        firmware_root_table = nullptr;
        firmware.reset();
        log_threshold = saved_threshold;
    }
    void restart() {
        TearDown();
        SetUp();
    }

    fake_pci_function* add(UINTN bus, UINT16 class_code, UINT16 command = 0) {
        functions.push_back(make_pci_function(*firmware, bus, class_code, command));
        handles.push_back(install_pci_function(*firmware, functions.back().get()));
        return functions.back().get();
    }

    bool disconnected(const fake_pci_function* function) const {
        for (size_t i = 0; i < functions.size(); ++i) {
            if (functions[i].get() == function) {
                const auto& list = firmware->disconnected();
                return std::find(list.begin(), list.end(), handles[i]) != list.end();
            }
        }
        return false;
    }

    void expect_clean_end() const {
        EXPECT_TRUE(firmware->live_allocations().empty()) << firmware->describe_live_allocations();
        for (const auto& function : functions)
            EXPECT_FALSE(function->bad_access);
    }

    std::unique_ptr<fake_firmware> firmware;
    // functions[i] is installed on handles[i].
    std::vector<std::unique_ptr<fake_pci_function>> functions;
    std::vector<EFI_HANDLE> handles;
    int32_t saved_threshold = 0;
};

TEST_F(PciBusMasterStop, DisconnectsOffBusZeroButVgaAndStopsEveryMasteringBridge) {
    struct expectation {
        fake_pci_function* function;
        bool disconnected;
        std::vector<UINT16> writes;
    };
    const expectation expected[] = {
        {add(0, NETWORK, 0x0006), false, {}},
        {add(0, VGA), false, {}},
        // A bridge on bus 0 keeps its drivers but stops mastering; only
        // bit 2 of the command changes.
        {add(0, BRIDGE, 0x0507), false, {0x0503}},
        {add(1, VGA, 0x0007), false, {}},
        {add(1, OTHER_DISPLAY), true, {}},
        {add(3, XGA), true, {}},
        {add(1, STORAGE, 0x0006), true, {}},
        {add(1, HOST_BRIDGE, 0x0006), true, {}},
        {add(2, BRIDGE, 0xfffe), true, {0xfffa}},
        // Bus-master bit already clear: nothing written.
        {add(2, BRIDGE, 0xfffb), true, {}},
    };
    stop_pci_bus_masters();

    for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) {
        SCOPED_TRACE("function " + std::to_string(i));
        EXPECT_EQ(disconnected(expected[i].function), expected[i].disconnected);
        EXPECT_EQ(expected[i].function->writes, expected[i].writes);
    }
    EXPECT_EQ(firmware->count_calls(fake_service::DisconnectController), 6u);
    EXPECT_EQ(firmware->console_text(), "");
    expect_clean_end();

    // The handle buffer: loader data, one 4-byte handle per function.
    bool allocated = false;
    for (const fake_call& call : firmware->calls()) {
        if (call.service == fake_service::AllocatePool) {
            allocated = true;
            EXPECT_EQ(call.args[0], static_cast<uint64_t>(EfiLoaderData));
            EXPECT_EQ(call.args[1], 4u * functions.size());
        }
    }
    EXPECT_TRUE(allocated);
}

TEST_F(PciBusMasterStop, EveryDisconnectHappensBeforeTheFirstBridgeWrite) {
    // Bridges first in handle order, devices behind them later: a single
    // pass would write a bridge before disconnecting the later devices.
    fake_pci_function* root_bridge = add(0, BRIDGE, 0x0007);
    fake_pci_function* bridge = add(1, BRIDGE, 0x0007);
    add(2, STORAGE);
    add(2, NETWORK);
    stop_pci_bus_masters();

    size_t last_disconnect = 0;
    const auto& calls = firmware->calls();
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].service == fake_service::DisconnectController)
            last_disconnect = i + 1;
    }
    ASSERT_EQ(firmware->count_calls(fake_service::DisconnectController), 3u);
    ASSERT_EQ(root_bridge->write_positions.size(), 1u);
    ASSERT_EQ(bridge->write_positions.size(), 1u);
    EXPECT_GE(root_bridge->write_positions[0], last_disconnect);
    EXPECT_GE(bridge->write_positions[0], last_disconnect);
}

TEST_F(PciBusMasterStop, AFunctionThatCannotBeReadIsLeftAloneInThatPassOnly) {
    fake_pci_function* no_location = add(1, BRIDGE, 0x0004);
    no_location->location_fails = true;
    fake_pci_function* no_class = add(1, BRIDGE, 0x0004);
    no_class->class_read_fails = true;
    fake_pci_function* no_command = add(1, BRIDGE, 0x0004);
    no_command->command_read_fails = true;
    fake_pci_function* fine = add(1, BRIDGE, 0x0004);
    stop_pci_bus_masters();

    // The bus number is needed only for the disconnect: without it the
    // bridge keeps its drivers but still stops mastering.
    EXPECT_FALSE(disconnected(no_location));
    EXPECT_EQ(no_location->writes, std::vector<UINT16>{0});
    EXPECT_FALSE(disconnected(no_class));
    EXPECT_TRUE(no_class->writes.empty());
    EXPECT_TRUE(disconnected(no_command));
    EXPECT_TRUE(no_command->writes.empty());
    EXPECT_TRUE(disconnected(fine));
    EXPECT_EQ(fine->writes, std::vector<UINT16>{0});
    // Failed reads are not reported.
    EXPECT_EQ(firmware->console_text(), "");
    expect_clean_end();
}

TEST_F(PciBusMasterStop, AHandleWithoutItsProtocolIsSkippedInThatPassOnly) {
    // The first HandleProtocol call is the first pass's for the first
    // handle: that bridge is not disconnected, but the second pass still
    // reaches it. A null interface is skipped in both passes.
    fake_pci_function* bridge = add(1, BRIDGE, 0x0004);
    install_pci_function(*firmware, nullptr);
    fake_pci_function* storage = add(1, STORAGE);
    firmware->fail_call(fake_service::HandleProtocol, 1, EFI_UNSUPPORTED);
    stop_pci_bus_masters();

    EXPECT_FALSE(disconnected(bridge));
    EXPECT_EQ(bridge->writes, std::vector<UINT16>{0});
    EXPECT_TRUE(disconnected(storage));
    EXPECT_EQ(firmware->disconnected().size(), 1u);
    expect_clean_end();
}

TEST_F(PciBusMasterStop, AFailedBridgeWriteIsReportedAndTheOtherBridgesStillStop) {
    fake_pci_function* first = add(0, BRIDGE, 0x0004);
    fake_pci_function* failing = add(0, BRIDGE, 0x0004);
    failing->write_status = EFI_DEVICE_ERROR;
    fake_pci_function* last = add(0, BRIDGE, 0x0004);
    stop_pci_bus_masters();

    EXPECT_EQ(first->writes, std::vector<UINT16>{0});
    EXPECT_EQ(failing->writes, std::vector<UINT16>{0});
    EXPECT_EQ(last->writes, std::vector<UINT16>{0});
    EXPECT_EQ(firmware->console_text(), WRITE_ERROR);
    expect_clean_end();
}

TEST_F(PciBusMasterStop, WithoutPciDevicesNothingIsDoneOrSaid) {
    stop_pci_bus_masters();
    EXPECT_EQ(firmware->console_text(), "");
    EXPECT_EQ(firmware->count_calls(fake_service::AllocatePool), 0u);
    EXPECT_EQ(firmware->count_calls(fake_service::LocateHandle), 1u);
}

TEST_F(PciBusMasterStop, AFailedLookupOrAllocationStopsEverythingWithItsMessage) {
    struct failure_case {
        const char* name;
        fake_service service;
        unsigned nth;
        EFI_STATUS status;
        std::string message;
    };
    const failure_case cases[] = {
        {"size query fails", fake_service::LocateHandle, 1, EFI_DEVICE_ERROR, LOCATE_ERROR},
        {"size query says not found", fake_service::LocateHandle, 1, EFI_NOT_FOUND, ""},
        {"size query says success", fake_service::LocateHandle, 1, EFI_SUCCESS, ""},
        {"no pool", fake_service::AllocatePool, 1, EFI_OUT_OF_RESOURCES, ALLOCATE_ERROR},
        {"second lookup fails", fake_service::LocateHandle, 2, EFI_DEVICE_ERROR, LOCATE_ERROR},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        fake_pci_function* bridge = add(1, BRIDGE, 0x0004);
        firmware->fail_call(c.service, c.nth, c.status);
        stop_pci_bus_masters();
        EXPECT_EQ(firmware->console_text(), c.message);
        EXPECT_TRUE(firmware->disconnected().empty());
        EXPECT_TRUE(bridge->writes.empty());
        expect_clean_end();
    }
}

TEST_F(PciBusMasterStop, OnlyHandlesInTheBufferAreRead) {
    // A device that appears between the size query and the lookup makes
    // the lookup fail: the stop gives up rather than read past its buffer.
    add(1, STORAGE);
    firmware->on_call([this](fake_service service) {
        if (service == fake_service::AllocatePool && functions.size() == 1)
            add(1, NETWORK);
    });
    stop_pci_bus_masters();
    firmware->on_call(nullptr);
    EXPECT_EQ(firmware->console_text(), LOCATE_ERROR);
    EXPECT_TRUE(firmware->disconnected().empty());
    expect_clean_end();
}

// A LocateHandle that reports twice the bytes it wrote, as a faulty
// firmware might.
EFI_LOCATE_HANDLE genuine_locate_handle = nullptr;

EFI_STATUS overstating_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid,
                                     void* key, UINTN* size, EFI_HANDLE* buffer) {
    const EFI_STATUS status = genuine_locate_handle(type, guid, key, size, buffer);
    if (status == EFI_SUCCESS)
        *size *= 2;
    return status;
}

TEST_F(PciBusMasterStop, AnOverstatedListSizeIsNotFollowedPastTheBuffer) {
    fake_pci_function* storage = add(1, STORAGE);
    fake_pci_function* bridge = add(0, BRIDGE, 0x0004);
    EFI_BOOT_SERVICES* boot = firmware->system_table()->BootServices;
    genuine_locate_handle = boot->LocateHandle;
    boot->LocateHandle = overstating_locate_handle;
    stop_pci_bus_masters();
    boot->LocateHandle = genuine_locate_handle;

    EXPECT_TRUE(disconnected(storage));
    EXPECT_EQ(bridge->writes, std::vector<UINT16>{0});
    // Two passes over the two handles in the buffer, and no more.
    EXPECT_EQ(firmware->count_calls(fake_service::HandleProtocol), 4u);
    expect_clean_end();
}

}  // namespace
