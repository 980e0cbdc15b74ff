// UTF-16 text (CHAR16) written as UTF-8 by the formatter, in two passes:
// measure, so that the width can be worked out, then produce.
#ifndef HALVO_EFI_STUB_UTF16_TEXT_H
#define HALVO_EFI_STUB_UTF16_TEXT_H

#include <stdint.h>

#include "format_output_cursor.h"
#include "uefi/base_types.h"

#pragma GCC visibility push(hidden)

// The UTF-8 length of the whole characters of text (ended by a 0 unit)
// that fit in limit bytes. An unpaired surrogate counts as U+FFFD.
uint32_t measure_utf16(const CHAR16* text, uint32_t limit);

// Produces the first length bytes of text as UTF-8, length being what
// measure_utf16 gave. A multibyte character whose last byte would not lie
// before the buffer's last byte is replaced by a single 0 byte.
void produce_utf16(output_cursor* out, const CHAR16* text, uint32_t length);

#pragma GCC visibility pop

#endif
