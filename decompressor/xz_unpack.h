/*
 * Single-call .xz decoding of one whole buffer into memory.
 */
#ifndef HALVO_XZ_UNPACK_H
#define HALVO_XZ_UNPACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Decodes the one .xz stream at the start of the `input_length` bytes at
 * `input` into the `output_size` bytes at `output`. Nothing is written at or
 * past output + output_size: a stream that holds more fails as corrupt data
 * (the decoder finds its output full), and so does one that ends with fewer
 * bytes, since the output would be only partly written. Bytes after the
 * stream's footer are not read. The decoder's state comes from the boot heap
 * and is released again before the call returns.
 *
 * Returns 0 on success. On failure it calls `report` once with a
 * NUL-terminated message and, should `report` return, returns -1.
 */
int unpack_xz_buffer(const uint8_t* input, uint32_t input_length, uint8_t* output, uint32_t output_size,
                     void (*report)(const char* message));

/*
 * The message that unpack_xz_buffer reports for a decoder result (an
 * enum xz_ret value), or null for XZ_STREAM_END, the one success.
 */
const char* xz_result_message(int result);

#ifdef __cplusplus
}
#endif

#endif
