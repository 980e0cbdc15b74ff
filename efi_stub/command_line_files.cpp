// The "dtb=" style file loader (see command_line_files.h).
//
// The loader walks the load options once. For each key found it builds
// the name, opens the file, grows the output buffer when the new total
// needs more pages, and reads the file in behind the files before it.
// Whatever fails, the open file, the volume and the pages are given back
// before the status is returned.
#include "command_line_files.h"

#include <string.h>

#include "command_line.h"
#include "log_message.h"
#include "page_allocation.h"
#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/memory_types.h"
#include "uefi/system_table.h"

namespace {

// The largest total whose page rounding still fits in 32 bits.
constexpr uint32_t LARGEST_PAGED_TOTAL = 0xfffff000;

// The position in the load options and what the loader holds.
struct file_loader {
    const CHAR16* options;
    uint32_t unit_count;
    uint32_t position;
    EFI_FILE_PROTOCOL* volume;  // null until the first name is opened
    uint32_t buffer;            // the pages' address while claimed_size is not 0
    uint32_t claimed_size;      // the byte size they were claimed for; 0: none
    uint32_t total;             // bytes of the files loaded so far
};

uint8_t* bytes_at(uint32_t address) {
    return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
}

uint32_t round_to_pages(uint32_t size) {
    return (size + (EFI_PAGE_SIZE - 1)) & ~static_cast<uint32_t>(EFI_PAGE_SIZE - 1);
}

bool is_separator(CHAR16 unit) {
    return unit == '\\' || unit == '/';
}

bool ends_name(CHAR16 unit) {
    return unit == 0 || unit == ' ' || unit == '\n';
}

// Moves the position to the first occurrence of the key at or after it
// that has at least one unit behind it, and past the key. False when
// there is none.
bool find_key(file_loader& loader, const CHAR16* key, uint32_t key_units) {
    const uint32_t key_bytes = key_units * 2;
    for (uint32_t at = loader.position;
         at < loader.unit_count && loader.unit_count - at > key_units; ++at) {
        if (memcmp(loader.options + at, key, key_bytes) == 0) {
            loader.position = at + key_units;
            return true;
        }
    }
    return false;
}

// Copies the name behind the key into name (NUL-terminated) and moves the
// position past it and its end unit.
void take_name(file_loader& loader, CHAR16* name) {
    uint32_t at = loader.position;
    while (at < loader.unit_count && is_separator(loader.options[at])) {
        ++at;
    }
    uint32_t length = 0;
    while (length < COMMAND_LINE_FILE_NAME_UNITS && at < loader.unit_count) {
        const CHAR16 unit = loader.options[at++];
        if (ends_name(unit)) {
            break;
        }
        name[length++] = unit == '/' ? '\\' : unit;
    }
    name[length] = 0;
    loader.position = at;
}

EFI_STATUS open_volume(file_loader& loader, EFI_HANDLE device) {
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* file_system = nullptr;
    EFI_STATUS status = firmware_root_table->BootServices->HandleProtocol(
        device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID, reinterpret_cast<void**>(&file_system));
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to handle fs_proto\n");
        return status;
    }
    EFI_FILE_PROTOCOL* volume = nullptr;
    status = file_system->OpenVolume(file_system, &volume);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to open volume\n");
        return status;
    }
    loader.volume = volume;
    return EFI_SUCCESS;
}

// Gives back the volume and the pages; the loader then holds nothing.
void release_all(file_loader& loader) {
    if (loader.volume != nullptr) {
        loader.volume->Close(loader.volume);
        loader.volume = nullptr;
    }
    release_pages(loader.claimed_size, loader.buffer);
    loader.buffer = 0;
    loader.claimed_size = 0;
}

EFI_STATUS claim_buffer(uint32_t size, uint32_t* address, uint32_t soft_limit,
                        uint32_t hard_limit) {
    if (soft_limit < hard_limit) {
        const EFI_STATUS status = claim_pages_below(size, address, soft_limit);
        if (status != EFI_OUT_OF_RESOURCES) {
            return status;
        }
    }
    return claim_pages_below(size, address, hard_limit);
}

