// The checks after each fuzzer run (see boot_checks.h).
#include "boot_checks.h"

#include <libfdt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device_tree_for_kernel.h"
#include "handover_recorder.h"
#include "processor_state_record.h"
#include "tree_checks.h"

namespace {

// UEFI counts pages in units of 4 KiB. release_failed multiplies the page count of a FreePages
// call by this to get bytes.
constexpr uint64_t PAGE = 4096;
// More than the /chosen properties and their names can take.
constexpr uint64_t ROOM_FOR_CHOSEN = 0x10000;

// 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2
constexpr EFI_GUID MEMRESERVE_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};

// The world of the run being checked. check_boot sets it before the first check and clears it
// after the last, so broken can print the console and the allocations without being passed the
// world. broken dereferences it untested, so call broken only while check_boot is running.
const fuzz_world* judged = nullptr;

// Ends the run at the first rule that does not hold: prints the printf-style message, the console
// and the live allocations, then aborts so that the fuzzer records the input as a crash. Because
// it never returns, callers use a pointer straight after testing it for null. The arguments must
// match the format, hence the casts to unsigned long long before %llx.
[[noreturn]] void broken(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::fprintf(stderr, "boot check failed: ");
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "\n--- console ---\n%s--- live allocations ---\n%s",
                 judged->firmware->console_text().c_str(),
                 judged->firmware->describe_live_allocations().c_str());
    std::abort();
}

// Comparing raw memory works because a GUID's fields (4, 2, 2 and 8 bytes) fill its 16 bytes
// without padding.
bool same_guid(const EFI_GUID& left, const EFI_GUID& right) {
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// The range is half-open: a block at 0x1000 of 0x1000 bytes holds 0x1FFF but not 0x2000. The first
// test keeps the unsigned subtraction from wrapping, and subtracting avoids computing an end
// address that could overflow.
bool inside(const fake_allocation& allocation, uint64_t address) {
    return address >= allocation.address && address - allocation.address < allocation.bytes;
}

// Both ranges are half-open, so neighbours that only touch do not overlap. For a block at 0x2000,
// one page from 0x1000 ends at 0x2000 and misses it, while two pages end at 0x3000 and hit it.
bool overlaps(const fake_allocation& allocation, uint64_t start, uint64_t bytes) {
    return start < allocation.address + allocation.bytes && allocation.address < start + bytes;
}

// The bytes that the "dtb=" files delivered; the stub builds the kernel's
// tree from them whenever there are any.
uint64_t loaded_file_bytes(const fuzz_world& world) {
    // The sum runs over all recorded reads, so a file read in several pieces counts in full. Zero
    // means that no read delivered anything; check_sound_tree_built and check_tree_source then
    // turn to the firmware's tree.
    uint64_t loaded = 0;
    for (const read_record& read : world.reads) {
        loaded += read.bytes;
    }
    return loaded;
}

// ---- every run -------------------------------------------------------------

bool allowed_after_exit(fake_service service) {
    // A first ExitBootServices call may shut down part of the firmware even when it fails, so UEFI
    // leaves only the memory services usable for a retry: fetch a new map, then exit again.
    // SetVirtualAddressMap is a runtime service and belongs after the exit. A service not listed
    // here counts as forbidden, including one added to the enum later.
    switch (service) {
    case fake_service::AllocatePages:
    case fake_service::FreePages:
    case fake_service::GetMemoryMap:
    case fake_service::AllocatePool:
    case fake_service::FreePool:
    case fake_service::ExitBootServices:
    case fake_service::SetVirtualAddressMap:
        return true;
    default:
        return false;
    }
}

// Applies two separate rules. The loop starts at the first ExitBootServices call whatever its
// status, and restricts which services may follow. The firmware's own counter then catches calls
// made once boot services were really gone, where even the services that the loop lets through are
// wrong.
void check_calls_after_exit(const fake_firmware& firmware) {
    bool exit_called = false;
    for (const fake_call& call : firmware.calls()) {
        if (exit_called && !allowed_after_exit(call.service)) {
            broken("%s called after the first ExitBootServices", fake_service_name(call.service));
        }
        exit_called = exit_called || call.service == fake_service::ExitBootServices;
    }
    if (firmware.calls_after_exit() != 0) {
        broken("%u boot-service calls after boot services were left", firmware.calls_after_exit());
    }
}

// These tables live in the fuzzer's own memory, so they do not appear among the firmware's
// allocations. Null is ruled out first because an absent firmware tree or an empty vector can
// itself yield a null pointer, and a null table entry would then pass as owned.
bool fuzzer_owned_table(const fuzz_world& world, const void* table) {
    return table != nullptr && (table == world.firmware_tree.get() ||
                                table == world.properties_table.data() ||
                                table == world.rt_properties_table.data());
}

// Catches a table that was freed while its entry stayed installed: whoever reads the configuration
// table later would follow a dangling pointer. Pool and pages are both accepted, and the table may
// start anywhere within its block.
void check_installed_tables(const fuzz_world& world,
                            const std::vector<fake_allocation>& live) {
    const EFI_SYSTEM_TABLE* system = world.firmware->system_table();
    for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
        const EFI_CONFIGURATION_TABLE& entry = system->ConfigurationTable[i];
        if (fuzzer_owned_table(world, entry.VendorTable)) {
            continue;
        }
        bool held = false;
        for (const fake_allocation& allocation : live) {
            held = held || inside(allocation, reinterpret_cast<uintptr_t>(entry.VendorTable));
        }
        if (!held) {
            broken("configuration table %08x-... points at %p, which is not allocated",
                   entry.VendorGuid.Data1, entry.VendorTable);
        }
    }
}

