#include "boot_tree.h"

#define WINDOW_MASK   0xc0000000u
#define MARKER_BYTES  32u

void open_boot_tree(struct boot_tree *tree, const struct entry_state *st)
{
    tree->window_start = st->entry & WINDOW_MASK;
    tree->window_end = tree->window_start == WINDOW_MASK
        ? 0xffffffffu : tree->window_start + 0x40000000u;
    tree->present = 0;
    tree->chosen = FDT_NOT_FOUND;
    /* In user mode r2 may well be a pointer, but nothing here needs it. */
    if (!(st->have & HAVE_MIDR))
        return;
    if (fdt_view_open(&tree->view, st->r2, tree->window_start, tree->window_end) != 0)
        return;
    tree->present = 1;
    tree->chosen = fdt_view_find_path(&tree->view, "/chosen");
}

int boot_tree_window_holds(const struct boot_tree *tree, uint64_t address, uint64_t length)
{
    return address >= tree->window_start && address + length >= address
        && address + length <= tree->window_end;
}

void report_bytes_hex(struct report *rep, const char *key, const uint8_t *bytes,
                      uint32_t length, uint32_t max_bytes)
{
    char text[2 * 256 + 1];
    uint32_t n = length < max_bytes ? length : max_bytes;

    if (n > 256)
        n = 256;
    for (uint32_t i = 0; i < n; i++) {
        text[2 * i] = "0123456789abcdef"[bytes[i] >> 4];
        text[2 * i + 1] = "0123456789abcdef"[bytes[i] & 0xf];
    }
    text[2 * n] = '\0';
    /* An empty value would leave "key=" : say so instead. */
    report_text(rep, key, n ? text : "-");
}

/*
 * A test's own tree can carry root property "halvo-test,marker" (a string):
 * reporting it shows which tree reached the kernel.
 */
void check_tree_marker(struct report *rep, const struct boot_tree *tree)
{
    uint32_t len;
    const uint8_t *value;

    if (!tree->present)
        return;
    value = fdt_view_property(&tree->view, fdt_view_find_path(&tree->view, "/"),
                              "halvo-test,marker", &len);
    if (!value)
        return;
    while (len > 0 && value[len - 1] == '\0')
        len--;
    report_bytes_hex(rep, "marker", value, len, MARKER_BYTES);
}
