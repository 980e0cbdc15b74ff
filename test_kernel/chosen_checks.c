/* The /chosen properties that carry the command line and the RAM disk. */
#include "boot_tree.h"
#include "byte_order.h"
#include "checksum.h"

#define BOOTARGS_REPORT_BYTES  200u
/* Far more than any test RAM disk; keeps a wild range from taking minutes. */
#define INITRD_CRC_LIMIT       0x04000000u

/*
 * bootargs=<hex of the text before its NUL, at most 200 bytes>
 * bootargs_len=<property length, the NUL included>
 */
void check_bootargs(struct report *rep, const struct boot_tree *tree)
{
    uint32_t len, text_len = 0;
    const uint8_t *value;

    if (tree->chosen < 0)
        return;
    value = fdt_view_property(&tree->view, tree->chosen, "bootargs", &len);
    if (!value)
        return;
    while (text_len < len && value[text_len] != '\0')
        text_len++;
    report_bytes_hex(rep, "bootargs", value, text_len, BOOTARGS_REPORT_BYTES);
    report_hex(rep, "bootargs_len", len);
}

/*
 * initrd_start=, initrd_end= (64-bit, end exclusive), then initrd_crc=<CRC-32
 * of the bytes between, as zlib.crc32 gives it>, or initrd=bad (and a
 * failure) when the range is reversed, too large or outside RAM.
 */
void check_initrd(struct report *rep, const struct boot_tree *tree)
{
    uint64_t start, end;
    uint32_t table[256];

    if (tree->chosen < 0)
        return;
    int have_start = fdt_view_u64(&tree->view, tree->chosen, "halvo,initrd-start", &start) == 0;
    int have_end = fdt_view_u64(&tree->view, tree->chosen, "halvo,initrd-end", &end) == 0;
    if (!have_start && !have_end)
        return;
    if (have_start)
        report_hex64(rep, "initrd_start", (uint32_t)(start >> 32), (uint32_t)start);
    if (have_end)
        report_hex64(rep, "initrd_end", (uint32_t)(end >> 32), (uint32_t)end);
    if (!have_start || !have_end || end < start || end - start > INITRD_CRC_LIMIT
        || !boot_tree_window_holds(tree, start, end - start)) {
        report_text(rep, "initrd", "bad");
        report_failure(rep, "initrd");
        return;
    }
    crc32_make_table(table);
    uint32_t crc = crc32_feed(table, CRC32_INITIAL, address_to_pointer((uint32_t)start),
                              (uint32_t)(end - start)) ^ 0xffffffffu;
    report_hex(rep, "initrd_crc", crc);
}
