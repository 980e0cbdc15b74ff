// Applying the options of the kernel command line that the stub itself
// understands: they set the globals of option_globals.h, log_threshold
// and framebuffer_request.
#ifndef HALVO_EFI_STUB_BOOT_OPTIONS_H
#define HALVO_EFI_STUB_BOOT_OPTIONS_H

#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Applies the words of text (NUL-terminated, at most its first 1023 bytes
// are looked at; null is an empty line) in order, a later one overriding
// an earlier one, up to a word "--". text is not changed: the words are
// cut out of a pool copy, which is freed again. Returns EFI_SUCCESS, or
// the status of AllocatePool when there is no copy; then nothing has been
// applied. Unknown or malformed words are skipped without a message.
EFI_STATUS apply_boot_options(const char* text);

#pragma GCC visibility pop

#endif
