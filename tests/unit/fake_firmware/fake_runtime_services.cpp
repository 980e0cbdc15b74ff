// The fake's exit from boot services and its runtime services.
#include "fake_firmware_internal.h"

#include <algorithm>

namespace fake_firmware_detail {

// Plays the firmware side of leaving boot services, reading a variable and installing a virtual
// address map. Each call first asks refused() whether to return a status at once, and otherwise
// ends through done(). They work on the shared active state: a matching map key marks boot
// services as exited, and only then is a virtual map accepted, once.
EFI_STATUS fake_exit_boot_services(EFI_HANDLE image_handle, UINTN map_key) {
    EFI_STATUS status;
    if (refused(fake_service::ExitBootServices,
                {reinterpret_cast<uintptr_t>(image_handle), map_key}, &status)) {
        return status;
    }
    if (map_key != active->key) {
        return done(EFI_INVALID_PARAMETER);
    }
    active->exited = true;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_get_variable(const CHAR16* name, const EFI_GUID* guid, UINT32* attributes,
                             UINTN* data_size, void* data) {
    EFI_STATUS status;
    // This runs ahead of the null checks, so a null data_size is passed on as 0 rather than
    // dereferenced.
    if (refused(fake_service::GetVariable, {data_size != nullptr ? *data_size : 0}, &status)) {
        return status;
    }
    if (name == nullptr || guid == nullptr || data_size == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    std::u16string wanted;
    for (const CHAR16* unit = name; *unit != 0; ++unit) {
        wanted.push_back(static_cast<char16_t>(*unit));
    }
    for (const variable_record& variable : active->variables) {
        if (variable.name != wanted || !same_guid(variable.guid, *guid)) {
            continue;
        }
        const UINTN size = static_cast<UINTN>(variable.data.size());
        // A caller can probe with size 0: for a 5-byte variable it gets 5 back with
        // EFI_BUFFER_TOO_SMALL, and attributes stay untouched.
        if (*data_size < size) {
            *data_size = size;
            return done(EFI_BUFFER_TOO_SMALL);
        }
        // An empty variable may be read with null data, since nothing is copied.
        if (data == nullptr && size != 0) {
            return done(EFI_INVALID_PARAMETER);
        }
        std::copy(variable.data.begin(), variable.data.end(), static_cast<uint8_t*>(data));
        *data_size = size;
        if (attributes != nullptr) {
            *attributes = variable.attributes;
        }
        return done(EFI_SUCCESS);
    }
    return done(EFI_NOT_FOUND);
}

EFI_STATUS fake_set_virtual_address_map(UINTN map_size, UINTN descriptor_size, UINT32 version,
                                        EFI_MEMORY_DESCRIPTOR* map) {
    EFI_STATUS status;
    if (refused(fake_service::SetVirtualAddressMap, {map_size, descriptor_size, version},
                &status)) {
        return status;
    }
    if (!active->exited || active->virtual_map_set) {
        return done(EFI_UNSUPPORTED);
    }
    if (map == nullptr && map_size != 0) {
        return done(EFI_INVALID_PARAMETER);
    }
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
    // The bytes are copied, so the record does not depend on the caller's buffer afterwards.
    active->virtual_map.assign(bytes, bytes + map_size);
    active->virtual_descriptor_size = descriptor_size;
    active->virtual_descriptor_version = version;
    active->virtual_map_set = true;
    return done(EFI_SUCCESS);
}

}  // namespace fake_firmware_detail
