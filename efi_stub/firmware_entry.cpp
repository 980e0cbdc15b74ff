// UEFI application entry of the image: the whole firmware path of a boot,
// from the firmware's call to the hand-over into the decompressor.
//
// Every step that takes something from the firmware is undone, in the
// reverse order of taking, when a later step fails; the configuration
// tables meant for the kernel stay installed.

#include "firmware_entry.h"

#include <libfdt.h>
#include <string.h>

#include "boot_options.h"
#include "command_line.h"
#include "command_line_files.h"
#include "configuration_tables.h"
#include "display_record.h"
#include "display_table.h"
#include "firmware_handover.h"
#include "graphics_setup.h"
#include "initrd_loader.h"
#include "kernel_placement.h"
#include "firmware_exit.h"
#include "firmware_device_tree.h"
#include "leave_boot_services.h"
#include "log_message.h"
#include "option_globals.h"
#include "page_allocation.h"
#include "processor_state_record.h"
#include "random_seed.h"
#include "runtime_globals.h"
#include "secure_boot_state.h"
#include "stub_globals.h"
#include "tpm_event_log.h"
#include "unaligned_reads.h"
#include "uefi/boot_services.h"
#include "uefi/graphics_output.h"
#include "uefi/loaded_image.h"
#include "uefi/memory_types.h"
#include "uefi/system_table.h"

#pragma GCC visibility push(hidden)
// The unpacked kernel's size, the last word of the payload (see image/payload.S).
extern "C" const uint8_t unpacked_size_word[4];
#pragma GCC visibility pop

