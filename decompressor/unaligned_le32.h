/*
 * Reads a little-endian 32-bit value a byte at a time. The decompressor is
 * built without unaligned access (it faults on ARMv7 with the MMU off), and
 * the values it reads this way lie at any byte offset: the XZ stream's
 * header fields and the branch filter's operands, and unpacked_size_word
 * right behind the stream. Included by C (the decoder's configuration) and
 * C++ alike.
 */
#ifndef HALVO_UNALIGNED_LE32_H
#define HALVO_UNALIGNED_LE32_H

#include <stdint.h>

static inline uint32_t get_unaligned_le32(const uint8_t *bytes)
{
	return (uint32_t)bytes[0] | ((uint32_t)bytes[1] << 8)
			| ((uint32_t)bytes[2] << 16) | ((uint32_t)bytes[3] << 24);
}

#endif
