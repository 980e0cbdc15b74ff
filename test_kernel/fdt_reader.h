/*
 * A small read-only reader of flattened device trees: open a tree at an
 * address, find a node by path or by "compatible" string, read a property.
 * Every read is bounds-checked against the header's totalsize, so a broken
 * tree gives "not found" and never a read past its end.
 */
#ifndef HALVO_TEST_FDT_READER_H
#define HALVO_TEST_FDT_READER_H

#include <stdint.h>

#define FDT_NOT_FOUND (-1)

struct fdt_view {
    const uint8_t *base;
    uint32_t total_size;
    uint32_t struct_off;     /* structure block, from base */
    uint32_t struct_size;
    uint32_t strings_off;    /* strings block, from base */
    uint32_t strings_size;
};

/*
 * Checks the header at address (magic, version 16 or later, blocks inside
 * totalsize) and fills view; 0 on success, -1 when this is no usable tree.
 * Only addresses inside [window_start, window_end) are read, so a boot
 * register that holds something else than a tree pointer is never
 * dereferenced outside memory the caller knows to exist.
 */
int fdt_view_open(struct fdt_view *view, uint32_t address,
                  uint32_t window_start, uint32_t window_end);

/* Offset (within the structure block) of the node at path, or FDT_NOT_FOUND.
 * A path component without "@" also matches a node name with a unit address. */
int fdt_view_find_path(const struct fdt_view *view, const char *path);

/* Offset of the first node whose "compatible" list holds compat, with its
 * depth (root 0) in *depth; FDT_NOT_FOUND when there is none. */
int fdt_view_find_compatible(const struct fdt_view *view, const char *compat, int *depth);

/* The value of the node's property name and its length, or null. */
const uint8_t *fdt_view_property(const struct fdt_view *view, int node,
                                 const char *name, uint32_t *length);

/* A property of exactly 4 or 8 bytes read as a big-endian number; returns
 * 0 and sets *value, or -1 when absent or of another length. */
int fdt_view_u32(const struct fdt_view *view, int node, const char *name, uint32_t *value);
int fdt_view_u64(const struct fdt_view *view, int node, const char *name, uint64_t *value);

#endif
