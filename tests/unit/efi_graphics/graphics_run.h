// Running the graphics setup as the boot sequence does: fake devices on
// handles of the fake firmware, the handle-list size asked of
// LocateHandle, a fresh display record, then configure_graphics_output.
#ifndef HALVO_TESTS_EFI_GRAPHICS_GRAPHICS_RUN_H
#define HALVO_TESTS_EFI_GRAPHICS_GRAPHICS_RUN_H

#include <gtest/gtest.h>

#include <cstring>

#include "display_table.h"
#include "fake_firmware.h"
#include "fake_graphics_device.h"
#include "graphics_setup.h"

// Any non-null interface marks a handle as carrying the console.
inline int active_console_marker = 0;

inline EFI_HANDLE install_graphics_device(fake_firmware& firmware, fake_graphics_device* device,
                                          bool active_console = false) {
    EFI_HANDLE handle = firmware.add_handle();
    firmware.add_protocol(handle, EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                          device != nullptr ? &device->protocol : nullptr);
    if (active_console)
        firmware.add_protocol(handle, ACTIVE_CONSOLE_GUID, &active_console_marker);
    return handle;
}

struct graphics_run {
    EFI_STATUS status;
    display_record* record;
};

// The byte size of the graphics handle list, asked for as the boot
// sequence asks (the call is not counted among the setup's own).
inline UINTN graphics_handle_list_size(fake_firmware& firmware) {
    UINTN size = 0;
    const EFI_STATUS status = firmware.system_table()->BootServices->LocateHandle(
        ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
    EXPECT_EQ(status, EFI_BUFFER_TOO_SMALL);
    return size;
}

inline graphics_run run_graphics_setup(fake_firmware& firmware) {
    const UINTN size = graphics_handle_list_size(firmware);
    display_record* record = create_display_table();
    EXPECT_NE(record, nullptr);
    const EFI_STATUS status =
        configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size);
    return {status, record};
}

// After the setup only the display record may remain allocated: the handle
// list and every mode-information buffer are gone.
inline void expect_only_record_left(const fake_firmware& firmware, const display_record* record) {
    const auto live = firmware.live_allocations();
    ASSERT_EQ(live.size(), 1u) << firmware.describe_live_allocations();
    EXPECT_EQ(live[0].address, reinterpret_cast<uintptr_t>(record));
}

inline bool record_is_blank(const display_record* record) {
    uint8_t zeros[sizeof(display_record)] = {};
    return std::memcmp(record, zeros, sizeof zeros) == 0;
}

#endif
