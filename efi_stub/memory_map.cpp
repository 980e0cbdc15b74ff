// Memory-map reading with the growth loop: each new buffer is the size of
// the last map that the firmware reported plus MAP_HEADROOM_DESCRIPTORS
// descriptors, because the allocation of the buffer itself may add
// descriptors to the map.
#include "memory_map.h"

#include "stub_globals.h"
#include "uefi/system_table.h"

namespace {

// The first buffer holds 32 descriptors of the record's own size.
constexpr UINTN FIRST_DESCRIPTOR_SIZE = 40;
constexpr UINTN FIRST_BUFFER_DESCRIPTORS = 32;

constexpr UINTN UINTN_MAX = ~static_cast<UINTN>(0);

// True when the map in a buffer of `capacity` bytes holding `used_size`
// bytes leaves at least MAP_HEADROOM_DESCRIPTORS descriptors free. Byte
// counts are compared instead of dividing by the descriptor size, which
// gives the same answer without a division.
bool has_headroom(UINTN capacity, UINTN used_size, UINTN descriptor_size) {
    // A firmware that reports more than it was given has written past the
    // buffer; such a map is never accepted as it stands.
    if (used_size > capacity) {
        return false;
    }
    // A stride so large that eight of them overflow cannot fit either.
    if (descriptor_size > UINTN_MAX / MAP_HEADROOM_DESCRIPTORS) {
        return false;
    }
    return capacity - used_size >= MAP_HEADROOM_DESCRIPTORS * descriptor_size;
}

}  // namespace

EFI_STATUS fetch_memory_map(const memory_map_request& request) {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    // Set only when a usable map is handed back, so that no caller can
    // free a buffer of a failed call a second time.
    *request.buffer = nullptr;
    *request.descriptor_size = FIRST_DESCRIPTOR_SIZE;
    *request.used_size = FIRST_DESCRIPTOR_SIZE * FIRST_BUFFER_DESCRIPTORS;
    *request.capacity = *request.used_size;

    for (;;) {
        void* pool = nullptr;
        EFI_STATUS status = boot->AllocatePool(EfiLoaderData, *request.used_size, &pool);
        if (status != EFI_SUCCESS) {
            return status;
        }
        EFI_MEMORY_DESCRIPTOR* map = static_cast<EFI_MEMORY_DESCRIPTOR*>(pool);

        UINTN key = 0;
        UINT32 version = 0;
        *request.descriptor_size = 0;
        status = boot->GetMemoryMap(request.used_size, map, &key, request.descriptor_size,
                                    &version);

        if (status == EFI_SUCCESS) {
            // A stride below the record's size would put every field read
            // from the map in the wrong place, and a stride of 0 would make
            // the map endless; neither is a map this stub can use.
            if (*request.descriptor_size < sizeof(EFI_MEMORY_DESCRIPTOR)) {
                boot->FreePool(map);
                return EFI_UNSUPPORTED;
            }
            if (has_headroom(*request.capacity, *request.used_size,
                             *request.descriptor_size)) {
                if (request.map_key != nullptr) {
                    *request.map_key = key;
                }
                if (request.descriptor_version != nullptr) {
                    *request.descriptor_version = version;
                }
                *request.buffer = map;
                return EFI_SUCCESS;
            }
        } else if (status != EFI_BUFFER_TOO_SMALL) {
            boot->FreePool(map);
            return status;
        }

        // Grow: used_size now holds the size that the firmware asked for,
        // or the size of the map that it wrote.
        boot->FreePool(map);
        const UINTN descriptor_size = *request.descriptor_size;
        if (descriptor_size > UINTN_MAX / MAP_HEADROOM_DESCRIPTORS ||
            *request.used_size > UINTN_MAX - MAP_HEADROOM_DESCRIPTORS * descriptor_size) {
            // No pool buffer that large can exist below 4 GiB; wrapping the
            // size round would ask for a small buffer again and again.
            return EFI_OUT_OF_RESOURCES;
        }
        *request.used_size += MAP_HEADROOM_DESCRIPTORS * descriptor_size;
        *request.capacity = *request.used_size;
    }
}
