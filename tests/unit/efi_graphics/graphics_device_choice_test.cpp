// Which graphics device the setup chooses, and how it fails when it cannot
// choose one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "firmware_fixture.h"
#include "graphics_run.h"

namespace {

using GraphicsDeviceChoice = FirmwareTest;

// Every kind but usable spoils one thing that the choice depends on, so a wrongly chosen device
// points at the missing check.
enum class device_kind { usable, blt_only, odd_format, null_interface, no_mode, no_info };

struct device_setup {
    device_kind kind;
    bool active_console;
};

struct choice_case {
    const char* name;
    std::vector<device_setup> devices;
    int chosen;  // index into devices; -1 for none
};

// Device i is 100 + i pixels wide, so the record tells which one it
// describes.
std::unique_ptr<fake_graphics_device> make_device(int index, device_kind kind) {
    const uint32_t width = 100 + static_cast<uint32_t>(index);
    fake_mode mode = rgb_mode(width, 50);
    if (kind == device_kind::blt_only)
        mode = blt_mode(width, 50);
    if (kind == device_kind::odd_format)
        mode.format = 0x80000000;  // names no format; negative as a signed word
    // The two pointer faults are made after this call, because it sets both pointers itself. For
    // null_interface an ordinary device comes back; the caller installs null in its place.
    auto device = make_graphics_device({mode}, 0);
    if (kind == device_kind::no_mode)
        device->protocol.Mode = nullptr;
    if (kind == device_kind::no_info)
        device->mode.Info = nullptr;
    return device;
}

// A usable device on the console beats earlier usable ones; without one, the first usable device
// wins. In "console device later", device 0 cannot be used and device 1 could, but device 2 is on
// the console and is taken. Being on the console does not help a device that is unusable.
TEST_F(GraphicsDeviceChoice, FirstUsableOnTheConsoleElseFirstUsable) {
    using k = device_kind;
    const choice_case cases[] = {
        {"second on the console", {{k::usable, false}, {k::usable, true}}, 1},
        {"neither on the console", {{k::usable, false}, {k::usable, false}}, 0},
        {"both on the console", {{k::usable, true}, {k::usable, true}}, 0},
        {"console device unusable", {{k::blt_only, true}, {k::usable, false}}, 1},
        {"console device later", {{k::blt_only, false}, {k::usable, false}, {k::usable, true}}, 2},
        {"format word with top bit set", {{k::odd_format, true}, {k::usable, false}}, 1},
        {"null interface", {{k::null_interface, true}, {k::usable, false}}, 1},
        {"no mode record", {{k::no_mode, true}, {k::usable, false}}, 1},
        {"no current mode information", {{k::no_info, true}, {k::usable, false}}, 1},
        {"all unusable", {{k::blt_only, true}, {k::blt_only, false}}, -1},
    };
    for (const choice_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Owns the devices until the end of the case. The firmware is given bare pointers, so they
        // must outlive the run.
        std::vector<std::unique_ptr<fake_graphics_device>> devices;
        for (size_t i = 0; i < c.devices.size(); ++i) {
            devices.push_back(make_device(static_cast<int>(i), c.devices[i].kind));
            // The device is built even when null is installed, which keeps positions in the list
            // equal to the case's indices.
            const bool null_interface = c.devices[i].kind == device_kind::null_interface;
            install_graphics_device(*firmware, null_interface ? nullptr : devices[i].get(),
                                    c.devices[i].active_console);
        }
        const graphics_run run = run_graphics_setup(*firmware);
        // With no usable device the setup reports EFI_NOT_FOUND and leaves the record blank,
        // without a message.
        if (c.chosen < 0) {
            EXPECT_EQ(run.status, EFI_NOT_FOUND);
            EXPECT_TRUE(record_is_blank(run.record));
        } else {
            EXPECT_EQ(run.status, EFI_SUCCESS);
            // For chosen 1 the width must be 101, which no other device in the case has.
            EXPECT_EQ(run.record->pixels_wide, 100 + c.chosen);
        }
        // Choosing changes no device's mode.
        for (const auto& device : devices)
            EXPECT_TRUE(device->set_calls.empty());
        EXPECT_EQ(firmware->console_text(), "");
        // Fails if the handle list is still allocated after the setup, whether or not a device was
        // found.
        expect_only_record_left(*firmware, run.record);
    }
}

// The first device would win on both counts, by order and by console. Failing the first
// HandleProtocol call hits its handle, so a width of 101 shows that the search went on rather than
// giving up.
TEST_F(GraphicsDeviceChoice, AHandleWhoseProtocolCannotBeOpenedIsPassedOver) {
    auto first = make_device(0, device_kind::usable);
    auto second = make_device(1, device_kind::usable);
    install_graphics_device(*firmware, first.get(), true);
    install_graphics_device(*firmware, second.get());
    firmware->fail_call(fake_service::HandleProtocol, 1, EFI_UNSUPPORTED);
    const graphics_run run = run_graphics_setup(*firmware);
    EXPECT_EQ(run.status, EFI_SUCCESS);
    EXPECT_EQ(run.record->pixels_wide, 101);
}

// The two failures strike before and after the handle list is allocated. Both times the firmware's
// own status must come back, the record must stay blank and no list may remain.
TEST_F(GraphicsDeviceChoice, ABootServiceFailureIsReturnedWithTheListFreed) {
    struct failure_case {
        fake_service service;
        unsigned nth;  // counted with the size query and the record's own calls
    };
    const failure_case cases[] = {
        // Call 1 is the record's pool, call 2 the handle list.
        {fake_service::AllocatePool, 2},
        // Call 1 is the size query, call 2 the setup's own.
        {fake_service::LocateHandle, 2},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(fake_service_name(c.service));
        TearDown();
        SetUp();
        auto device = make_device(0, device_kind::usable);
        install_graphics_device(*firmware, device.get());
        firmware->fail_call(c.service, c.nth, EFI_OUT_OF_RESOURCES);
        const graphics_run run = run_graphics_setup(*firmware);
        EXPECT_EQ(run.status, EFI_OUT_OF_RESOURCES);
        EXPECT_TRUE(record_is_blank(run.record));
        EXPECT_EQ(firmware->console_text(), "");
        expect_only_record_left(*firmware, run.record);
    }
}

// The size is taken with one device installed and used with two, so the list buffer is one handle
// short. configure_graphics_output is called directly to pass that outdated size.
TEST_F(GraphicsDeviceChoice, AListThatGrewSinceTheSizeQueryIsAFailure) {
    auto first = make_device(0, device_kind::usable);
    auto second = make_device(1, device_kind::usable);
    install_graphics_device(*firmware, first.get());
    const UINTN size = graphics_handle_list_size(*firmware);
    install_graphics_device(*firmware, second.get());
    display_record* record = create_display_table();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size),
              EFI_BUFFER_TOO_SMALL);
    expect_only_record_left(*firmware, record);
}

