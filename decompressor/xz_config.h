/*
 * Build settings of the XZ Embedded decoder for the decompressor.
 *
 * The decoder's sources include this file (through xz_private.h) in place
 * of a C library: it picks the features the boot image needs and maps the
 * decoder's allocation and string hooks onto the decompressor's own.
 *
 * - Single-call mode only: the output buffer (the kernel's destination) is
 *   also the dictionary, so no dictionary is ever allocated and the
 *   dictionary-size limit given to xz_dec_init() does not matter.
 * - The ARM branch-conversion filter is the only filter besides LZMA2.
 * - XZ_DEC_ANY_CHECK stays undefined, so integrity checks other than None
 *   and CRC32 are refused as unsupported settings (XZ_OPTIONS_ERROR)
 *   instead of being skipped unverified.
 */
#ifndef HALVO_XZ_CONFIG_H
#define HALVO_XZ_CONFIG_H

#define XZ_DEC_SINGLE
#define XZ_DEC_ARM

#ifdef XZ_DEC_ANY_CHECK
#error "the decompressor verifies every stream it accepts: build without XZ_DEC_ANY_CHECK"
#endif

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "xz.h"
#include "boot_heap.h"

/* Every allocation of the decoder comes from the boot heap. A size that
 * does not fit the heap's signed 32-bit count is refused there. */
#define kmalloc(size, flags) boot_heap_alloc((int32_t)(size))
#define vmalloc(size) boot_heap_alloc((int32_t)(size))
#define kfree(block) boot_heap_release(block)

/* The dictionary release hook sees a null pointer for a dictionary that was
 * never allocated; that must not count as a released block. */
#define vfree(block)                                          \
	do {                                                      \
		void *vfree_block_ = (block);                         \
		if (vfree_block_ != NULL)                             \
			boot_heap_release(vfree_block_);                  \
	} while (0)

#define memeq(a, b, size) (memcmp((a), (b), (size)) == 0)
#define memzero(buffer, size) memset((buffer), 0, (size))

#undef min
#undef min_t
#define min(x, y) ((x) < (y) ? (x) : (y))
#define min_t(type, x, y) min((type)(x), (type)(y))

#ifndef __always_inline
#define __always_inline inline __attribute__((__always_inline__))
#endif

/* Keeps the stack frames of the filter routines separate. */
#ifndef noinline_for_stack
#define noinline_for_stack __attribute__((__noinline__))
#endif

/* This copy of the decoder also marks its two main loops with the name
 * that its host program uses for the same attribute. */
#ifndef NOINLINE
#define NOINLINE __attribute__((__noinline__))
#endif

/* Stream headers lie at any byte offset: every little-endian word is read a
 * byte at a time. */
#include "unaligned_le32.h"

#define get_le32 get_unaligned_le32

#endif
