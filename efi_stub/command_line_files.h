// Files named in the image's load options after a key (such as "dtb="),
// read from the volume that the image itself was loaded from into one
// buffer of pages, back to back.
#ifndef HALVO_EFI_STUB_COMMAND_LINE_FILES_H
#define HALVO_EFI_STUB_COMMAND_LINE_FILES_H

#include <stdint.h>

#include "uefi/base_types.h"
#include "uefi/file_protocols.h"
#include "uefi/loaded_image.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// The longest file name taken from the load options, in units; one more
// unit holds its NUL.
constexpr uint32_t COMMAND_LINE_FILE_NAME_UNITS = 255;

// The record that GetInfo fills: the fixed head and room for a name of 255
// units and its NUL. The name to open is built in `name` first.
struct file_info_buffer {
    EFI_FILE_INFO info;
    CHAR16 name[COMMAND_LINE_FILE_NAME_UNITS + 1];
};

static_assert(sizeof(file_info_buffer) == 592, "file information record of 592 bytes");

// Searches the raw load options of image (after load_options_hook) for
// every occurrence of the key (key_size bytes of UTF-16, compared exactly,
// also inside a longer word) and reads the file named behind each one from
// the root of the image's device: "\" and "/" right after the key are
// skipped, the name ends at a space, line feed or 0 unit (consumed) or
// after 255 units, and "/" stands for "\".
//
// The files' bytes are put one after another in EfiLoaderData pages, below
// soft_limit when it is lower than hard_limit and there is room there,
// else below hard_limit. On success *buffer_out and *size_out receive the
// pages' address and the total byte count (0 and 0 when no name was found
// or every file was empty); the caller owns the pages and releases them
// with release_pages(*size_out, *buffer_out). On failure (with a message)
// neither is written and everything claimed or opened has been given back.
// EFI_INVALID_PARAMETER when an out pointer is null.
EFI_STATUS load_files_from_command_line(const EFI_LOADED_IMAGE_PROTOCOL* image,
                                        const CHAR16* key, UINT32 key_size, uint32_t soft_limit,
                                        uint32_t hard_limit, uint32_t* buffer_out,
                                        uint32_t* size_out);

#pragma GCC visibility pop

#endif