// ---- what may stay allocated -------------------------------------------------

bool is_installed_table(const fuzz_world& world, uint64_t address) {
    // Only an entry that points exactly at the address counts, so a table in the middle of a block
    // does not excuse that block from the leak checks.
    const EFI_SYSTEM_TABLE* system = world.firmware->system_table();
    for (UINTN i = 0; i < system->NumberOfTableEntries; ++i) {
        if (reinterpret_cast<uintptr_t>(system->ConfigurationTable[i].VendorTable) == address) {
            return true;
        }
    }
    return false;
}

// A block that the fuzzer kept the stub from giving back.
bool release_failed(const fuzz_world& world, const fake_allocation& allocation) {
    // Searches the call log for a free that returned an error. Pool is freed by its exact address,
    // so equality is enough; pages can be freed in part, so any overlap counts. A call with
    // args[1] of 2 covers 0x2000 bytes from args[0].
    for (const fake_call& call : world.firmware->calls()) {
        if (call.status == EFI_SUCCESS) {
            continue;
        }
        if (allocation.is_pool && call.service == fake_service::FreePool &&
            call.args[0] == allocation.address) {
            return true;
        }
        if (!allocation.is_pool && call.service == fake_service::FreePages &&
            overlaps(allocation, call.args[0], call.args[1] * PAGE)) {
            return true;
        }
    }
    return false;
}

// The memory-reservation block stays allocated when its table could not
// be installed.
bool uninstalled_memreserve_block(const fuzz_world& world, uint64_t address) {
    // All three must match: the install failed, it was for this GUID, and it was given this very
    // address. A block whose install succeeded is recognised by is_installed_table instead.
    for (const install_record& install : world.installs) {
        if (install.status != EFI_SUCCESS && same_guid(install.guid, MEMRESERVE_GUID) &&
            reinterpret_cast<uintptr_t>(install.table) == address) {
            return true;
        }
    }
    return false;
}

// A match alone does not excuse a block: check_handed_over accepts one such buffer on these
// grounds, and only when no virtual map was set.
bool was_memory_map_buffer(const fuzz_world& world, uint64_t address) {
    for (uintptr_t buffer : world.map_buffers) {
        if (buffer == address) {
            return true;
        }
    }
    return false;
}

