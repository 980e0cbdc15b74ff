// Setting up the graphics output for the kernel: one graphics device is
// chosen, brought into the mode that framebuffer_request asks for (or its
// modes listed), and described in the display record.
#ifndef HALVO_EFI_STUB_GRAPHICS_SETUP_H
#define HALVO_EFI_STUB_GRAPHICS_SETUP_H

#include "display_record.h"
#include "uefi/base_types.h"
#include "uefi/status_codes.h"

// The firmware puts this protocol on the handle of each device that
// carries the console output; only its presence is tested.
constexpr EFI_GUID ACTIVE_CONSOLE_GUID = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};

#pragma GCC visibility push(hidden)

// protocol is EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID; handle_list_size is the
// byte size of the handle list that LocateHandle reported for it. Among
// the handles whose device is in a usable mode, the first one that also
// carries ACTIVE_CONSOLE_GUID is taken, else the first one. Returns 0 when
// a device was chosen and record filled from the mode it is left in
// (also when the requested mode could not be set, which is reported);
// EFI_NOT_FOUND when no device is usable; otherwise the status of the boot
// service that failed. On failure record is left as it was.
EFI_STATUS configure_graphics_output(display_record* record, const EFI_GUID* protocol,
                                     UINTN handle_list_size);

#pragma GCC visibility pop

#endif
