/*
 * The device tree the kernel was handed in r2, when there is one, and the
 * checks that read it.  Each check runs only when the tree holds the
 * properties it needs and adds its key=value fields to the report; see the
 * README for the keys.
 */
#ifndef HALVO_TEST_BOOT_TREE_H
#define HALVO_TEST_BOOT_TREE_H

#include <stdint.h>

#include "entry_state.h"
#include "fdt_reader.h"
#include "report.h"

struct boot_tree {
    int present;             /* r2 named a usable tree */
    struct fdt_view view;
    int chosen;              /* offset of /chosen, or FDT_NOT_FOUND */
    /* The memory r2 may point into: the 1 GiB-aligned gigabyte holding the
     * kernel, which on every board used here holds all of its RAM. */
    uint32_t window_start;
    uint32_t window_end;
};

void open_boot_tree(struct boot_tree *tree, const struct entry_state *st);

/* Is [address, address + length) inside the window? */
int boot_tree_window_holds(const struct boot_tree *tree, uint64_t address, uint64_t length);

/* Appends the bytes as lower-case hex (at most max_bytes of them). */
void report_bytes_hex(struct report *rep, const char *key, const uint8_t *bytes,
                      uint32_t length, uint32_t max_bytes);

void check_tree_marker(struct report *rep, const struct boot_tree *tree);    /* boot_tree.c */
void check_bootargs(struct report *rep, const struct boot_tree *tree);       /* chosen_checks.c */
void check_initrd(struct report *rep, const struct boot_tree *tree);         /* chosen_checks.c */
void check_uefi_handover(struct report *rep, const struct boot_tree *tree);  /* firmware_checks.c */
void check_pci_bridge(struct report *rep, const struct boot_tree *tree);     /* pci_check.c */

#endif
