/*
 * The decompression driver: unpacks the image's payload to the kernel's
 * run address.
 */
#ifndef HALVO_UNPACK_KERNEL_H
#define HALVO_UNPACK_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Unpacks payload_stream to `destination`, taking the decoder's memory from
 * the boot heap [heap_start, heap_end). Writes exactly unpacked_size_word
 * bytes and nothing past them. Returns only on success; every failure,
 * including a stream that holds more or fewer bytes than the size word, ends
 * in report_and_halt(). Expects the heap globals to be 0 (the
 * zero-initialised area cleared).
 */
void unpack_kernel_image(uint8_t* destination, uint8_t* heap_start, uint8_t* heap_end);

#ifdef __cplusplus
}
#endif

#endif
