// The kernel command line: the image's UTF-16 load options as one UTF-8
// string of at most 1023 bytes in pool memory.
#ifndef HALVO_EFI_STUB_COMMAND_LINE_H
#define HALVO_EFI_STUB_COMMAND_LINE_H

#include <stdint.h>

#include "uefi/base_types.h"
#include "uefi/loaded_image.h"

#pragma GCC visibility push(hidden)

// The longest command line, in bytes of UTF-8 text without its NUL.
constexpr uint32_t COMMAND_LINE_MAX_TEXT = 1023;

// Converts the load options of image (LoadOptionsSize / 2 units at
// LoadOptions, which may be null) into a new NUL-terminated UTF-8 string
// in EfiLoaderData pool memory, exactly as large as the counted text plus
// its NUL, and stores that size through length. The text ends at the
// first 0 unit or line feed; text of 1024 bytes or more is cut at its last
// unquoted ASCII white space before that point (with an error message).
// Returns null, with length not written, when the pool allocation fails.
// The caller owns the buffer.
char* load_options_to_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* length);

// Called by the device-tree file loader with the addresses of its copies
// of LoadOptions and LoadOptionsSize (bytes) before it searches them, so
// that other text could be put in their place. Here it changes nothing.
void load_options_hook(void** options, UINT32* size);

#pragma GCC visibility pop

#endif