namespace {

// 888eb0c6-8ede-4ff5-a8f0-9aee5cb977c2
constexpr EFI_GUID MEMRESERVE_CONFIG_GUID = {
    0x888eb0c6, 0x8ede, 0x4ff5, {0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2}};
// 880aaca3-4adc-4a04-9079-b747340825e5
constexpr EFI_GUID EFI_PROPERTIES_TABLE_GUID = {
    0x880aaca3, 0x4adc, 0x4a04, {0x90, 0x79, 0xb7, 0x47, 0x34, 0x08, 0x25, 0xe5}};
// eb66918a-7eef-402a-842e-931d21c38ae9
constexpr EFI_GUID EFI_RT_PROPERTIES_TABLE_GUID = {
    0xeb66918a, 0x7eef, 0x402a, {0x84, 0x2e, 0x93, 0x1d, 0x21, 0xc3, 0x8a, 0xe9}};
constexpr uint32_t EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP = 0x80;
constexpr uint64_t RUNTIME_VA_BASE = 0x20000000;

// The empty memory-reservation list for the kernel: three zero fields.
struct memreserve_table {
    uint32_t first;
    uint32_t second;
    uint64_t third;
};
static_assert(sizeof(memreserve_table) == 16, "the table is 16 bytes");

// What one run of the entry holds, for the releases of a failure.
struct boot_holdings {
    char* command_line = nullptr;
    display_record* display = nullptr;
    uint32_t image_addr = 0, image_size = 0;
    uint32_t reserve_addr = 0, reserve_size = 0;
    uint32_t dtb_files_addr = 0, dtb_files_size = 0;
    uint32_t initrd_addr = 0, initrd_size = 0;
    // The size the RAM disk's pages were claimed for, which a provider that
    // loads fewer bytes than it announced leaves above initrd_size.
    uint32_t initrd_claimed_size = 0;
};

// How far a failure has come: each level releases what the earlier ones
// took, in the reverse order of taking.
enum class taken { command_line, display, kernel_region, files_and_initrd };

EFI_STATUS release_and_return(const boot_holdings& held, taken level, EFI_STATUS status)
{
    EFI_BOOT_SERVICES* services = firmware_root_table->BootServices;
    if (level >= taken::files_and_initrd) {
        release_pages(held.initrd_claimed_size, held.initrd_addr);
        release_pages(held.dtb_files_size, held.dtb_files_addr);
    }
    if (level >= taken::kernel_region) {
        release_pages(held.image_size, held.image_addr);
        release_pages(held.reserve_size, held.reserve_addr);
    }
    // After a first ExitBootServices call only the memory services may be
    // used: the display record then stays installed (it is valid memory),
    // since removing the table is not a memory service.
    if (level >= taken::display && boot_services_exit_called == 0)
        remove_display_table(held.display);
    services->FreePool(held.command_line);
    return status;
}

bool contains_text(const char* text, const char* word)
{
    const size_t length = strlen(word);
    for (; *text != '\0'; ++text) {
        if (strncmp(text, word, length) == 0)
            return true;
    }
    return false;
}

// Graphics is never fatal: no device, or any failure, leaves no record.
display_record* set_up_graphics()
{
    UINTN size = 0;
    const EFI_STATUS status = firmware_root_table->BootServices->LocateHandle(
        ByProtocol, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, nullptr, &size, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL)
        return nullptr;
    display_record* record = create_display_table();
    if (record == nullptr)
        return nullptr;
    if (configure_graphics_output(record, &EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID, size) != EFI_SUCCESS) {
        remove_display_table(record);
        return nullptr;
    }
    return record;
}

// The firmware's properties tables: whether runtime services must keep
// their physical addresses, and whether a virtual map is possible at all.
void read_properties_tables()
{
    const auto* properties =
        static_cast<const uint8_t*>(lookup_configuration_table(EFI_PROPERTIES_TABLE_GUID));
    identity_runtime_map = properties != nullptr && (properties[8] & 1) != 0 ? 1 : 0;
    const auto* rt_properties =
        static_cast<const uint8_t*>(lookup_configuration_table(EFI_RT_PROPERTIES_TABLE_GUID));
    if (rt_properties != nullptr && (read_le32(rt_properties + 4) & EFI_RT_SUPPORTED_SET_VIRTUAL_ADDRESS_MAP) == 0)
        keep_physical_map = 1;
}

// Moves the runtime services' virtual base by up to 0x3f8 x 2 MiB.
void randomise_runtime_base()
{
    if (no_randomize != 0 || identity_runtime_map != 0)
        return;
    uint8_t bytes[4];
    if (read_random_bytes(sizeof bytes, bytes) != EFI_SUCCESS)
        return;
    const uint64_t r = read_le32(bytes);
    runtime_va_start = RUNTIME_VA_BASE + static_cast<uint32_t>((r * 0x3f8) >> 11);
}

void install_memreserve_table()
{
    EFI_BOOT_SERVICES* services = firmware_root_table->BootServices;
    void* block = nullptr;
    if (services->AllocatePool(EfiLoaderData, sizeof(memreserve_table), &block) != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to allocate memreserve entry!\n");
        return;
    }
    *static_cast<memreserve_table*>(block) = memreserve_table{0, 0, 0};
    if (services->InstallConfigurationTable(&MEMRESERVE_CONFIG_GUID, block) != EFI_SUCCESS)
        log_message(MSG_ERROR "ERROR: Failed to install memreserve config table!\n");
}

}  // namespace

