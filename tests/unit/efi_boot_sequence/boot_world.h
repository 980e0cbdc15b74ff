// A whole firmware for one boot: the fake firmware with a loaded image on
// the image handle and, as a test chooses, a firmware device tree, a file
// system with a "dtb=" file, a graphics device, an initial RAM disk
// provider, RNG and TCG2 protocols, Secure Boot variables and the
// properties tables; and one run of firmware_boot_main over it.
#ifndef HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_WORLD_H
#define HALVO_TESTS_EFI_BOOT_SEQUENCE_BOOT_WORLD_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boot_firmware_settings.h"
#include "event_log_fixtures.h"
#include "fake_file_system.h"
#include "fake_firmware.h"
#include "fake_graphics_device.h"
#include "fake_load_file2.h"
#include "fake_rng.h"
#include "fake_tcg2.h"
#include "handover_recorder.h"
#include "uefi/loaded_image.h"

struct boot_setup {
    std::u16string options;
    bool firmware_tree = true;
    bool dtb_file = false;  // "board.dtb" on the image's device
    bool graphics = false;
    bool initrd = false;
    bool rng = false;
    bool tpm_log = false;
    secure_boot_setting secure_boot = secure_boot_setting::no_variables;
    std::optional<uint64_t> memory_protection_attribute;  // EFI_PROPERTIES_TABLE
    std::optional<uint32_t> runtime_services_supported;   // EFI_RT_PROPERTIES_TABLE
    uint32_t unpacked_size = DEFAULT_UNPACKED_SIZE;
};

// Everything that a full boot can use.
boot_setup full_setup();

struct boot_result {
    bool handed_over = false;
    EFI_STATUS status = EFI_SUCCESS;
    std::string console;
};

// The "model" property of a tree; empty when it has none.
std::string tree_model(const void* tree);

constexpr char FIRMWARE_TREE_MODEL[] = "halvo,firmware-tree";
constexpr char FILE_TREE_MODEL[] = "halvo,file-tree";
constexpr uint32_t INITRD_BYTES = 10000;

class BootTest : public ::testing::Test {
protected:
    void TearDown() override;
    // A fresh firmware set up as `setup` says, and every global of the stub
    // back at its image-load value.
    void start(const boot_setup& setup);
    boot_result run();

    // Live allocations of the fake as a readable list.
    std::string live() const { return firmware->describe_live_allocations(); }

    std::unique_ptr<fake_firmware> firmware;
    EFI_HANDLE image_handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
    std::vector<CHAR16> options;
    std::vector<uint8_t> firmware_tree;
    std::vector<uint8_t> file_tree;
    std::vector<uint8_t> properties_table;
    std::vector<uint8_t> rt_properties_table;
    std::unique_ptr<fake_file_system> file_system;
    std::unique_ptr<fake_graphics_device> graphics;
    std::unique_ptr<fake_load_file2> initrd_provider;
    std::unique_ptr<fake_rng> rng;
    std::unique_ptr<fake_tcg2> tcg2;
    packed_log tpm_log;
};

#endif
