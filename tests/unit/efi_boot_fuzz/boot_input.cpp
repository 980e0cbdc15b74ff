// The table-driven reader of the fuzzer's input (see boot_input.h).
#include "boot_input.h"

#include <algorithm>

namespace {

constexpr uint64_t PAGE = 4096;
constexpr uint64_t WINDOW_PAGES = FAKE_MEMORY_SIZE / PAGE;
constexpr uint64_t FOUR_GIB = 0x100000000ULL;
constexpr uint32_t MAX_INITRD_BYTES = 1u << 20;
constexpr size_t MAX_GRAPHICS_MODES = 8;

// The statuses a fault or a provider can answer with, by index (taken
// modulo the count).
constexpr EFI_STATUS STATUSES[] = {
    EFI_SUCCESS,          EFI_DEVICE_ERROR,   EFI_INVALID_PARAMETER, EFI_OUT_OF_RESOURCES,
    EFI_NOT_FOUND,        EFI_BUFFER_TOO_SMALL, EFI_UNSUPPORTED,     EFI_ACCESS_DENIED,
    EFI_LOAD_ERROR,       EFI_SECURITY_VIOLATION, EFI_NOT_READY,     EFI_ABORTED,
};
constexpr unsigned STATUS_COUNT = sizeof STATUSES / sizeof STATUSES[0];

EFI_STATUS status_at(uint8_t index) {
    return STATUSES[index % STATUS_COUNT];
}

// A failing status (a fault that answers success would be a firmware that
// claims work it did not do).
EFI_STATUS error_at(uint8_t index) {
    return STATUSES[1 + index % (STATUS_COUNT - 1)];
}

// Fields of one payload, little-endian; a field past the end keeps the
// default it is given.
struct payload_reader {
    const uint8_t* at;
    size_t left;

    bool has(size_t bytes) const { return left >= bytes; }
    uint64_t number(size_t bytes, uint64_t fallback) {
        if (!has(bytes)) {
            left = 0;
            return fallback;
        }
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i) {
            value |= static_cast<uint64_t>(at[i]) << (8 * i);
        }
        at += bytes;
        left -= bytes;
        return value;
    }
    uint8_t u8(uint8_t fallback = 0) { return static_cast<uint8_t>(number(1, fallback)); }
    uint16_t u16(uint16_t fallback = 0) { return static_cast<uint16_t>(number(2, fallback)); }
    uint32_t u32(uint32_t fallback = 0) { return static_cast<uint32_t>(number(4, fallback)); }
    uint64_t u64(uint64_t fallback = 0) { return number(8, fallback); }
    std::vector<uint8_t> bytes(size_t count) {
        count = std::min(count, left);
        std::vector<uint8_t> out(at, at + count);
        at += count;
        left -= count;
        return out;
    }
    std::vector<uint8_t> rest() { return bytes(left); }
};

fake_service service_at(uint8_t index, bool with_any) {
    const unsigned count = static_cast<unsigned>(fake_service::any) + (with_any ? 1 : 0);
    return static_cast<fake_service>(index % count);
}

// 'O': load options as 8-bit text, each byte one UTF-16 unit.
void read_text_options(payload_reader& in, boot_input& input) {
    for (uint8_t byte : in.rest()) {
        input.options.push_back(byte);
        input.options.push_back(0);
    }
    input.has_options = true;
}

// 'U': load options as raw bytes (UTF-16LE, any count).
void read_raw_options(payload_reader& in, boot_input& input) {
    const std::vector<uint8_t> bytes = in.rest();
    input.options.insert(input.options.end(), bytes.begin(), bytes.end());
    input.has_options = true;
}

// 'T': the firmware's device-tree table, its bytes.
void read_firmware_tree(payload_reader& in, boot_input& input) {
    input.has_firmware_tree = true;
    input.firmware_tree = in.rest();
}

// 'F': a file on the image's device: name length u8, the name (8-bit),
// flags u8 (bit 0: GetInfo reports reported_size), reported_size u64,
// read_chunk u16 (bytes per Read; 0: all), then the file's bytes.
void read_file(payload_reader& in, boot_input& input) {
    file_input file;
    const uint8_t name_length = in.u8();
    for (uint8_t byte : in.bytes(name_length)) {
        file.name.push_back(static_cast<char16_t>(byte));
    }
    const uint8_t flags = in.u8();
    file.has_reported_size = (flags & 1) != 0;
    file.reported_size = in.u64();
    file.read_chunk = in.u16();
    file.bytes = in.rest();
    input.files.push_back(file);
}

