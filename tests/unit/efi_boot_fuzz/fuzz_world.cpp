// Building the firmware of one fuzzer run (see fuzz_world.h).
#include "fuzz_world.h"

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot_firmware_settings.h"
#include "command_line.h"
#include "fake_processor_registers.h"
#include "handover_recorder.h"
#include "initrd_loader.h"
#include "stub_globals.h"
#include "uefi/device_tree_table.h"
#include "uefi/file_protocols.h"
#include "uefi/graphics_output.h"
#include "uefi/load_file2.h"
#include "uefi/runtime_services.h"

namespace {

constexpr uint64_t PAGE = 4096;
constexpr uint32_t TREE_HEADER_BYTES = 40;
constexpr uint32_t FDT_MAGIC_WORD = 0xd00dfeed;
// A firmware's tree lies in memory of the size its header states; the
// fuzzer gives it at most this much.
constexpr uint32_t MAX_FIRMWARE_TREE_BYTES = 3u << 20;
// Where map growth puts its descriptors: above the window, never free.
constexpr uint64_t GROWTH_BASE = 0x60000000;

// The wrapped services are plain function pointers with no context argument, so they find the
// world to record into through this pointer. build_fuzz_world sets it and the world's destructor
// clears it.
fuzz_world* current = nullptr;

// The services of the fake that the world wraps, as the fake set them.
EFI_ALLOCATE_PAGES fake_allocate_pages = nullptr;
EFI_GET_MEMORY_MAP fake_get_memory_map = nullptr;
EFI_EXIT_BOOT_SERVICES fake_exit_boot_services = nullptr;
EFI_INSTALL_CONFIGURATION_TABLE fake_install_table = nullptr;
EFI_SET_VIRTUAL_ADDRESS_MAP fake_set_virtual_map = nullptr;
EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_OPEN_VOLUME fake_open_volume = nullptr;
EFI_FILE_OPEN fake_open = nullptr;
EFI_FILE_READ fake_read = nullptr;

// ---- poison in the window --------------------------------------------------
// The window is reused by every run; what one run poisoned is cleared at
// the start of the next.
struct byte_range {
    uintptr_t start;
    uintptr_t end;
};
std::vector<byte_range> poisoned;

// Whether the whole range lies in the fake's window. The size is compared first, so that the last
// subtraction cannot go below zero, and start + bytes is never formed, as it could wrap. A range
// of the full window size passes only at FAKE_MEMORY_BASE.
bool in_window(uintptr_t start, uint64_t bytes) {
    return start >= FAKE_MEMORY_BASE && bytes <= FAKE_MEMORY_SIZE &&
           start - FAKE_MEMORY_BASE <= FAKE_MEMORY_SIZE - bytes;
}

// A range that lies even partly outside the window is left alone as a whole, and so is an empty
// one, so callers may pass addresses and sizes unchecked.
void unpoison(uintptr_t start, uint64_t bytes) {
    if (bytes != 0 && in_window(start, bytes)) {
        ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(start), static_cast<size_t>(bytes));
    }
}

// Rounds up to the next page boundary. A read that ends at offset 0x234 of a page poisons the
// 0xdcc bytes behind it; one that ends exactly on a boundary gives end == start and poisons
// nothing, so the following page stays readable.
void poison_to_page_end(uintptr_t start) {
    const uintptr_t end = (start + PAGE - 1) & ~static_cast<uintptr_t>(PAGE - 1);
    if (end > start && in_window(start, end - start)) {
        ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(start), end - start);
        poisoned.push_back({start, end});
    }
}

void clear_poison() {
    for (const byte_range& range : poisoned) {
        unpoison(range.start, range.end - range.start);
    }
    poisoned.clear();
}

// ---- wrapped services ------------------------------------------------------

EFI_STATUS allocate_pages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type, UINTN pages,
                          EFI_PHYSICAL_ADDRESS* memory) {
    // Pages freed and handed out again within one run may still carry poison from an earlier file
    // read, so a successful allocation makes them usable again. The address is looked at only
    // after success, when the service has filled it in.
    const EFI_STATUS status = fake_allocate_pages(type, memory_type, pages, memory);
    if (status == EFI_SUCCESS) {
        unpoison(static_cast<uintptr_t>(*memory), static_cast<uint64_t>(pages) * PAGE);
    }
    return status;
}

