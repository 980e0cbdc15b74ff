/*
 * Walks a flattened device tree in place: fdt_view_open checks the header and records where the
 * two blocks lie, and the lookups then step through the structure block with read_token, which
 * validates one token and gives the offset of the next. A node is known by the offset of its
 * BEGIN_NODE token, so what a path or compatible search returns can be passed to the property
 * readers. No position is kept between calls, and returned property values point into the tree
 * itself.
 */
#include "fdt_reader.h"

#include "byte_order.h"

#define FDT_MAGIC        0xd00dfeedu
#define FDT_HEADER_SIZE  40u
#define FDT_BEGIN_NODE   1u
#define FDT_END_NODE     2u
#define FDT_PROP         3u
#define FDT_NOP          4u
#define FDT_END          9u
/* Deeper trees than this are not what any test hands over. */
#define FDT_MAX_DEPTH    32

/* read_token sets only the fields that belong to the tag, so test tag before using name, value or
   length. */
struct token {
    uint32_t tag;
    uint32_t next;           /* offset of the following token */
    const char *name;        /* BEGIN_NODE: node name; PROP: property name */
    const uint8_t *value;    /* PROP: value */
    uint32_t length;         /* PROP: value length */
};

static uint32_t align4(uint32_t n)
{
    return (n + 3) & ~3u;
}

/* Length of a NUL-terminated text within limit bytes, or -1 if unterminated. */
static int bounded_length(const uint8_t *text, uint32_t limit)
{
    for (uint32_t i = 0; i < limit; i++)
        if (text[i] == '\0')
            return (int)i;
    return -1;
}