// 'I': an initial RAM disk provider: byte count u32 (patterned bytes, at
// most 1 MiB), flags u8 (bit 0: announced_size, bit 1: loaded_size
// replace the byte count in the answers), announced_size u32, loaded_size
// u32, size-query status u8 (0: EFI_BUFFER_TOO_SMALL, else a status
// index), load status u8 (a status index).
void read_initrd(payload_reader& in, boot_input& input) {
    initrd_input& initrd = input.initrd;
    initrd.present = true;
    const uint32_t count = std::min(in.u32(10000), MAX_INITRD_BYTES);
    initrd.bytes.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        initrd.bytes[i] = static_cast<uint8_t>(i % 251 + 7);
    }
    const uint8_t flags = in.u8();
    initrd.has_announced_size = (flags & 1) != 0;
    initrd.has_loaded_size = (flags & 2) != 0;
    initrd.announced_size = in.u32();
    initrd.loaded_size = in.u32();
    const uint8_t size_status = in.u8();
    initrd.size_status = size_status == 0 ? EFI_BUFFER_TOO_SMALL : status_at(size_status);
    initrd.load_status = status_at(in.u8());
}

// 'M': a memory-map region; the first one replaces the default map.
// type u8 (mod 16), flags u8 (bit 0: EFI_MEMORY_RUNTIME, bit 1: above
// 4 GiB), start page u32, pages u32. Memory that the stub may be given
// (conventional memory below 4 GiB) is kept inside the fake's window,
// where it can be written; other regions lie where they say.
void read_region(payload_reader& in, boot_input& input) {
    region_input region;
    region.type = in.u8(EfiConventionalMemory) % 16;
    const uint8_t flags = in.u8();
    uint64_t start_page = in.u32();
    uint64_t pages = in.u32(1);
    region.attribute = EFI_MEMORY_WB | ((flags & 1) != 0 ? EFI_MEMORY_RUNTIME : 0);
    if ((flags & 2) != 0) {
        region.start = FOUR_GIB + start_page * PAGE;
    } else if (region.type == EfiConventionalMemory) {
        start_page %= WINDOW_PAGES;
        pages = std::min(pages, WINDOW_PAGES - start_page);
        region.start = FAKE_MEMORY_BASE + start_page * PAGE;
    } else {
        region.start = start_page * PAGE;
    }
    region.pages = pages;
    input.custom_map = true;
    input.regions.push_back(region);
}

// 'D': the firmware's descriptor size, 40 + (u16 mod 216).
void read_descriptor_size(payload_reader& in, boot_input& input) {
    input.descriptor_size = 40 + in.u16() % 216;
}

// 'E': a map change: service u8, nth u16 (from 1), descriptors to add u8
// (mod 8).
void read_map_event(payload_reader& in, boot_input& input) {
    map_event_input event;
    event.service = service_at(in.u8(), false);
    event.nth = std::max<unsigned>(in.u16(1), 1);
    event.grow = in.u8() % 8;
    input.map_events.push_back(event);
}

// 'X': an injected fault: service u8 (the last index is any service), nth
// u16 (from 1), status u8 (an index among the failing statuses, 0 being
// EFI_DEVICE_ERROR), times u8 (0: once).
void read_fault(payload_reader& in, boot_input& input) {
    fault_input fault;
    fault.service = service_at(in.u8(), true);
    fault.nth = std::max<unsigned>(in.u16(1), 1);
    fault.status = error_at(in.u8());
    fault.times = std::max<unsigned>(in.u8(1), 1);
    input.faults.push_back(fault);
}

// 'C': processor registers: CPSR, SCTLR, HSCTLR, ID_MMFR0 (u32 each).
void read_processor(payload_reader& in, boot_input& input) {
    input.cpsr = in.u32(input.cpsr);
    input.sctlr = in.u32(input.sctlr);
    input.hsctlr = in.u32(input.hsctlr);
    input.id_mmfr0 = in.u32(input.id_mmfr0);
}

// 'S': Secure Boot variables: u8 mod 4 (none, disabled, enabled, unreadable).
void read_secure_boot(payload_reader& in, boot_input& input) {
    input.secure_boot = static_cast<secure_boot_setting>(in.u8() % 4);
}