EFI_STATUS get_memory_map(UINTN* map_size, EFI_MEMORY_DESCRIPTOR* map, UINTN* map_key,
                          UINTN* descriptor_size, UINT32* descriptor_version) {
    const EFI_STATUS status =
        fake_get_memory_map(map_size, map, map_key, descriptor_size, descriptor_version);
    // A call that only asks for the needed size ends in EFI_BUFFER_TOO_SMALL and leaves no entry.
    // The addresses stay in call order, and a buffer used twice is listed twice.
    if (status == EFI_SUCCESS) {
        current->map_buffers.push_back(reinterpret_cast<uintptr_t>(map));
    }
    return status;
}

EFI_STATUS exit_boot_services(EFI_HANDLE image_handle, UINTN map_key) {
    const EFI_STATUS status = fake_exit_boot_services(image_handle, map_key);
    if (status == EFI_SUCCESS) {
        // This is a copy, so later changes to the fake's map do not reach it. A refused exit, for
        // example one with a stale key, leaves it as it was.
        current->map_at_exit = current->firmware->memory_map();
    }
    return status;
}

EFI_STATUS install_table(const EFI_GUID* guid, void* table) {
    const EFI_STATUS status = fake_install_table(guid, table);
    // An injected EFI_NOT_FOUND for a removal says that no such table is
    // installed; a firmware that answers so has none afterwards, so the
    // world makes that true.
    if (status == EFI_NOT_FOUND && table == nullptr && guid != nullptr) {
        // Only the firmware's state is brought into line here. The caller still gets
        // EFI_NOT_FOUND, and the record below holds that status too.
        current->firmware->install_table(*guid, nullptr);
    }
    // Failed calls are recorded as well, so a reader of the list has to look at the status. A call
    // with a null GUID is kept with an all-zero one.
    install_record record{};
    if (guid != nullptr) {
        record.guid = *guid;
    }
    record.table = table;
    record.status = status;
    current->installs.push_back(record);
    return status;
}

EFI_STATUS set_virtual_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                           EFI_MEMORY_DESCRIPTOR* map) {
    // Noted before the call is forwarded, so the flag says that the stub made the call, not that
    // it succeeded.
    current->virtual_map_set = true;
    current->virtual_map_buffer = reinterpret_cast<uintptr_t>(map);
    return fake_set_virtual_map(map_size, descriptor_size, version, map);
}

EFI_STATUS read_file(EFI_FILE_PROTOCOL* self, UINTN* size, void* buffer) {
    const uintptr_t destination = reinterpret_cast<uintptr_t>(buffer);
    // The service overwrites *size with the number of bytes delivered, so the requested size has
    // to be saved before the call.
    const UINTN asked = size != nullptr ? *size : 0;
    // A file read in pieces continues in the page whose rest the previous piece poisoned. If the
    // first piece ends at offset 0x200, the second is written from there on, so the target must be
    // opened up before the fake copies into it.
    unpoison(destination, asked);
    const EFI_STATUS status = fake_read(self, size, buffer);
    // Only a success that reports no more than was asked counts as delivered. A read at the end of
    // the file is recorded with 0 bytes, and the poison then starts at the destination itself.
    if (status == EFI_SUCCESS && size != nullptr && *size <= asked) {
        current->reads.push_back({destination, *size});
        poison_to_page_end(destination + *size);
    }
    return status;
}

EFI_STATUS open_file(EFI_FILE_PROTOCOL* self, EFI_FILE_PROTOCOL** opened, CHAR16* name,
                     UINT64 mode, UINT64 attributes) {
    // Each file carries its own function pointers, so the wrappers are put into every file as it
    // is opened; otherwise reads through it would go unrecorded. Failed opens leave *opened
    // untouched here.
    const EFI_STATUS status = fake_open(self, opened, name, mode, attributes);
    if (status == EFI_SUCCESS && opened != nullptr && *opened != nullptr) {
        (*opened)->Open = open_file;
        (*opened)->Read = read_file;
    }
    return status;
}

EFI_STATUS open_volume(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* self, EFI_FILE_PROTOCOL** root) {
    const EFI_STATUS status = fake_open_volume(self, root);
    if (status == EFI_SUCCESS && root != nullptr && *root != nullptr) {
        // open_file and read_file forward to these for every file of the volume, with self telling
        // which one is meant. They must be saved before the two assignments below replace them.
        fake_open = (*root)->Open;
        fake_read = (*root)->Read;
        (*root)->Open = open_file;
        (*root)->Read = read_file;
    }
    return status;
}

