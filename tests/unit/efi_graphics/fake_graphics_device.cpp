// The fake graphics output device (see fake_graphics_device.h).
#include "fake_graphics_device.h"

#include "stub_globals.h"

namespace {

// Plays a graphics output device from plain data. make_graphics_device ties the protocol to the
// two functions here, and they get back to the device by casting the protocol pointer, which holds
// only while protocol is the first member. Both log the requested number before judging it, so
// refused requests are recorded too. info_of builds the mode description for queries and for the
// current mode alike. Queries need firmware_root_table set, because their buffers come from its
// AllocatePool.
fake_graphics_device* device_of(EFI_GRAPHICS_OUTPUT_PROTOCOL* self) {
    return reinterpret_cast<fake_graphics_device*>(self);
}

EFI_STATUS fake_query_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number, UINTN* size,
                           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** info) {
    fake_graphics_device* device = device_of(self);
    device->queried.push_back(number);
    // Comes before the planned failures, so a number past the list gives EFI_INVALID_PARAMETER
    // even when failing_queries names it.
    if (size == nullptr || info == nullptr || number >= device->modes.size())
        return EFI_INVALID_PARAMETER;
    if (device->failing_queries.count(number) != 0)
        return EFI_DEVICE_ERROR;
    // From here the buffer is the caller's to free once the call succeeds. On the error returns,
    // size and info stay untouched.
    void* buffer = nullptr;
    const EFI_STATUS status = firmware_root_table->BootServices->AllocatePool(
        EfiBootServicesData, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), &buffer);
    if (status != EFI_SUCCESS)
        return status;
    *static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer) = info_of(device->modes[number]);
    *size = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
    *info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(buffer);
    return EFI_SUCCESS;
}

// A failing SetMode can still move the device. With set_mode_status an error and fallback_mode 2,
// a request for mode 1 returns the error and leaves mode 2 current; with fallback_mode -1 nothing
// changes. A number past the list is refused before either setting is looked at.
EFI_STATUS fake_set_mode(EFI_GRAPHICS_OUTPUT_PROTOCOL* self, UINT32 number) {
    fake_graphics_device* device = device_of(self);
    device->set_calls.push_back(number);
    if (number >= device->modes.size())
        return EFI_UNSUPPORTED;
    if (device->set_mode_status != EFI_SUCCESS) {
        if (device->fallback_mode >= 0)
            switch_fake_mode(device, static_cast<uint32_t>(device->fallback_mode));
        return device->set_mode_status;
    }
    switch_fake_mode(device, number);
    return EFI_SUCCESS;
}

}  // namespace

fake_mode rgb_mode(uint32_t width, uint32_t height) {
    return {width, height, PixelRedGreenBlueReserved8BitPerColor, {0, 0, 0, 0}, 0};
}

fake_mode bgr_mode(uint32_t width, uint32_t height) {
    return {width, height, PixelBlueGreenRedReserved8BitPerColor, {0, 0, 0, 0}, 0};
}

fake_mode mask_mode(uint32_t width, uint32_t height, uint32_t red, uint32_t green, uint32_t blue,
                    uint32_t reserved) {
    return {width, height, PixelBitMask, {red, green, blue, reserved}, 0};
}

fake_mode blt_mode(uint32_t width, uint32_t height) {
    return {width, height, PixelBltOnly, {0, 0, 0, 0}, 0};
}

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info_of(const fake_mode& mode) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
    info.Version = 0;
    info.HorizontalResolution = mode.width;
    info.VerticalResolution = mode.height;
    // The cast lets words that name no pixel format through, so tests can present them to the
    // stub.
    info.PixelFormat = static_cast<EFI_GRAPHICS_PIXEL_FORMAT>(mode.format);
    info.PixelInformation = mode.masks;
    info.PixelsPerScanLine = mode.pixels_per_line != 0 ? mode.pixels_per_line : mode.width;
    return info;
}

// Overwrites current_info in place, so the mode record's Info pointer stays the same while its
// contents change. The number must be in the list, or at() throws.
void switch_fake_mode(fake_graphics_device* device, uint32_t number) {
    device->mode.Mode = number;
    device->current_info = info_of(device->modes.at(number));
}

// The device holds pointers into itself (protocol.Mode, mode.Info), so it lives on the heap and
// must not be copied; moving the unique_ptr leaves them valid.
std::unique_ptr<fake_graphics_device> make_graphics_device(const std::vector<fake_mode>& modes,
                                                           uint32_t current, uint64_t base) {
    auto device = std::make_unique<fake_graphics_device>();
    device->protocol.QueryMode = fake_query_mode;
    device->protocol.SetMode = fake_set_mode;
    // A null pointer: code under test that tried to draw would crash.
    device->protocol.Blt = nullptr;
    device->protocol.Mode = &device->mode;
    device->modes = modes;
    device->mode.MaxMode = static_cast<UINT32>(modes.size());
    device->mode.Info = &device->current_info;
    device->mode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
    device->mode.FrameBufferBase = base;
    device->mode.FrameBufferSize = 0;
    // Needs modes filled in first, since it looks the current one up there.
    switch_fake_mode(device.get(), current);
    return device;
}