// Recognises the block by its contents, since no address is recorded for it here. The terminating
// zero is part of the comparison, so "quiet" needs a block of at least 6 bytes, and the size test
// goes first to keep memcmp from reading past a smaller block.
bool holds_command_line(const fuzz_world& world, const fake_allocation& allocation) {
    const std::string& line = world.command_line;
    return allocation.bytes >= line.size() + 1 &&
           std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(allocation.address)),
                       line.c_str(), line.size() + 1) == 0;
}

// ---- a boot that returned ----------------------------------------------------

// A tree that passed the stub's structural check (no message says that it
// did not) is refused later only when it leaves too little of the kernel's
// tree buffer for /chosen.
void check_sound_tree_built(const fuzz_world& world) {
    // The check applies only when the console shows that building the tree failed and shows
    // neither of the two messages that reject a tree. In any other case there is nothing to judge.
    const std::string console = world.firmware->console_text();
    if (console.find("Unable to construct new device tree.") == std::string::npos ||
        console.find("Device Tree header not valid!") != std::string::npos ||
        console.find("Truncated device tree!") != std::string::npos) {
        return;
    }
    const uint64_t loaded = loaded_file_bytes(world);
    // Picks the tree that the build started from: the loaded files take precedence over the
    // firmware's table, as in check_tree_source. Below the limit, more than ROOM_FOR_CHOSEN bytes
    // of the buffer were left over, so lack of room cannot explain the failure.
    const uint64_t given = loaded != 0 ? loaded : world.firmware_tree_size;
    if (given < NEW_TREE_SIZE - ROOM_FOR_CHOSEN) {
        broken("a tree of %llu bytes that the check let through could not be built on",
               static_cast<unsigned long long>(given));
    }
}

// A boot that returns must report an error, must still have boot services, and must have given its
// memory back. The exceptions are blocks whose release the firmware refused, installed tables, and
// the reservation block whose install failed.
void check_failed_boot(const fuzz_world& world, const boot_outcome& outcome,
                       const std::vector<fake_allocation>& live) {
    // UEFI marks errors with the top bit of the status, so a warning is refused here just like
    // success.
    if ((outcome.status & EFI_ERROR_BIT) == 0) {
        broken("the entry returned status 0x%x, which is no error", outcome.status);
    }
    if (world.firmware->boot_services_exited()) {
        broken("the entry returned after boot services were left");
    }
    check_sound_tree_built(world);
    for (const fake_allocation& allocation : live) {
        if (release_failed(world, allocation)) {
            continue;
        }
        // The table exceptions cover pool only; pages left behind are reported even if a table
        // entry points at them.
        if (allocation.is_pool && (is_installed_table(world, allocation.address) ||
                                   uninstalled_memreserve_block(world, allocation.address))) {
            continue;
        }
        broken("a failed boot left %s at 0x%llx (0x%llx bytes)",
               allocation.is_pool ? "a pool block" : "pages",
               static_cast<unsigned long long>(allocation.address),
               static_cast<unsigned long long>(allocation.bytes));
    }
}

// ---- a boot that reached the hand-over ---------------------------------------

const uint8_t* chosen_property(const void* tree, int chosen, const char* name, int length) {
    // An absent property gives null, which the caller may accept, but a present one of the wrong
    // length ends the run. The null test must come first: when the lookup fails, libfdt stores a
    // negative error code in found instead of a length.
    int found = 0;
    const void* value = fdt_getprop(tree, chosen, name, &found);
    if (value == nullptr) {
        return nullptr;
    }
    if (found != length) {
        broken("/chosen %s is %d bytes long, not %d", name, found, length);
    }
    return static_cast<const uint8_t*>(value);
}

// The result is never null, so callers can pass it straight to be64, be32 or memcmp.
const uint8_t* required_property(const void* tree, int chosen, const char* name, int length) {
    const uint8_t* value = chosen_property(tree, chosen, name, length);
    if (value == nullptr) {
        broken("/chosen has no %s", name);
    }
    return value;
}

