// The initial RAM disk loader (see initrd_loader.h).
#include "initrd_loader.h"

#include "log_message.h"
#include "page_allocation.h"
#include "stub_globals.h"
#include "uefi/boot_services.h"
#include "uefi/load_file2.h"
#include "uefi/system_table.h"

const initrd_media_device_path initrd_media_path = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     HALVO_EFI_INITRD_MEDIA_GUID},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE,
     {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}},
};

namespace {

// Only a missing provider means that there is no RAM disk: every other
// answer, a failed page claim included, is a failure to report, so that an
// offered RAM disk is never dropped in silence.
EFI_STATUS none_offered(uint32_t* address_out, uint32_t* size_out, uint32_t* claimed_size_out) {
    *address_out = 0;
    *size_out = 0;
    *claimed_size_out = 0;
    return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS read_initrd_from_vendor_media(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                         uint32_t* address_out, uint32_t* size_out,
                                         uint32_t soft_limit, uint32_t hard_limit,
                                         uint32_t* claimed_size_out) {
    (void)image;
    (void)soft_limit;
    if (address_out == nullptr || size_out == nullptr || claimed_size_out == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    // The firmware does not write through the path; it only moves the
    // cursor to the part behind the provider's own path.
    EFI_DEVICE_PATH_PROTOCOL* remaining = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(
        &initrd_media_path.vendor.Header);
    EFI_HANDLE handle = nullptr;
    EFI_STATUS status = boot->LocateDevicePath(&EFI_LOAD_FILE2_PROTOCOL_GUID, &remaining, &handle);
    if (status == EFI_NOT_FOUND) {
        return none_offered(address_out, size_out, claimed_size_out);
    }
    if (status != EFI_SUCCESS) {
        return status;
    }

    EFI_LOAD_FILE2_PROTOCOL* provider = nullptr;
    status = boot->HandleProtocol(handle, &EFI_LOAD_FILE2_PROTOCOL_GUID,
                                  reinterpret_cast<void**>(&provider));
    if (status == EFI_NOT_FOUND) {
        return none_offered(address_out, size_out, claimed_size_out);
    }
    if (status != EFI_SUCCESS) {
        return status;
    }

    // The size query must answer "buffer too small" with the size. An
    // announced size of 0 is no answer either: there would be nothing to
    // claim pages for and nothing to load.
    UINTN announced = 0;
    status = provider->LoadFile(provider, remaining, 0, &announced, nullptr);
    if (status != EFI_BUFFER_TOO_SMALL || announced == 0) {
        return EFI_LOAD_ERROR;
    }

    uint32_t address = 0;
    status = claim_pages_below(announced, &address, hard_limit);
    if (status != EFI_SUCCESS) {
        return status;
    }

    UINTN loaded = announced;
    status = provider->LoadFile(provider, remaining, 0, &loaded,
                                reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
    // A provider that reports more bytes than the pages hold would hand the
    // kernel a range that runs past them. One that loaded nothing has
    // delivered no RAM disk: kept, its pages would go to the kernel with no
    // range in /chosen to name them.
    if (status != EFI_SUCCESS || loaded > announced || loaded == 0) {
        release_pages(announced, address);
        return EFI_LOAD_ERROR;
    }

    *address_out = address;
    *size_out = loaded;
    *claimed_size_out = announced;
    log_message(MSG_INFO "Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path\n");
    return EFI_SUCCESS;
}
