/* CRC-32 (the zlib/IEEE 802.3 polynomial, reflected) over memory. */
#ifndef HALVO_TEST_CHECKSUM_H
#define HALVO_TEST_CHECKSUM_H

#include <stdint.h>

#define CRC32_INITIAL 0xffffffffu

void crc32_make_table(uint32_t table[256]);

/*
 * Feeds n bytes into a running CRC state; start from CRC32_INITIAL and
 * invert the final state to get the value zlib.crc32 gives.
 */
uint32_t crc32_feed(const uint32_t table[256], uint32_t state,
                    const uint8_t *bytes, uint32_t n);

#endif