// Device tree values are big-endian and only 4-byte aligned, so the number is built byte by byte
// instead of being read through a uint64_t pointer. The bytes 00 00 00 00 40 00 00 00 give
// 0x40000000.
uint64_t be64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// The casts come before the shifts because a uint8_t would otherwise be promoted to signed int,
// which a top byte of 0x80 or more shifted by 24 would overflow.
uint32_t be32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// The address may lie anywhere in the block. The result points into `live`, and check_handed_over
// later compares such pointers for identity, so the lookup and that comparison must use the same,
// unchanged vector.
const fake_allocation* allocation_at(const std::vector<fake_allocation>& live, bool pool,
                                     uint64_t address) {
    for (const fake_allocation& allocation : live) {
        if (allocation.is_pool == pool && inside(allocation, address)) {
            return &allocation;
        }
    }
    return nullptr;
}

// The final memory map as /chosen names it: a live pool block holding the
// firmware's map as it was when the exit succeeded, descriptor by
// descriptor.
const fake_allocation* check_final_map(const fuzz_world& world, const void* tree, int chosen,
                                       const std::vector<fake_allocation>& live) {
    const uint64_t start = be64(required_property(tree, chosen, "halvo,uefi-mmap-start", 8));
    const uint32_t size = be32(required_property(tree, chosen, "halvo,uefi-mmap-size", 4));
    const uint32_t stride = be32(required_property(tree, chosen, "halvo,uefi-mmap-desc-size", 4));
    const uint32_t version = be32(required_property(tree, chosen, "halvo,uefi-mmap-desc-ver", 4));
    const fake_allocation* block = allocation_at(live, true, start);
    // The map must begin at the block's first byte and fit inside the block. The descriptor loop
    // below relies on this before it reads memory through an address taken from the tree.
    if (block == nullptr || block->address != start || size > block->bytes) {
        broken("the final map at 0x%llx (%u bytes) is not a live pool block",
               static_cast<unsigned long long>(start), size);
    }
    if (stride != world.input.descriptor_size || version != EFI_MEMORY_DESCRIPTOR_VERSION) {
        broken("the final map has descriptor size %u version %u", stride, version);
    }
    const std::vector<EFI_MEMORY_DESCRIPTOR>& map = world.map_at_exit;
    // The sizes must be equal, so a map that lacks its last descriptor fails, and so does one with
    // extra bytes behind it.
    if (size != map.size() * stride) {
        broken("the final map holds %u bytes, the firmware's %u descriptors", size,
               static_cast<unsigned>(map.size()));
    }
    for (size_t i = 0; i < map.size(); ++i) {
        EFI_MEMORY_DESCRIPTOR told;
        const auto* map_bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(start));
        // Steps by the firmware's descriptor size, which may be larger than the struct: with a
        // stride of 48, descriptor 2 starts at byte 96. Copying avoids assuming that such an
        // offset is aligned. The fields are then compared by name, which leaves out padding and
        // VirtualStart.
        std::memcpy(&told, map_bytes + i * stride, sizeof told);
        if (told.Type != map[i].Type || told.PhysicalStart != map[i].PhysicalStart ||
            told.NumberOfPages != map[i].NumberOfPages || told.Attribute != map[i].Attribute) {
            broken("descriptor %u of the final map differs from the firmware's",
                   static_cast<unsigned>(i));
        }
    }
    return block;
}

