/*
 * The small header at offset 4 of the kernel image, just behind the branch
 * that is the kernel's first instruction.  tools/make-test-kernel fills in
 * the image size and the checksum after it has appended the filler.
 */
#ifndef HALVO_TEST_IMAGE_HEADER_H
#define HALVO_TEST_IMAGE_HEADER_H

#define IMAGE_HEADER_MAGIC    0x314b5448  /* "HTK1" in memory order */
#define IMAGE_HEADER_OFFSET   4           /* file offset of the header */
#define IMAGE_SIZE_OFFSET     8           /* file offset of image_size */
#define IMAGE_CHECKSUM_OFFSET 12          /* file offset of image_checksum */

/* Largest image size the kernel believes; anything bigger is corruption. */
#define IMAGE_SIZE_LIMIT      0x10000000

/* Stack (and scratch) room the kernel uses right above its image end. */
#define KERNEL_STACK_BYTES    0x4000

#ifndef __ASSEMBLER__
#include <stdint.h>

struct image_header {
    uint32_t magic;
    uint32_t image_size;      /* bytes of the whole image, filler included */
    uint32_t image_checksum;  /* CRC-32 of every image byte but these four */
};

/*
 * Defined in entry.S and by the linker script.  Hidden, so the compiler
 * reaches them PC-relative instead of through global-offset-table entries.
 */
#define IMAGE_SYMBOL extern __attribute__((visibility("hidden")))
IMAGE_SYMBOL const struct image_header image_header;
IMAGE_SYMBOL const char image_start[];
IMAGE_SYMBOL const char image_code_end[];
#endif

#endif