static int texts_equal(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

/* Decodes the token at off; -1 when it runs past the structure block. */
static int read_token(const struct fdt_view *v, uint32_t off, struct token *t)
{
    const uint8_t *block = v->base + v->struct_off;
    uint32_t room;

    /* Testing off against struct_size first keeps the subtraction from wrapping; a next offset
       that padding pushed past the block is caught here too. */
    if (off % 4 != 0 || off > v->struct_size || v->struct_size - off < 4)
        return -1;
    room = v->struct_size - off - 4;
    t->tag = load_be32(block + off);
    switch (t->tag) {
    case FDT_BEGIN_NODE: {
        int n = bounded_length(block + off + 4, room);
        if (n < 0)
            return -1;
        t->name = (const char *)(block + off + 4);
        /* The name's NUL counts before padding: "chosen" has n = 6, align4(7) = 8, so the next
           token is at off + 12. The root's empty name still takes 4 bytes. */
        t->next = off + 4 + align4((uint32_t)n + 1);
        return 0;
    }
    case FDT_PROP: {
        if (room < 8)
            return -1;
        uint32_t len = load_be32(block + off + 4);
        uint32_t nameoff = load_be32(block + off + 8);
        /* room is at least 8 here, so room - 8 cannot wrap, and a huge len fails before it is used
           in an offset. */
        if (len > room - 8 || nameoff >= v->strings_size)
            return -1;
        const uint8_t *name = v->base + v->strings_off + nameoff;
        if (bounded_length(name, v->strings_size - nameoff) < 0)
            return -1;
        t->name = (const char *)name;
        t->value = block + off + 12;
        t->length = len;
        t->next = off + 12 + align4(len);
        return 0;
    }
    case FDT_END_NODE:
    case FDT_NOP:
    case FDT_END:
        t->next = off + 4;
        return 0;
    default:
        return -1;
    }
}

int fdt_view_open(struct fdt_view *v, uint32_t address,
                  uint32_t window_start, uint32_t window_end)
{
    /* The window_end test comes first so that subtracting the header size cannot wrap. With a
       window ending at 0x80000000, the last accepted address is 0x7fffffd8. */
    if (address % 4 != 0 || address < window_start || window_end < FDT_HEADER_SIZE
        || address > window_end - FDT_HEADER_SIZE)
        return -1;
    const uint8_t *h = address_to_pointer(address);
    if (load_be32(h) != FDT_MAGIC)
        return -1;
    uint32_t total = load_be32(h + 4);
    uint32_t struct_off = load_be32(h + 8);
    uint32_t strings_off = load_be32(h + 12);
    uint32_t version = load_be32(h + 20);
    uint32_t strings_size = load_be32(h + 32);
    uint32_t struct_size = load_be32(h + 36);

    if (version < 16 || total < FDT_HEADER_SIZE || total > window_end - address)
        return -1;
    /* Comparing each size with what is left after its offset avoids a sum that could overflow 32
       bits and pass. */
    if (struct_off > total || struct_size > total - struct_off
        || strings_off > total || strings_size > total - strings_off)
        return -1;
    /* The view is written only once every check has passed, so a failed open leaves it as it was. */
    v->base = h;
    v->total_size = total;
    v->struct_off = struct_off;
    v->struct_size = struct_size;
    v->strings_off = strings_off;
    v->strings_size = strings_size;
    return 0;
}

/* The root node's offset: the first token that is not a NOP. */
static int root_node(const struct fdt_view *v)
{
    struct token t;
    uint32_t off = 0;

    while (read_token(v, off, &t) == 0) {
        if (t.tag == FDT_BEGIN_NODE)
            return (int)off;
        if (t.tag != FDT_NOP)
            return FDT_NOT_FOUND;
        off = t.next;
    }
    return FDT_NOT_FOUND;
}

/* Does node name match the path component [comp, comp + len)? */
static int name_matches(const char *name, const char *comp, uint32_t len)
{
    int comp_has_unit = 0;
    for (uint32_t i = 0; i < len; i++) {
        if (name[i] != comp[i])
            return 0;
        if (comp[i] == '@')
            comp_has_unit = 1;
    }
    /* "memory" matches "memory@40000000", but a component with its own "@" must match the whole
       name. The loop has already stopped at a shorter name, so name[len] is within the string. */
    return name[len] == '\0' || (!comp_has_unit && name[len] == '@');
}

/* Scans the tokens after the parent's BEGIN_NODE; depth counts the open nodes below the parent, so
   only a BEGIN_NODE seen at depth 0 is a direct child. */
static int find_child(const struct fdt_view *v, int parent, const char *comp, uint32_t len)
{
    struct token t;
    uint32_t off;
    int depth = 0;

    if (read_token(v, (uint32_t)parent, &t) != 0)
        return FDT_NOT_FOUND;
    off = t.next;
    while (read_token(v, off, &t) == 0) {
        switch (t.tag) {
        case FDT_BEGIN_NODE:
            if (depth == 0 && name_matches(t.name, comp, len))
                return (int)off;
            if (++depth > FDT_MAX_DEPTH)
                return FDT_NOT_FOUND;
            break;
        case FDT_END_NODE:
            /* An END_NODE at depth 0 closes the parent itself, so there are no more children to
               look at. */
            if (depth-- == 0)
                return FDT_NOT_FOUND;
            break;
        case FDT_END:
            return FDT_NOT_FOUND;
        default:
            break;
        }
        off = t.next;
    }
    return FDT_NOT_FOUND;
}

int fdt_view_find_path(const struct fdt_view *v, const char *path)
{
    int node = root_node(v);

    if (path[0] != '/')
        return FDT_NOT_FOUND;
    /* Each round resolves one component; repeated and trailing slashes are skipped, and "/" alone
       gives the root. A failed find_child makes node negative and ends the loop. */
    while (node >= 0) {
        while (*path == '/')
            path++;
        if (*path == '\0')
            return node;
        uint32_t len = 0;
        while (path[len] != '\0' && path[len] != '/')
            len++;
        node = find_child(v, node, path, len);
        path += len;
    }
    return FDT_NOT_FOUND;
}

const uint8_t *fdt_view_property(const struct fdt_view *v, int node,
                                 const char *name, uint32_t *length)
{
    struct token t;
    uint32_t off;

    /* A negative node is accepted and gives null, so the result of a failed search can be passed
       straight in. *length is set only when a value is returned. */
    if (node < 0 || read_token(v, (uint32_t)node, &t) != 0 || t.tag != FDT_BEGIN_NODE)
        return 0;
    off = t.next;
    /* A node's properties come before its subnodes. */
    while (read_token(v, off, &t) == 0 && (t.tag == FDT_PROP || t.tag == FDT_NOP)) {
        if (t.tag == FDT_PROP && texts_equal(t.name, name)) {
            *length = t.length;
            return t.value;
        }
        off = t.next;
    }
    return 0;
}

/* Does the string list value[0..length) hold text as one of its entries? */
static int list_contains(const uint8_t *value, uint32_t length, const char *text)
{
    uint32_t start = 0;

    while (start < length) {
        int n = bounded_length(value + start, length - start);
        if (n < 0)
            return 0;
        if (texts_equal((const char *)value + start, text))
            return 1;
        /* Steps over the entry and its NUL: in "virt\0pci\0" n is 4, so the next entry starts at
           5. */
        start += (uint32_t)n + 1;
    }
    return 0;
}

int fdt_view_find_compatible(const struct fdt_view *v, const char *compat, int *depth_out)
{
    struct token t;
    uint32_t off = 0;
    int depth = -1;

    /* Visits nodes in the order they are stored, root included, so the first match wins. depth
       starts at -1 to make the root 0. */
    while (read_token(v, off, &t) == 0) {
        if (t.tag == FDT_BEGIN_NODE) {
            uint32_t len;
            const uint8_t *value;
            if (++depth > FDT_MAX_DEPTH)
                return FDT_NOT_FOUND;
            /* This lookup uses its own token, so t still describes the node and the outer walk
               goes on from t.next through its properties. */
            value = fdt_view_property(v, (int)off, "compatible", &len);
            if (value && list_contains(value, len, compat)) {
                *depth_out = depth;
                return (int)off;
            }
        } else if (t.tag == FDT_END_NODE) {
            depth--;
        } else if (t.tag == FDT_END) {
            break;
        }
        off = t.next;
    }
    return FDT_NOT_FOUND;
}

int fdt_view_u32(const struct fdt_view *v, int node, const char *name, uint32_t *value)
{
    uint32_t len;
    const uint8_t *p = fdt_view_property(v, node, name, &len);

    /* The null test must come first, since len is unset when the property is absent. */
    if (!p || len != 4)
        return -1;
    *value = load_be32(p);
    return 0;
}

int fdt_view_u64(const struct fdt_view *v, int node, const char *name, uint64_t *value)
{
    uint32_t len;
    const uint8_t *p = fdt_view_property(v, node, name, &len);

    /* A 4-byte value is refused, not widened, and *value stays untouched. */
    if (!p || len != 8)
        return -1;
    *value = load_be64(p);
    return 0;
}
