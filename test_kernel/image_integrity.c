#include "image_integrity.h"
#include "image_header.h"
#include "checksum.h"

/*
 * The stored checksum covers every byte of the image except its own four:
 * [0, IMAGE_CHECKSUM_OFFSET) and [IMAGE_CHECKSUM_OFFSET + 4, size).
 * The header is read through the entry address the kernel was given, i.e.
 * the bytes actually in memory.
 */
struct image_verdict verify_image(uint32_t entry)
{
    const uint8_t *image = (const uint8_t *)entry;
    const struct image_header *hdr = (const struct image_header *)(image + IMAGE_HEADER_OFFSET);
    uint32_t code_size = (uint32_t)(image_code_end - image_start);
    struct image_verdict v;
    uint32_t table[256];

    v.size = hdr->image_size;
    v.size_ok = hdr->magic == IMAGE_HEADER_MAGIC &&
                v.size >= code_size && v.size <= IMAGE_SIZE_LIMIT;
    v.checksum_ok = 0;
    if (!v.size_ok)
        return v;

    crc32_make_table(table);
    uint32_t state = crc32_feed(table, CRC32_INITIAL, image, IMAGE_CHECKSUM_OFFSET);
    state = crc32_feed(table, state, image + IMAGE_CHECKSUM_OFFSET + 4,
                       v.size - IMAGE_CHECKSUM_OFFSET - 4);
    v.checksum_ok = ~state == hdr->image_checksum;
    return v;
}