// A LocateHandle that reports twice the bytes it wrote, as a faulty
// firmware might.
EFI_LOCATE_HANDLE genuine_locate_handle = nullptr;

// Doubles the size on a successful fill and leaves size queries, which pass no buffer, as they
// are. With two 8-byte handles, 16 bytes are written and 32 reported, as if there were four.
EFI_STATUS overstating_locate_handle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID* guid,
                                     void* key, UINTN* size, EFI_HANDLE* buffer) {
    const EFI_STATUS status = genuine_locate_handle(type, guid, key, size, buffer);
    if (status == EFI_SUCCESS && buffer != nullptr)
        *size *= 2;
    return status;
}

TEST_F(GraphicsDeviceChoice, AnOverstatedListSizeIsNotFollowedPastTheList) {
    // Neither device is on the console, so the choice visits every handle
    // that it believes to be in the list.
    auto first = make_device(0, device_kind::usable);
    auto second = make_device(1, device_kind::usable);
    install_graphics_device(*firmware, first.get());
    install_graphics_device(*firmware, second.get());
    EFI_BOOT_SERVICES* boot = firmware->system_table()->BootServices;
    // Saved before the slot is replaced, because the replacement forwards to it.
    genuine_locate_handle = boot->LocateHandle;
    boot->LocateHandle = overstating_locate_handle;
    const graphics_run run = run_graphics_setup(*firmware);
    boot->LocateHandle = genuine_locate_handle;

    EXPECT_EQ(run.status, EFI_SUCCESS);
    // Device 0 is the first usable one. Following the doubled size would also ask about entries
    // that LocateHandle never wrote, and the call count below would exceed 4.
    EXPECT_EQ(run.record->pixels_wide, 100);
    // Two handles, each asked for the graphics and the console protocol.
    EXPECT_EQ(firmware->count_calls(fake_service::HandleProtocol), 4u);
    expect_only_record_left(*firmware, run.record);
}

}  // namespace