// The initial RAM disk as /chosen names it; returns its pages when the stub
// loaded it (else null).
const fake_allocation* check_initrd(const fuzz_world& world, const void* tree, int chosen,
                                    const std::vector<fake_allocation>& live) {
    const uint8_t* start_value = chosen_property(tree, chosen, "halvo,initrd-start", 8);
    const uint8_t* end_value = chosen_property(tree, chosen, "halvo,initrd-end", 8);
    if (start_value == nullptr || end_value == nullptr || world.initrd_provider == nullptr) {
        return nullptr;
    }
    const uint64_t start = be64(start_value);
    const fake_allocation* pages = allocation_at(live, false, start);
    if (pages == nullptr) {
        // A copied tree's own properties, which the stub leaves alone.
        return nullptr;
    }
    const fake_load_file2& provider = *world.initrd_provider;
    const uint64_t size = be64(end_value) - start;
    // What the provider counts as loaded: its explicit figure if it has one, else the smaller of
    // the bytes it holds and the size it announced. With 100 bytes held, an announced size of 60
    // gives 60, while 4096 or no announcement gives 100.
    const uint64_t reported =
        provider.has_loaded_size
            ? provider.loaded_size
            : std::min<uint64_t>(provider.bytes.size(), provider.has_announced_size
                                                            ? provider.announced_size
                                                            : provider.bytes.size());
    if (size != reported || start + size > pages->address + pages->bytes) {
        broken("/chosen names an initial RAM disk of 0x%llx bytes; the provider loaded 0x%llx",
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(reported));
    }
    // An explicit loaded size may exceed what the provider holds. With 200 claimed and 100 held,
    // only 100 bytes are compared, since memcmp would otherwise read past the provider's vector.
    const size_t compared = static_cast<size_t>(std::min<uint64_t>(size, provider.bytes.size()));
    if (std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(start)),
                    provider.bytes.data(), compared) != 0) {
        broken("the initial RAM disk's pages do not hold the provider's bytes");
    }
    return pages;
}

// Outside /chosen the kernel's tree is the tree it was built from: the
// "dtb=" files as loaded when they delivered bytes, else the firmware's
// table, else a generated one. Only the tree that the stub took is walked:
// the other may be any bytes at all.
void check_tree_source(const fuzz_world& world, const void* tree,
                       const std::vector<fake_allocation>& live) {
    std::vector<std::string> kernel_outline;
    if (!tree_outline(tree, handover.tree_size, &kernel_outline)) {
        broken("the kernel's tree cannot be walked");
    }
    // A generated tree has no source to compare with, so it is accepted before either source is
    // looked at.
    if (is_generated_tree_outline(kernel_outline)) {
        return;
    }
    std::vector<std::string> source;
    const uint64_t loaded = loaded_file_bytes(world);
    if (loaded != 0) {
        // A nonzero total means that there was at least one read, so back() is valid. The last
        // read only serves to find the pages; the comparison starts at their first byte. If those
        // pages are gone or differ, the firmware's tree is not tried as a substitute.
        const fake_allocation* files = allocation_at(live, false, world.reads.back().destination);
        if (files != nullptr &&
            tree_outline(reinterpret_cast<const void*>(static_cast<uintptr_t>(files->address)),
                         static_cast<size_t>(loaded), &source) &&
            source == kernel_outline) {
            return;
        }
    } else if (world.firmware_tree != nullptr &&
               tree_outline(world.firmware_tree.get(), world.firmware_tree_size, &source) &&
               source == kernel_outline) {
        return;
    }
    broken("outside /chosen the kernel's tree is no copy of the tree it was given");
}

bool holds_file_reads(const fuzz_world& world, const fake_allocation& allocation) {
    for (const read_record& read : world.reads) {
        if (inside(allocation, read.destination)) {
            return true;
        }
    }
    return false;
}

