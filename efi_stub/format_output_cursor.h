// The output side of the formatter: where bytes go and how many the
// complete output has. Shared by the formatter's parts.
#ifndef HALVO_EFI_STUB_FORMAT_OUTPUT_CURSOR_H
#define HALVO_EFI_STUB_FORMAT_OUTPUT_CURSOR_H

#include <stdint.h>

struct output_cursor {
    char* buffer;
    uint32_t size;
    // Bytes of the complete output so far, stored or not.
    uint32_t count;
};

// Every output byte but a multibyte character goes through here: stored
// only while it lies inside the buffer, counted always, so that the
// result is the full length.
inline void store_byte(output_cursor* out, char byte) {
    if (out->count < out->size) {
        out->buffer[out->count] = byte;
    }
    out->count++;
}

// Fill runs; a count of 0 or less stores nothing. 64-bit so that the
// callers' width arithmetic cannot overflow.
inline void store_repeated(output_cursor* out, char byte, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        store_byte(out, byte);
    }
}

#endif
