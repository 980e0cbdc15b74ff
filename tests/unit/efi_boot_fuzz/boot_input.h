// What one input of the whole-boot fuzzer describes: the firmware, its
// disks and providers, and the faults it injects. decode_boot_input turns
// the input bytes into this record; build_fuzz_world (fuzz_world.h)
// turns the record into a fake firmware.
//
// Input format: a sequence of records, each a tag byte, a length byte
// (0xff: a 16-bit little-endian length follows) and that many payload
// bytes. The tags are listed in RECORD_KINDS (boot_input.cpp), each with
// the fields it reads in order; an unknown tag is skipped. A payload that
// ends early leaves the fields it did not reach at their defaults, so a
// seed is written as a few short records.
#ifndef HALVO_TESTS_EFI_BOOT_FUZZ_BOOT_INPUT_H
#define HALVO_TESTS_EFI_BOOT_FUZZ_BOOT_INPUT_H

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "boot_firmware_settings.h"
#include "fake_firmware.h"
#include "uefi/status_codes.h"

struct region_input {
    uint32_t type;
    uint64_t start;
    uint64_t pages;
    uint64_t attribute;
};

struct file_input {
    std::u16string name;
    std::vector<uint8_t> bytes;
    bool has_reported_size = false;
    uint64_t reported_size = 0;
    uint32_t read_chunk = 0;
};

struct initrd_input {
    bool present = false;
    std::vector<uint8_t> bytes;
    EFI_STATUS size_status = EFI_BUFFER_TOO_SMALL;
    bool has_announced_size = false;
    uint32_t announced_size = 0;
    EFI_STATUS load_status = EFI_SUCCESS;
    bool has_loaded_size = false;
    uint32_t loaded_size = 0;
};

// A change of the firmware at the nth call of a service (counted from 1
// among that service's calls): the map key changes, and the map gains
// `grow` descriptors first when that is not 0.
struct map_event_input {
    fake_service service;
    unsigned nth;
    unsigned grow;
};

struct fault_input {
    fake_service service;
    unsigned nth;
    EFI_STATUS status;
    unsigned times;
};

struct graphics_mode_input {
    uint32_t width;
    uint32_t height;
    uint32_t format;
};

struct boot_input {
    // The load options as the firmware hands them over: UTF-16LE bytes,
    // an odd count included. No option record: null load options.
    std::vector<uint8_t> options;
    bool has_options = false;

    bool has_firmware_tree = false;
    std::vector<uint8_t> firmware_tree;
    std::vector<file_input> files;  // on the image's device; none: no file system

    initrd_input initrd;

    bool custom_map = false;  // regions replace the default map
    std::vector<region_input> regions;
    uint32_t descriptor_size = 48;
    std::vector<map_event_input> map_events;
    std::vector<fault_input> faults;

    uint32_t cpsr = 0x600001d3;
    uint32_t sctlr = 0x00c5187d;
    uint32_t hsctlr = 0x30c50830;
    uint32_t id_mmfr0 = 0x10201105;

    secure_boot_setting secure_boot = secure_boot_setting::no_variables;
    std::vector<graphics_mode_input> graphics_modes;  // none: no device
    uint32_t graphics_current = 0;
    bool rng = false;
    std::vector<EFI_STATUS> rng_answers;
    bool tpm_log = false;
    std::optional<uint64_t> memory_protection_attribute;  // EFI_PROPERTIES_TABLE
    std::optional<uint32_t> runtime_services_supported;   // EFI_RT_PROPERTIES_TABLE
    uint32_t unpacked_size = 0x00e00000;
};

void decode_boot_input(const uint8_t* data, size_t size, boot_input* input);

// One record of an input: its tag and where its payload lies.
struct input_record {
    uint8_t tag;
    size_t payload_at;
    size_t length;
};

// The records of an input as decode_boot_input reads them.
std::vector<input_record> split_input(const uint8_t* data, size_t size);

// Appends one record (a payload of at most 0xffff bytes) to an input.
void append_record(uint8_t tag, const uint8_t* payload, size_t length,
                   std::vector<uint8_t>* input);

// Where in a record's payload the bytes of a device tree begin: all of a
// 'T' payload, a file's bytes behind the head of an 'F' payload. A record
// of another kind, or one too short to hold a file's head, holds none.
constexpr size_t NO_TREE_BYTES = static_cast<size_t>(-1);
size_t tree_bytes_offset(uint8_t tag, const uint8_t* payload, size_t length);

#endif