// 'G': a graphics device: current mode u8, then modes of width u16,
// height u16, pixel format u8 (mod 5), at most 8.
void read_graphics(payload_reader& in, boot_input& input) {
    input.graphics_current = in.u8();
    input.graphics_modes.clear();
    while (in.has(5) && input.graphics_modes.size() < MAX_GRAPHICS_MODES) {
        graphics_mode_input mode;
        mode.width = in.u16();
        mode.height = in.u16();
        mode.format = in.u8() % 5;
        input.graphics_modes.push_back(mode);
    }
    if (input.graphics_modes.empty()) {
        input.graphics_modes.push_back({1024, 768, 1});
    }
    input.graphics_current %= static_cast<uint32_t>(input.graphics_modes.size());
}

// 'R': an RNG protocol: the status of each call, as status indexes.
void read_rng(payload_reader& in, boot_input& input) {
    input.rng = true;
    for (uint8_t index : in.rest()) {
        input.rng_answers.push_back(status_at(index));
    }
}

// 'P': a TPM with a TCG 1.2 event log.
void read_tpm_log(payload_reader&, boot_input& input) {
    input.tpm_log = true;
}

// 'A': properties tables: flags u8 (bit 0: EFI_PROPERTIES_TABLE, bit 1:
// EFI_RT_PROPERTIES_TABLE), MemoryProtectionAttribute u64,
// RuntimeServicesSupported u32.
void read_properties(payload_reader& in, boot_input& input) {
    const uint8_t flags = in.u8();
    const uint64_t memory_protection_attribute = in.u64();
    const uint32_t runtime_services_supported = in.u32();
    if ((flags & 1) != 0) {
        input.memory_protection_attribute = memory_protection_attribute;
    }
    if ((flags & 2) != 0) {
        input.runtime_services_supported = runtime_services_supported;
    }
}

// 'K': the kernel's unpacked size, u32.
void read_unpacked_size(payload_reader& in, boot_input& input) {
    input.unpacked_size = in.u32(input.unpacked_size);
}

struct record_kind {
    char tag;
    void (*read)(payload_reader&, boot_input&);
};

const record_kind RECORD_KINDS[] = {
    {'O', read_text_options}, {'U', read_raw_options},     {'T', read_firmware_tree},
    {'F', read_file},         {'I', read_initrd},          {'M', read_region},
    {'D', read_descriptor_size}, {'E', read_map_event},    {'X', read_fault},
    {'C', read_processor},    {'S', read_secure_boot},     {'G', read_graphics},
    {'R', read_rng},          {'P', read_tpm_log},         {'A', read_properties},
    {'K', read_unpacked_size},
};

}  // namespace

std::vector<input_record> split_input(const uint8_t* data, size_t size) {
    std::vector<input_record> records;
    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t tag = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length == 0xff) {
            if (at + 2 > size) {
                break;
            }
            length = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
            at += 2;
        }
        length = std::min(length, size - at);
        records.push_back({tag, at, length});
        at += length;
    }
    return records;
}

void append_record(uint8_t tag, const uint8_t* payload, size_t length,
                   std::vector<uint8_t>* input) {
    length = std::min<size_t>(length, 0xffff);
    input->push_back(tag);
    if (length < 0xff) {
        input->push_back(static_cast<uint8_t>(length));
    } else {
        input->push_back(0xff);
        input->push_back(static_cast<uint8_t>(length));
        input->push_back(static_cast<uint8_t>(length >> 8));
    }
    input->insert(input->end(), payload, payload + length);
}

size_t tree_bytes_offset(uint8_t tag, const uint8_t* payload, size_t length) {
    if (tag == 'T') {
        return 0;
    }
    if (tag != 'F' || length == 0) {
        return NO_TREE_BYTES;
    }
    // The head of read_file: name length, name, flags, reported size,
    // read chunk.
    const size_t head = 1 + payload[0] + 1 + 8 + 2;
    return head <= length ? head : NO_TREE_BYTES;
}

void decode_boot_input(const uint8_t* data, size_t size, boot_input* input) {
    *input = boot_input{};
    for (const input_record& record : split_input(data, size)) {
        payload_reader payload{data + record.payload_at, record.length};
        for (const record_kind& kind : RECORD_KINDS) {
            if (kind.tag == static_cast<char>(record.tag)) {
                kind.read(payload, *input);
                break;
            }
        }
    }
}
