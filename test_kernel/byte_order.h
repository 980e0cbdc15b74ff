/*
 * Reads of multi-byte values from memory that the kernel did not lay out:
 * device-tree cells (big-endian) and firmware records (little-endian).
 * Everything goes byte by byte, since with the MMU off an unaligned word
 * access faults and these records are not always aligned.
 */
#ifndef HALVO_TEST_BYTE_ORDER_H
#define HALVO_TEST_BYTE_ORDER_H

#include <stdint.h>

static inline uint32_t load_be32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline uint64_t load_be64(const uint8_t *p)
{
    return (uint64_t)load_be32(p) << 32 | load_be32(p + 4);
}

static inline uint16_t load_le16(const uint8_t *p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

static inline uint32_t load_le32(const uint8_t *p)
{
    return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

static inline uint64_t load_le64(const uint8_t *p)
{
    return (uint64_t)load_le32(p + 4) << 32 | load_le32(p);
}

/* An address the firmware gave as 64 bits, as a pointer (this is 32-bit). */
static inline const uint8_t *address_to_pointer(uint32_t address)
{
    return (const uint8_t *)address;
}

#endif