extern "C" EFI_STATUS firmware_boot_main(EFI_HANDLE image_handle, EFI_SYSTEM_TABLE* system_table)
{
    firmware_root_table = system_table;
    if (system_table->Hdr.Signature != EFI_SYSTEM_TABLE_SIGNATURE)
        return EFI_INVALID_PARAMETER;

    EFI_STATUS status = verify_cpu_and_save_entry_state();
    if (status != EFI_SUCCESS)
        return status;

    EFI_BOOT_SERVICES* services = system_table->BootServices;
    EFI_LOADED_IMAGE_PROTOCOL* loaded_image = nullptr;
    status = services->HandleProtocol(image_handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID,
                                      reinterpret_cast<void**>(&loaded_image));
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to get loaded image protocol\n");
        return status;
    }

    boot_holdings held;
    int32_t command_line_size = 0;
    held.command_line = load_options_to_command_line(loaded_image, &command_line_size);
    if (held.command_line == nullptr) {
        log_message(MSG_ERROR "ERROR: getting command line via LOADED_IMAGE_PROTOCOL\n");
        return EFI_OUT_OF_RESOURCES;
    }

    status = apply_boot_options(held.command_line);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to parse options\n");
        return release_and_return(held, taken::command_line, status);
    }

    log_message(MSG_INFO "Booting Halvo Kernel...\n");
    held.display = set_up_graphics();

    status = reserve_kernel_region(&held.image_addr, &held.image_size, &held.reserve_addr,
                                   &held.reserve_size);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to relocate kernel\n");
        return release_and_return(held, taken::display, status);
    }
    // The decompressor writes the kernel from image_addr on without a bound:
    // a kernel larger than the rest of the reserved region would overwrite
    // whatever lies beyond it once boot services are gone.
    const uint32_t room = held.reserve_addr + held.reserve_size - held.image_addr;
    if (read_le32(unpacked_size_word) > room) {
        log_message(MSG_ERROR "ERROR: Kernel image of %u bytes does not fit the %u bytes reserved for it\n",
                    read_le32(unpacked_size_word), room);
        return release_and_return(held, taken::kernel_region, EFI_BUFFER_TOO_SMALL);
    }

    save_tpm_event_log();

    uint32_t tree_addr = 0, tree_size = 0;
    if (query_secure_boot_state() == SECURE_BOOT_DISABLED) {
        static const CHAR16 dtb_key[] = {'d', 't', 'b', '=', 0};
        status = load_files_from_command_line(loaded_image, dtb_key, sizeof dtb_key - sizeof dtb_key[0],
                                              0xffffffff, 0xffffffff, &held.dtb_files_addr,
                                              &held.dtb_files_size);
        if (status != EFI_SUCCESS) {
            log_message(MSG_ERROR "ERROR: Failed to load device tree!\n");
            return release_and_return(held, taken::kernel_region, status);
        }
        tree_addr = held.dtb_files_addr;
        tree_size = held.dtb_files_size;
    } else if (contains_text(held.command_line, "dtb=")) {
        log_message(MSG_ERROR "ERROR: Ignoring DTB from command line.\n");
    }

    if (tree_addr != 0) {
        log_message(MSG_INFO "Using DTB from command line\n");
    } else {
        void* firmware_tree = find_firmware_device_tree(&tree_size);
        if (firmware_tree != nullptr) {
            tree_addr = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(firmware_tree));
            log_message(MSG_INFO "Using DTB from configuration table\n");
        } else {
            log_message(MSG_INFO "Generating empty DTB\n");
        }
    }

    if (skip_initrd == 0) {
        // Formed in 64 bits: for a kernel in the top 512 MiB the 32-bit sum
        // would wrap to a limit near 0, while every address below 4 GiB
        // lies below the true one.
        const uint64_t limit = static_cast<uint64_t>(held.image_addr & ~0x3fffffu) + 0x20000000;
        const uint32_t hard_limit = limit > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(limit);
        status = read_initrd_from_vendor_media(loaded_image, &held.initrd_addr, &held.initrd_size,
                                               0xffffffff, hard_limit, &held.initrd_claimed_size);
        if (status != EFI_SUCCESS) {
            log_message(MSG_ERROR "ERROR: Failed to load initrd!\n");
            held.initrd_addr = 0;
            held.initrd_size = 0;
            held.initrd_claimed_size = 0;
        }
    }

    publish_random_seed();
    read_properties_tables();
    randomise_runtime_base();
    install_memreserve_table();

    const void* given_tree = reinterpret_cast<const void*>(static_cast<uintptr_t>(tree_addr));
    status = prepare_tree_and_leave_firmware(image_handle, &tree_addr, held.initrd_addr,
                                             held.initrd_size, held.command_line, given_tree, tree_size);
    if (status != EFI_SUCCESS) {
        // Past a first ExitBootServices call the console may be gone.
        if (boot_services_exit_called == 0)
            log_message(MSG_ERROR "ERROR: Failed to update FDT and exit boot services\n");
        return release_and_return(held, taken::files_and_initrd, status);
    }

    save_exit_cpu_state();
    const void* new_tree = reinterpret_cast<const void*>(static_cast<uintptr_t>(tree_addr));
    firmware_handover_entry(held.image_addr, new_tree, fdt_totalsize(new_tree));
}
