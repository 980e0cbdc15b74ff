// The firmware of one fuzzer run, built from a boot_input: the fake
// firmware with the image's loaded-image protocol and, as the input says,
// a device-tree table, a file system, an initial RAM disk provider,
// graphics, RNG and TCG2 protocols, Secure Boot variables, properties
// tables, map changes and injected faults.
//
// Besides what the fake firmware logs itself, the world records what the
// checks need to know about a run: each file Read (where the bytes went),
// each InstallConfigurationTable (GUID, table, status), the buffers of
// successful GetMemoryMap calls, the firmware's map when ExitBootServices
// succeeded (a map event may still change the fake's map afterwards, which
// no kernel is told of) and the map handed to SetVirtualAddressMap.
// It also marks as unreadable (AddressSanitizer poison) the rest of the
// page behind the bytes each Read delivered, so that a read past the
// loaded files shows even though the pages lie in the fake's window.
#ifndef HALVO_TESTS_EFI_BOOT_FUZZ_FUZZ_WORLD_H
#define HALVO_TESTS_EFI_BOOT_FUZZ_FUZZ_WORLD_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "boot_input.h"
#include "event_log_fixtures.h"
#include "fake_file_system.h"
#include "fake_firmware.h"
#include "fake_graphics_device.h"
#include "fake_load_file2.h"
#include "fake_rng.h"
#include "fake_tcg2.h"
#include "uefi/loaded_image.h"

struct read_record {
    uintptr_t destination;
    UINTN bytes;
};

struct install_record {
    EFI_GUID guid;
    void* table;
    EFI_STATUS status;
};

struct fuzz_world {
    boot_input input;
    std::unique_ptr<fake_firmware> firmware;
    EFI_HANDLE image_handle = nullptr;
    EFI_LOADED_IMAGE_PROTOCOL loaded_image{};
    // Buffers of exactly the input's size, so that a read past them shows.
    std::unique_ptr<uint8_t[]> options;
    std::unique_ptr<uint8_t[]> firmware_tree;
    size_t firmware_tree_size = 0;
    std::vector<uint8_t> properties_table;
    std::vector<uint8_t> rt_properties_table;
    std::unique_ptr<fake_file_system> file_system;
    std::unique_ptr<fake_graphics_device> graphics;
    std::unique_ptr<fake_load_file2> initrd_provider;
    std::unique_ptr<fake_rng> rng;
    std::unique_ptr<fake_tcg2> tcg2;
    packed_log tpm_log;

    std::vector<read_record> reads;
    std::vector<install_record> installs;
    std::vector<uintptr_t> map_buffers;
    std::vector<EFI_MEMORY_DESCRIPTOR> map_at_exit;
    bool virtual_map_set = false;
    uintptr_t virtual_map_buffer = 0;

    // The command line that the load options give, converted by the stub
    // itself on a firmware of its own before the run.
    std::string command_line;

    fuzz_world() = default;
    fuzz_world(const fuzz_world&) = delete;
    fuzz_world& operator=(const fuzz_world&) = delete;
    ~fuzz_world();
};

// Sets up `world` for `input`, with every global of the stub back at its
// image-load value. Only one world may exist at a time.
void build_fuzz_world(const boot_input& input, fuzz_world* world);

#endif