// Must run once per fake firmware: a second pass would save the wrappers as the fake's own
// services, and each would then call itself without end.
void wrap_services(fake_firmware& firmware) {
    EFI_BOOT_SERVICES* boot = firmware.system_table()->BootServices;
    fake_allocate_pages = boot->AllocatePages;
    fake_get_memory_map = boot->GetMemoryMap;
    fake_install_table = boot->InstallConfigurationTable;
    fake_exit_boot_services = boot->ExitBootServices;
    boot->AllocatePages = allocate_pages;
    boot->GetMemoryMap = get_memory_map;
    boot->ExitBootServices = exit_boot_services;
    boot->InstallConfigurationTable = install_table;
    EFI_RUNTIME_SERVICES* runtime = firmware.system_table()->RuntimeServices;
    fake_set_virtual_map = runtime->SetVirtualAddressMap;
    runtime->SetVirtualAddressMap = set_virtual_map;
}

// ---- the parts of the world ------------------------------------------------

uint32_t read_be32(const uint8_t* bytes) {
    // The casts matter: a uint8_t is promoted to int, and shifting a byte of 0x80 or more left by
    // 24 would reach the sign bit. The bytes d0 0d fe ed give 0xd00dfeed. The caller makes sure
    // that four bytes are there.
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

void write_be32(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
}

// The firmware's tree in a buffer of the size its header states (at least
// a header, at most MAX_FIRMWARE_TREE_BYTES, which the header is then made
// to state): the stub may read all of it and nothing beyond.
void place_firmware_tree(const std::vector<uint8_t>& bytes, fuzz_world& world) {
    size_t size = std::max<size_t>(bytes.size(), TREE_HEADER_BYTES);
    uint32_t stated = 0;
    // Eight bytes cover the magic and the total size behind it at offset 4. Without them, or with
    // another magic, no size is believed and the buffer follows the input's length.
    const bool has_magic = bytes.size() >= 8 && read_be32(bytes.data()) == FDT_MAGIC_WORD;
    if (has_magic) {
        stated = std::min(read_be32(bytes.data() + 4), MAX_FIRMWARE_TREE_BYTES);
        // Example: a header that states 100 with 60 bytes of input gives a buffer of 100, the last
        // 40 zero. One that states 16 gets a buffer of 40 but still says 16.
        size = std::max<size_t>(stated, TREE_HEADER_BYTES);
    }
    world.firmware_tree.reset(new uint8_t[size]());
    world.firmware_tree_size = size;
    if (!bytes.empty()) {
        std::memcpy(world.firmware_tree.get(), bytes.data(), std::min(size, bytes.size()));
    }
    if (has_magic) {
        write_be32(world.firmware_tree.get() + 4, stated);
    }
    world.firmware->install_table(EFI_DTB_TABLE_GUID, world.firmware_tree.get());
}

// Without files no volume exists at all and the loaded image's DeviceHandle stays null, which is a
// case of its own for the stub.
void place_files(const boot_input& input, fuzz_world& world) {
    if (input.files.empty()) {
        return;
    }
    world.file_system = std::make_unique<fake_file_system>();
    for (const file_input& file : input.files) {
        world.file_system->add_file(file.name, file.bytes);
        // Looked up by name, so inputs that repeat a name share one entry, and its reported size
        // comes from the last of them. That size is independent of the bytes stored, which lets a
        // file claim more or less than it has.
        fake_file& added = world.file_system->files[file.name];
        added.has_reported_size = file.has_reported_size;
        added.reported_size = file.reported_size;
        // The fake reads with memcpy from bytes.data(), which must not be
        // null even for an empty file.
        added.bytes.reserve(1);
    }
    // One read size for the whole volume: the first file's that sets one.
    for (const file_input& file : input.files) {
        if (file.read_chunk != 0) {
            world.file_system->read_chunk = file.read_chunk;
            break;
        }
    }
    fake_open_volume = world.file_system->protocol.OpenVolume;
    world.file_system->protocol.OpenVolume = open_volume;
    EFI_HANDLE device = world.firmware->add_handle();
    world.firmware->add_protocol(device, EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID,
                                 &world.file_system->protocol);
    // Ties the image to the volume: the device the image was loaded from is the handle that
    // carries the file system protocol.
    world.loaded_image.DeviceHandle = device;
}

void place_initrd_provider(const initrd_input& initrd, fuzz_world& world) {
    if (!initrd.present) {
        return;
    }
    auto provider = std::make_unique<fake_load_file2>();
    provider->bytes = initrd.bytes;
    // As for the files: bytes.data() must not be null.
    provider->bytes.reserve(1);
    provider->size_status = initrd.size_status;
    provider->has_announced_size = initrd.has_announced_size;
    provider->announced_size = initrd.announced_size;
    provider->load_status = initrd.load_status;
    provider->has_loaded_size = initrd.has_loaded_size;
    provider->loaded_size = initrd.loaded_size;
    EFI_HANDLE handle = world.firmware->add_handle();
    world.firmware->add_protocol(handle, EFI_LOAD_FILE2_PROTOCOL_GUID, &provider->protocol);
    world.firmware->set_device_path(handle, &initrd_media_path.vendor.Header);
    // The firmware already holds the address of the provider's protocol. Moving the unique_ptr
    // changes the owner but not the object's address, so that pointer stays good as long as the
    // world keeps the provider.
    world.initrd_provider = std::move(provider);
}

void place_graphics(const boot_input& input, fuzz_world& world) {
    if (input.graphics_modes.empty()) {
        return;
    }
    std::vector<fake_mode> modes;
    for (const graphics_mode_input& mode : input.graphics_modes) {
        fake_mode made = rgb_mode(mode.width, mode.height);
        // A bit-mask mode needs its masks, here red in bits 16 to 23, green in 8 to 15 and blue in
        // 0 to 7. For other formats, known or not, just the format field of an RGB mode is
        // replaced.
        if (mode.format == PixelBitMask) {
            made = mask_mode(mode.width, mode.height, 0x00ff0000, 0x0000ff00, 0x000000ff);
        } else {
            made.format = mode.format;
        }
        modes.push_back(made);
    }
    world.graphics = make_graphics_device(modes, input.graphics_current);
    world.firmware->add_protocol(world.firmware->add_handle(), EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID,
                                 &world.graphics->protocol);
}

void place_variables_and_tables(const boot_input& input, fuzz_world& world) {
    fake_firmware& firmware = *world.firmware;
    set_secure_boot_variables(firmware, input.secure_boot);
    install_properties_tables(firmware, input.memory_protection_attribute,
                              input.runtime_services_supported, &world.properties_table,
                              &world.rt_properties_table);
    if (input.rng) {
        world.rng = std::make_unique<fake_rng>();
        world.rng->answers = input.rng_answers;
        world.rng->install(firmware);
    }
    if (input.tpm_log) {
        world.tcg2 = std::make_unique<fake_tcg2>();
        give_tpm_log(*world.tcg2, &world.tpm_log);
        world.tcg2->install(firmware);
    }
}

void place_memory_map(const boot_input& input, fake_firmware& firmware) {
    // A custom map replaces the fake's default regions completely, and the input's types, starts
    // and sizes are passed on without checks. Otherwise the default regions stay and one more is
    // added.
    if (input.custom_map) {
        firmware.clear_memory_map();
        for (const region_input& region : input.regions) {
            firmware.add_region(static_cast<EFI_MEMORY_TYPE>(region.type), region.start,
                                region.pages, region.attribute);
        }
    } else {
        // A runtime region outside the window, so that the exit installs a
        // virtual map.
        firmware.add_region(EfiRuntimeServicesCode, 0x40000000, 16,
                            EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
    }
    firmware.set_descriptor_size(input.descriptor_size);
}

// Map changes at chosen calls: the hook runs as a call starts, so the
// call itself already sees the new map and key.
void place_map_events(const boot_input& input, fake_firmware& firmware) {
    if (input.map_events.empty()) {
        return;
    }
    // Held through shared_ptr so that every copy of the hook counts on the same numbers. Indexing
    // by service relies on fake_service::any having a higher value than each real service.
    auto counts = std::make_shared<std::vector<unsigned>>(
        static_cast<size_t>(fake_service::any), 0u);
    auto added = std::make_shared<uint64_t>(0);
    // Copied because the hook outlives this call, while the input belongs to the caller.
    const std::vector<map_event_input> events = input.map_events;
    firmware.on_call([&firmware, counts, added, events](fake_service service) {
        // Calls are counted from 1, so an event with nth 0 never fires. Several events may name
        // the same call, and then all of them apply.
        const unsigned nth = ++(*counts)[static_cast<size_t>(service)];
        for (const map_event_input& event : events) {
            if (event.service != service || event.nth != nth) {
                continue;
            }
            for (unsigned i = 0; i < event.grow; ++i) {
                // Each added region covers 16 pages, or 0x10000 bytes: the first lies at
                // 0x60000000, the next at 0x60010000. The counter runs on across events, so
                // regions never overlap each other.
                firmware.add_region(EfiBootServicesData, GROWTH_BASE + (*added)++ * 16 * PAGE, 16);
            }
            // Changes the key even when grow is 0, which makes a key the stub already holds stale
            // without altering the map.
            firmware.change_map_key();
        }
    });
}

// The command line as the stub makes it from these load options, on a
// firmware of its own, so that the run itself is not changed by it.
std::string expected_command_line(const EFI_LOADED_IMAGE_PROTOCOL& image) {
    fake_firmware scratch;
    firmware_root_table = scratch.system_table();
    int32_t size = 0;
    const char* text = load_options_to_command_line(&image, &size);
    // The text is copied while the scratch firmware still exists, and a failed conversion counts
    // as an empty line. The reset after it keeps firmware_root_table from pointing at a firmware
    // that is gone.
    std::string line = text != nullptr ? text : "";
    reset_stub_globals();
    return line;
}

}  // namespace

fuzz_world::~fuzz_world() {
    // The firmware holds pointers to protocols and tables that other members own. Declared before
    // them, it would by default be destroyed after them, so it is dropped first by hand.
    firmware.reset();
    reset_stub_globals();
    current = nullptr;
}

void build_fuzz_world(const boot_input& input, fuzz_world* world) {
    if (current != nullptr) {
        std::fprintf(stderr, "fuzz_world: only one world may exist at a time\n");
        std::abort();
    }
    reset_stub_globals();
    clear_poison();
    current = world;
    world->input = input;

    std::memset(&world->loaded_image, 0, sizeof world->loaded_image);
    if (input.has_options) {
        // At least one byte is allocated, so empty options give a non-null pointer with size 0,
        // distinct from no options at all, where both fields stay zero.
        world->options.reset(new uint8_t[std::max<size_t>(input.options.size(), 1)]);
        if (!input.options.empty()) {
            std::memcpy(world->options.get(), input.options.data(), input.options.size());
        }
        world->loaded_image.LoadOptions = world->options.get();
        world->loaded_image.LoadOptionsSize = static_cast<UINT32>(input.options.size());
    }
    // Runs before the world's firmware is made, so the two fakes never exist together and nothing
    // is recorded. It also resets the stub's globals at its end, so the run's own settings have to
    // follow it.
    world->command_line = expected_command_line(world->loaded_image);

    fake_registers.cpsr = input.cpsr;
    fake_registers.sctlr = input.sctlr;
    fake_registers.hsctlr = input.hsctlr;
    fake_registers.id_mmfr0 = input.id_mmfr0;
    set_unpacked_size(input.unpacked_size);

    world->firmware = std::make_unique<fake_firmware>();
    fake_firmware& firmware = *world->firmware;
    wrap_services(firmware);
    place_memory_map(input, firmware);

    world->image_handle = firmware.add_handle();
    firmware.add_protocol(world->image_handle, EFI_LOADED_IMAGE_PROTOCOL_GUID,
                          &world->loaded_image);
    place_files(input, *world);
    if (input.has_firmware_tree) {
        place_firmware_tree(input.firmware_tree, *world);
    }
    place_graphics(input, *world);
    place_initrd_provider(input.initrd, *world);
    place_variables_and_tables(input, *world);
    // Faults are registered only once everything is in place, so none of them can hit the building
    // of the world.
    for (const fault_input& fault : input.faults) {
        firmware.fail_call(fault.service, fault.nth, fault.status, fault.times);
    }
    // The hook comes last for the same reason: its call counts start at zero here, and calls made
    // while building are not among them.
    place_map_events(input, firmware);
}