// The tree is checked from the outside in: its pages, its size within them, its structure, and
// only then its properties, because each step reads memory that the one before has shown to be
// there. The pointers found on the way then tell the leak loop at the end which blocks the kernel
// knows about.
void check_handed_over(const fuzz_world& world, const std::vector<fake_allocation>& live) {
    if (!world.firmware->boot_services_exited()) {
        broken("the hand-over was reached with boot services still running");
    }
    if (saved_cpu_state == nullptr ||
        !is_installed_table(world, reinterpret_cast<uintptr_t>(saved_cpu_state))) {
        broken("the processor-state record is not installed at the hand-over");
    }

    const void* tree = handover.device_tree;
    const fake_allocation* tree_pages =
        allocation_at(live, false, reinterpret_cast<uintptr_t>(tree));
    if (tree_pages == nullptr) {
        broken("the kernel's tree at %p is not in allocated pages", tree);
    }
    // The tree need not start at the beginning of its pages. With pages from 0x10000 to 0x30000
    // and a tree at 0x12000, the room is 0x1E000 bytes.
    const uint64_t room =
        tree_pages->address + tree_pages->bytes - reinterpret_cast<uintptr_t>(tree);
    if (handover.tree_size > room) {
        broken("the kernel's tree of %u bytes runs past its pages", handover.tree_size);
    }
    const int full = full_tree_check(tree, handover.tree_size);
    if (full != 0) {
        broken("the kernel's tree fails the full check: %s", fdt_strerror(full));
    }
    if (fdt_totalsize(tree) != handover.tree_size) {
        broken("the tree's size %u is not the %u handed over", fdt_totalsize(tree),
               handover.tree_size);
    }
    check_tree_source(world, tree, live);
    const int chosen = fdt_path_offset(tree, "/chosen");
    if (chosen < 0) {
        broken("the kernel's tree has no /chosen");
    }
    const uint64_t system_table =
        be64(required_property(tree, chosen, "halvo,uefi-system-table", 8));
    if (system_table != reinterpret_cast<uintptr_t>(world.firmware->system_table())) {
        broken("/chosen names 0x%llx as the system table",
               static_cast<unsigned long long>(system_table));
    }
    // With an empty command line nothing is demanded of bootargs. Otherwise its length includes
    // the terminating zero, so "quiet" must be stored as 6 bytes.
    if (!world.command_line.empty()) {
        const int length = static_cast<int>(world.command_line.size() + 1);
        const uint8_t* bootargs = required_property(tree, chosen, "bootargs", length);
        if (std::memcmp(bootargs, world.command_line.c_str(), static_cast<size_t>(length)) != 0) {
            broken("/chosen bootargs differ from the command line");
        }
    }
    const fake_allocation* final_map = check_final_map(world, tree, chosen, live);
    const fake_allocation* initrd = check_initrd(world, tree, chosen, live);

    // Each counter lets a single block through on its ground. The increment stands last in its
    // condition, so it counts only blocks that meet the tests before it, and a second file buffer
    // is reported as a leak.
    unsigned file_buffers = 0;
    unsigned other_maps = 0;
    for (const fake_allocation& allocation : live) {
        if (release_failed(world, allocation)) {
            continue;
        }
        if (!allocation.is_pool) {
            if (inside(allocation, handover.kernel_destination) || &allocation == tree_pages ||
                &allocation == initrd) {
                continue;
            }
            // The "dtb=" files' pages stay with the kernel's tree source.
            if (holds_file_reads(world, allocation) && ++file_buffers == 1) {
                continue;
            }
        } else {
            if (&allocation == final_map || is_installed_table(world, allocation.address) ||
                uninstalled_memreserve_block(world, allocation.address)) {
                continue;
            }
            if (allocation.address == world.virtual_map_buffer) {
                continue;
            }
            // The runtime map buffer, when no virtual map was set.
            if (!world.virtual_map_set && was_memory_map_buffer(world, allocation.address) &&
                ++other_maps == 1) {
                continue;
            }
            if (holds_command_line(world, allocation)) {
                continue;
            }
        }
        broken("the boot left %s at 0x%llx (0x%llx bytes) that the kernel is not told about",
               allocation.is_pool ? "a pool block" : "pages",
               static_cast<unsigned long long>(allocation.address),
               static_cast<unsigned long long>(allocation.bytes));
    }
}

}  // namespace

// Entry point after a run: applies the rules common to both outcomes, then those of a hand-over or
// of a boot that returned. It comes back only if all of them held.
void check_boot(const fuzz_world& world, const boot_outcome& outcome) {
    judged = &world;
    // One snapshot serves all the checks, so pointers into it stay valid and comparable until the
    // end.
    const std::vector<fake_allocation> live = world.firmware->live_allocations();
    check_calls_after_exit(*world.firmware);
    check_installed_tables(world, live);
    if (outcome.handed_over) {
        check_handed_over(world, live);
    } else {
        check_failed_boot(world, outcome, live);
    }
    judged = nullptr;
}
