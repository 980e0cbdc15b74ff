/*
 * The one call from the EFI stub into the decompressor, made after boot
 * services are left and the kernel's device tree is complete.
 */
#ifndef DECOMPRESSOR_FIRMWARE_HANDOVER_H
#define DECOMPRESSOR_FIRMWARE_HANDOVER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Unpacks the kernel to kernel_destination and enters it with r0 = 0,
 * r1 = 0xffffffff and r2 = device_tree.  tree_size is the tree's total size
 * in bytes, in native byte order.  Never returns.
 */
void firmware_handover_entry(uint32_t kernel_destination, const void* device_tree,
			     uint32_t tree_size) __attribute__((__noreturn__));

#ifdef __cplusplus
}
#endif

#endif
