/*
 * The loader's flat identity maps, for starting an image with the MMU on
 * (parameter block flag PB_FLAG_MMU_ON), and the CP15 registers they use.
 *
 * Tables live behind the loader's other areas (see loader.h):
 *   A + 0x4000  PL1 short-descriptor table: 4096 section entries (16 KiB,
 *               needs A 16 KiB aligned)
 *   A + 0x8000  HYP long-descriptor table: 4 level-1 block entries (1 GiB each)
 * Both map every address to itself: the gigabyte at 0x40000000 (virt's RAM)
 * as normal write-back memory, everything else as device memory.
 */
#ifndef HALVO_TEST_LOADER_FLAT_MAP_H
#define HALVO_TEST_LOADER_FLAT_MAP_H

#define LOADER_PL1_TABLE_OFFSET  0x4000
#define LOADER_HYP_TABLE_OFFSET  0x8000
#define LOADER_MMU_FOOTPRINT     0x9000

#define FLAT_RAM_FIRST_GIB       1          /* 0x40000000-0x7fffffff */

#define CP15_TTBR0(rt)           p15, 0, rt, c2, c0, 0
#define CP15_TTBCR(rt)           p15, 0, rt, c2, c0, 2
#define CP15_DACR(rt)            p15, 0, rt, c3, c0, 0
#define CP15_TLBIALL(rt)         p15, 0, rt, c8, c7, 0
#define CP15_ICIALLU(rt)         p15, 0, rt, c7, c5, 0
#define CP15_HTCR(rt)            p15, 4, rt, c2, c0, 2
#define CP15_HMAIR0(rt)          p15, 4, rt, c10, c2, 0
#define CP15_HTTBR(lo, hi)       p15, 4, lo, hi, c2
#define CP15_TLBIALLH(rt)        p15, 4, rt, c8, c7, 0

/* Short-descriptor section entries: AP full access, domain 0. */
#define SECTION_TYPE             0x2
#define SECTION_AP_FULL          (3 << 10)
#define SECTION_XN               (1 << 4)
#define SECTION_NORMAL_WB        ((1 << 12) | (1 << 3) | (1 << 2))  /* TEX 001, C, B */
#define SECTION_DEVICE           (1 << 2)                           /* shareable device */
#define DACR_ALL_CLIENT          0x55555555

/* Long-descriptor level-1 blocks: AF, AP[2:1] = 01 (read/write), attribute
 * index 1 normal (inner shareable) or 0 device. */
#define BLOCK_TYPE               0x1
#define BLOCK_AF                 (1 << 10)
#define BLOCK_AP_RW              (1 << 6)
#define BLOCK_INNER_SHAREABLE    (3 << 8)
#define BLOCK_ATTR_NORMAL        (1 << 2)
#define BLOCK_ATTR_DEVICE        (0 << 2)
#define HMAIR0_DEVICE_NORMAL     0x0000ff00  /* attr0 device nGnRnE, attr1 WB RA WA */
#define HTCR_WALK_WB_INNER       ((3 << 12) | (1 << 10) | (1 << 8))  /* T0SZ 0 */

#define SCTLR_I                  (1 << 12)

#endif