// Makes the buffer large enough for new_total bytes: new pages (with the
// bytes loaded so far copied over) only when the page count grows.
EFI_STATUS grow_buffer(file_loader& loader, uint32_t new_total, uint32_t soft_limit,
                       uint32_t hard_limit) {
    if (round_to_pages(new_total) <= round_to_pages(loader.total)) {
        return EFI_SUCCESS;
    }
    uint32_t address = 0;
    const EFI_STATUS status = claim_buffer(new_total, &address, soft_limit, hard_limit);
    if (status != EFI_SUCCESS) {
        return status;
    }
    // The pages may lie at address 0, so the claimed size says whether
    // there are any.
    if (loader.claimed_size != 0) {
        memcpy(bytes_at(address), bytes_at(loader.buffer), loader.total);
        release_pages(loader.claimed_size, loader.buffer);
    }
    loader.buffer = address;
    loader.claimed_size = new_total;
    return EFI_SUCCESS;
}

// Reads size bytes of file to the buffer behind the bytes loaded so far.
EFI_STATUS read_whole_file(EFI_FILE_PROTOCOL* file, uint8_t* destination, uint32_t size) {
    uint32_t missing = size;
    while (missing > 0) {
        UINTN delivered = missing;
        EFI_STATUS status = file->Read(file, &delivered, destination);
        if (status != EFI_SUCCESS) {
            return status;
        }
        // A Read that succeeds without a byte (the file is shorter than
        // its size said) would repeat for ever, and one that claims more
        // than was asked for would run the count below 0. Both are taken
        // as a failed read; the firmware gave no error of its own, so the
        // status is EFI_LOAD_ERROR.
        if (delivered == 0 || delivered > missing) {
            return EFI_LOAD_ERROR;
        }
        destination += delivered;
        missing -= delivered;
    }
    return EFI_SUCCESS;
}

// Opens the name in file_info, appends the file's bytes to the buffer and
// closes the file. On failure gives back everything the loader holds.
EFI_STATUS load_one_file(file_loader& loader, file_info_buffer& file_info, uint32_t soft_limit,
                         uint32_t hard_limit) {
    EFI_FILE_PROTOCOL* file = nullptr;
    EFI_STATUS status =
        loader.volume->Open(loader.volume, &file, file_info.name, EFI_FILE_MODE_READ, 0);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to open file: %ls\n", file_info.name);
        release_all(loader);
        return status;
    }

    UINTN info_size = sizeof(file_info);
    status = file->GetInfo(file, &EFI_FILE_INFO_ID, &info_size, &file_info);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to get file info\n");
        file->Close(file);
        release_all(loader);
        return status;
    }
    // Sizes are 32-bit here: only the low word of FileSize counts.
    const uint32_t file_size = static_cast<uint32_t>(file_info.info.FileSize);

    // A total that passes 32 bits, or whose page rounding does, has no
    // buffer that could hold it: rounded in 32 bits it would claim too few
    // pages (or none) and the read would run past them.
    const uint32_t new_total = loader.total + file_size;
    if (new_total < loader.total || new_total > LARGEST_PAGED_TOTAL) {
        status = EFI_OUT_OF_RESOURCES;
    } else {
        status = grow_buffer(loader, new_total, soft_limit, hard_limit);
    }
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to allocate memory for files\n");
        file->Close(file);
        release_all(loader);
        return status;
    }

    status = read_whole_file(file, bytes_at(loader.buffer) + loader.total, file_size);
    if (status != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Failed to read file\n");
        file->Close(file);
        release_all(loader);
        return status;
    }
    file->Close(file);
    loader.total = new_total;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS load_files_from_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                        const CHAR16* key, UINT32 key_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t* buffer_out,
                                        uint32_t* size_out) {
    if (buffer_out == nullptr || size_out == nullptr) {
        return EFI_INVALID_PARAMETER;
    }

    void* options = image->LoadOptions;
    UINT32 options_size = image->LoadOptionsSize;
    load_options_hook(&options, &options_size);

    file_loader loader = {static_cast<const CHAR16*>(options), options_size / 2, 0, nullptr, 0,
                          0, 0};
    // Options that the firmware left null hold no names, whatever size it
    // reported.
    if (loader.options == nullptr) {
        loader.unit_count = 0;
    }
    const uint32_t key_units = key_size / 2;

    file_info_buffer file_info;
    while (find_key(loader, key, key_units)) {
        take_name(loader, file_info.name);
        if (loader.volume == nullptr) {
            const EFI_STATUS status = open_volume(loader, image->DeviceHandle);
            if (status != EFI_SUCCESS) {
                return status;
            }
        }
        const EFI_STATUS status = load_one_file(loader, file_info, soft_limit, hard_limit);
        if (status != EFI_SUCCESS) {
            return status;
        }
    }

    *buffer_out = loader.buffer;
    *size_out = loader.total;
    if (loader.volume != nullptr) {
        loader.volume->Close(loader.volume);
    }
    return EFI_SUCCESS;
}
