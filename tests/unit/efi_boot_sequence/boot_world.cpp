/*
 * Builds the simulated firmware for one boot, runs the stub's entry over it and tears it down. A
 * test calls start() first, since it creates the firmware and image handle that run() passes to
 * the entry; TearDown() then clears what is shared between tests. The fixture's members hold the
 * trees, option text and protocol fakes whose addresses the firmware is given, so they have to
 * stay in place until the run and its checks are over. Control leaves the entry either by a
 * returned status or by the exception of the recording hand-over.
 */
#include "boot_world.h"

#include <libfdt.h>

#include <cstring>

#include "boot_firmware_settings.h"
#include "boot_step_tracker.h"
#include "firmware_entry.h"
#include "initrd_loader.h"
#include "uefi/device_tree_table.h"
#include "uefi/file_protocols.h"
#include "uefi/graphics_output.h"
#include "uefi/load_file2.h"

namespace {

// Builds in a 4096-byte work buffer, then packs the tree and cuts the vector to the packed total
// size, so that size() is also the tree's exact length when it serves as a file.
std::vector<uint8_t> small_tree(const char* model) {
    std::vector<uint8_t> tree(4096);
    EXPECT_EQ(fdt_create_empty_tree(tree.data(), static_cast<int>(tree.size())), 0);
    EXPECT_EQ(fdt_setprop_string(tree.data(), 0, "model", model), 0);
    EXPECT_EQ(fdt_pack(tree.data()), 0);
    tree.resize(fdt_totalsize(tree.data()));
    return tree;
}

}  // namespace

boot_setup full_setup() {
    boot_setup setup;
    setup.options = u"console=ttyAMA0 dtb=board.dtb root=/dev/vda";
    setup.dtb_file = true;
    setup.graphics = true;
    setup.initrd = true;
    setup.rng = true;
    setup.tpm_log = true;
    return setup;
}

std::string tree_model(const void* tree) {
    int length = 0;
    const void* value = fdt_getprop(tree, 0, "model", &length);
    // The length counts the closing NUL, which is dropped: "halvo,file-tree" is stored as 16 bytes
    // and returned as 15. A zero length has to stop here, or length - 1 would become a huge size.
    if (value == nullptr || length < 1)
        return "";
    return std::string(static_cast<const char*>(value), static_cast<size_t>(length - 1));
}

void BootTest::TearDown() {
    // The tracker holds a plain pointer to the firmware, so it is cleared before the firmware is
    // destroyed.
    step_tracker = boot_step_tracker{};
    firmware.reset();
    reset_stub_globals();
}

void BootTest::start(const boot_setup& setup) {
    step_tracker = boot_step_tracker{};
    // A test may call start() repeatedly; the old firmware goes before the new one is made, as
    // only one may exist at a time.
    firmware.reset();
    reset_stub_globals();
    set_unpacked_size(setup.unpacked_size);
    firmware = std::make_unique<fake_firmware>();
    // A runtime region outside the window, so that the exit installs a
    // virtual map.
    firmware->add_region(EfiRuntimeServicesCode, 0x40000000, 16, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);

    image_handle = firmware->add_handle();
    std::memset(&loaded_image, 0, sizeof loaded_image);
    options.assign(setup.options.begin(), setup.options.end());
    loaded_image.LoadOptions = options.empty() ? nullptr : options.data();
    // The size is in bytes and counts no terminating NUL: the 43 characters of full_setup() give
    // 86. Without options the pointer is null and the size 0.
    loaded_image.LoadOptionsSize = static_cast<UINT32>(options.size() * sizeof(CHAR16));
    firmware->add_protocol(image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image);

    file_system.reset();
    if (setup.dtb_file) {
        file_system = std::make_unique<fake_file_system>();
        file_tree = small_tree(FILE_TREE_MODEL);
        file_system->add_file(u"board.dtb", file_tree);
        EFI_HANDLE device = firmware->add_handle();
        firmware->add_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, &file_system->protocol);
        // Ties the file system to the image; without a "dtb=" file the handle stays null from the
        // memset above.
        loaded_image.DeviceHandle = device;
    }
    if (setup.firmware_tree) {
        firmware_tree = small_tree(FIRMWARE_TREE_MODEL);
        firmware->install_table(EFI_DTB_TABLE_GUID, firmware_tree.data());
    }
    graphics.reset();
    if (setup.graphics) {
        graphics = make_graphics_device({rgb_mode(1024, 768), rgb_mode(800, 600)}, 0);
        firmware->add_protocol(firmware->add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                               &graphics->protocol);
    }
    initrd_provider.reset();
    if (setup.initrd) {
        initrd_provider = std::make_unique<fake_load_file2>();
        initrd_provider->bytes = patterned_bytes(INITRD_BYTES, 7);
        EFI_HANDLE handle = firmware->add_handle();
        firmware->add_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &initrd_provider->protocol);
        // The device path goes on the same handle as the protocol, because LoadFile2 alone does
        // not say which file it provides.
        firmware->set_device_path(handle, &initrd_media_path.vendor.Header);
    }
    rng.reset();
    if (setup.rng) {
        rng = std::make_unique<fake_rng>();
        rng->install(*firmware);
    }
    tcg2.reset();
    if (setup.tpm_log) {
        tcg2 = std::make_unique<fake_tcg2>();
        give_tpm_log(*tcg2, &tpm_log);
        tcg2->install(*firmware);
    }
    set_secure_boot_variables(*firmware, setup.secure_boot);
    install_properties_tables(*firmware, setup.memory_protection_attribute,
                              setup.runtime_services_supported, &properties_table,
                              &rt_properties_table);
    // Hooked last, so that the tracker sees no call made during the set-up.
    track_steps(*firmware);
}

boot_result BootTest::run() {
    boot_result result;
    try {
        result.status = firmware_boot_main(image_handle, firmware->system_table());
    } catch (const handover_reached&) {
        // The status keeps its EFI_SUCCESS default here, so only handed_over tells a hand-over
        // from an entry that returned success.
        result.handed_over = true;
    }
    result.console = firmware->console_text();
    return result;
}
