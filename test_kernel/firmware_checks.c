/*
 * What the UEFI firmware path leaves for the kernel: the system table and
 * the final memory map named in /chosen, and the configuration tables the
 * boot image installs.  Every firmware pointer is followed only into RAM
 * that the final map describes.
 */
#include "boot_tree.h"
#include "byte_order.h"
#include "uefi_view.h"

#define SYSTAB_SIGNATURE_LO   0x20494249u   /* "IBI " */
#define SYSTAB_SIGNATURE_HI   0x54535953u   /* "SYST" */
#define SYSTAB_SIZE           72u
#define SYSTAB_TABLE_COUNT    64u           /* NumberOfTableEntries */
#define SYSTAB_TABLES         68u           /* ConfigurationTable */
#define CONFIG_TABLES_MAX     256u

/* The virtual layout the boot image gives runtime regions. */
#define RUNTIME_VA_START      0x20000000u
#define ALIGN_64K             0x10000u
#define ALIGN_2M              0x200000u

#define EFI_ACPI_RECLAIM      9
#define SEED_SIZE_LIMIT       4096u
#define DISPLAY_RECORD_SIZE   64u
#define TPM_HEADER_SIZE       12u           /* log_size, preboot bytes, format (+3 pad) */
#define TPM_LOG_BYTES         9u

static const uint8_t CPU_STATE_RECORD_GUID[16] =
    EFI_GUID_BYTES(0xef79e4aa, 0x3c3d, 0x4989, 0xb9, 0x02, 0x07, 0xa9, 0x43, 0xe5, 0x50, 0xd2);
static const uint8_t MEMRESERVE_CONFIG_GUID[16] =
    EFI_GUID_BYTES(0x888eb0c6, 0x8ede, 0x4ff5, 0xa8, 0xf0, 0x9a, 0xee, 0x5c, 0xb9, 0x77, 0xc2);
static const uint8_t RNG_SEED_TABLE_GUID[16] =
    EFI_GUID_BYTES(0x1ce1e5bc, 0x7ceb, 0x42f2, 0x81, 0xe5, 0x8a, 0xad, 0xf1, 0x80, 0xf5, 0x7b);
static const uint8_t TPM_LOG_TABLE_GUID[16] =
    EFI_GUID_BYTES(0xb7799cb0, 0xeca2, 0x4943, 0x96, 0x67, 0x1f, 0xae, 0x07, 0xb7, 0x47, 0xfa);
static const uint8_t DISPLAY_TABLE_GUID[16] =
    EFI_GUID_BYTES(0xe03fc20a, 0x85dc, 0x406e, 0xb9, 0x0e, 0x4a, 0xb5, 0x02, 0x37, 0x1d, 0x95);

static void report_u64(struct report *rep, const char *key, uint64_t value)
{
    report_hex64(rep, key, (uint32_t)(value >> 32), (uint32_t)value);
}

static int all_zero(const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != 0)
            return 0;
    return 1;
}

/* --- the final memory map ------------------------------------------------ */

static uint64_t round_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) & ~(alignment - 1);
}

/*
 * Judges the VirtualStart of every runtime descriptor against the three
 * outcomes of the exit: packed from RUNTIME_VA_START in map order (64 KiB
 * steps, 2 MiB for regions that start on and span 2 MiB), all equal to
 * PhysicalStart (no virtual map installed), or all 0 (SetVirtualAddressMap
 * failed).  mmap_va names the first outcome that holds for all of them.
 */
static void judge_runtime_layout(struct report *rep, const struct uefi_memory_map *map)
{
    struct uefi_descriptor d;
    uint64_t next = RUNTIME_VA_START;
    uint32_t runtime = 0, first_unpacked = 0xffffffffu;
    int packed = 1, identity = 1, zero = 1;

    for (uint32_t i = 0; i < map->count; i++) {
        uefi_map_descriptor(map, i, &d);
        if (!uefi_descriptor_is_runtime(&d))
            continue;
        runtime++;
        uint64_t base = d.physical_start & ~(uint64_t)(ALIGN_64K - 1);
        uint64_t size = (d.pages << EFI_PAGE_SHIFT) + (d.physical_start - base);
        uint64_t alignment = (d.physical_start & (ALIGN_2M - 1)) == 0 && size >= ALIGN_2M
            ? ALIGN_2M : ALIGN_64K;
        uint64_t virt = round_up(next, alignment);
        if (d.virtual_start != virt + (d.physical_start - base) && packed) {
            packed = 0;
            first_unpacked = i;
        }
        next = virt + size;
        if (d.virtual_start != d.physical_start)
            identity = 0;
        if (d.virtual_start != 0)
            zero = 0;
    }
    report_hex(rep, "mmap_rt", runtime);
    const char *layout = runtime == 0 ? "none" : packed ? "packed" : identity ? "identity"
        : zero ? "zero" : 0;
    report_text(rep, "mmap", layout ? "ok" : "bad");
    report_text(rep, "mmap_va", layout ? layout : "mixed");
    if (!layout) {
        report_hex(rep, "mmap_bad", first_unpacked);
        report_failure(rep, "mmap");
    }
}

#define EFI_LOADER_CODE       1
#define LOADER_CODE_LISTED    4

/*
 * mmap_code=<start>+<bytes>,... : the EfiLoaderCode regions of the final map
 * (at most four), where the firmware's loader put the boot image; a test
 * compares their size with the image's own memory needs.
 */
static void report_loader_code(struct report *rep, const struct uefi_memory_map *map)
{
    char text[LOADER_CODE_LISTED * 36 + 1];
    uint32_t len = 0, listed = 0;
    struct uefi_descriptor d;

    for (uint32_t i = 0; i < map->count && listed < LOADER_CODE_LISTED; i++) {
        uefi_map_descriptor(map, i, &d);
        if (d.type != EFI_LOADER_CODE)
            continue;
        uint32_t words[2] = { (uint32_t)d.physical_start, (uint32_t)(d.pages << EFI_PAGE_SHIFT) };
        if (listed++)
            text[len++] = ',';
        for (int w = 0; w < 2; w++) {
            if (w)
                text[len++] = '+';
            int started = 0;
            for (int shift = 28; shift >= 0; shift -= 4) {
                uint32_t digit = (words[w] >> shift) & 0xf;
                if (digit || started || shift == 0) {
                    text[len++] = "0123456789abcdef"[digit];
                    started = 1;
                }
            }
        }
    }
    text[len] = '\0';
    report_text(rep, "mmap_code", listed ? text : "none");
}

/* Reads the four map properties; 0 with *map usable, -1 when absent, -2 bad. */
static int open_final_map(struct report *rep, const struct boot_tree *tree,
                          struct uefi_memory_map *map)
{
    uint64_t start;
    uint32_t size, desc_size, desc_ver;
    int found = 0;

    found += fdt_view_u64(&tree->view, tree->chosen, "halvo,uefi-mmap-start", &start) == 0;
    found += fdt_view_u32(&tree->view, tree->chosen, "halvo,uefi-mmap-size", &size) == 0;
    found += fdt_view_u32(&tree->view, tree->chosen, "halvo,uefi-mmap-desc-size", &desc_size) == 0;
    found += fdt_view_u32(&tree->view, tree->chosen, "halvo,uefi-mmap-desc-ver", &desc_ver) == 0;
    if (found == 0)
        return -1;
    if (found != 4) {
        report_text(rep, "mmap", "bad");
        report_failure(rep, "mmap");
        return -2;
    }
    report_u64(rep, "mmap_start", start);
    report_hex(rep, "mmap_size", size);
    report_hex(rep, "mmap_desc", desc_size);
    report_hex(rep, "mmap_ver", desc_ver);
    /* The placeholders (all ones) mean the exit never wrote the values. */
    if (!boot_tree_window_holds(tree, start, size)
        || uefi_map_init(map, (uint32_t)start, size, desc_size, desc_ver) != 0) {
        report_text(rep, "mmap", "bad");
        report_failure(rep, "mmap");
        return -2;
    }
    return 0;
}

/* --- configuration tables ----------------------------------------------- */

struct table_context {
    const struct boot_tree *tree;
    const struct uefi_memory_map *map;       /* null without a usable map */
    struct uefi_config_tables tables;
};

static int readable(const struct table_context *c, uint32_t address, uint32_t length)
{
    if (address == 0)
        return 0;
    if (c->map)
        return uefi_map_readable(c->map, address, length);
    return boot_tree_window_holds(c->tree, address, length);
}

static uint32_t find_table(const struct table_context *c, const uint8_t guid[16])
{
    if (c->map)
        return uefi_find_table(&c->tables, c->map, guid);
    struct uefi_memory_map none = { 0, 0, 0, 0, 0 };
    return uefi_find_table(&c->tables, &none, guid);
}

static void report_memory_type(struct report *rep, const char *key,
                               const struct table_context *c, uint32_t address)
{
    int type = c->map ? uefi_map_type_at(c->map, address) : -1;

    if (type < 0)
        report_text(rep, key, "none");
    else
        report_hex(rep, key, (uint32_t)type);
}

/* Returns the table's address, having reported <key>=absent or unreadable. */
static uint32_t locate(struct report *rep, const struct table_context *c,
                       const uint8_t guid[16], const char *key, uint32_t length)
{
    uint32_t address = find_table(c, guid);

    if (address == 0) {
        report_text(rep, key, "absent");
        return 0;
    }
    if (!readable(c, address, length)) {
        report_text(rep, key, "unreadable");
        report_failure(rep, key);
        return 0;
    }
    return address;
}

/* cpustate=present with the four words of the record, or cpustate=absent. */
static void check_cpu_state_record(struct report *rep, const struct table_context *c)
{
    uint32_t address = locate(rep, c, CPU_STATE_RECORD_GUID, "cpustate", 16);
    if (!address)
        return;
    const uint8_t *p = address_to_pointer(address);
    report_text(rep, "cpustate", "present");
    report_hex(rep, "cpu_entry_cpsr", load_le32(p));
    report_hex(rep, "cpu_entry_sctlr", load_le32(p + 4));
    report_hex(rep, "cpu_exit_cpsr", load_le32(p + 8));
    report_hex(rep, "cpu_exit_sctlr", load_le32(p + 12));
}

/* memreserve=ok (16 zero bytes), bad, or absent. */
static void check_memreserve(struct report *rep, const struct table_context *c)
{
    uint32_t address = locate(rep, c, MEMRESERVE_CONFIG_GUID, "memreserve", 16);
    if (!address)
        return;
    int ok = all_zero(address_to_pointer(address), 16);
    report_text(rep, "memreserve", ok ? "ok" : "bad");
    if (!ok)
        report_failure(rep, "memreserve");
}

/* rngseed=present seed_size= seed_bytes=nonzero|zero seed_mem=<type>, or absent. */
static void check_random_seed(struct report *rep, const struct table_context *c)
{
    uint32_t address = locate(rep, c, RNG_SEED_TABLE_GUID, "rngseed", 4);
    if (!address)
        return;
    const uint8_t *p = address_to_pointer(address);
    uint32_t size = load_le32(p);
    report_text(rep, "rngseed", "present");
    report_hex(rep, "seed_size", size);
    if (size > SEED_SIZE_LIMIT || !readable(c, address, 4 + size)) {
        report_text(rep, "seed_bytes", "unreadable");
        report_failure(rep, "rngseed");
    } else {
        report_text(rep, "seed_bytes", size == 0 || all_zero(p + 4, size) ? "zero" : "nonzero");
    }
    report_memory_type(rep, "seed_mem", c, address);
}

/*
 * tpmlog=present tpm_size= tpm_preboot= tpm_format= tpm_first=specid|other|none,
 * or tpmlog=absent.  tpm_first says whether the first event is the
 * crypto-agile log's header: PCR 0, EV_NO_ACTION, event data "Spec ID Event03".
 */
static void check_tpm_log(struct report *rep, const struct table_context *c)
{
    static const char SPEC_ID[16] = "Spec ID Event03";
    uint32_t address = locate(rep, c, TPM_LOG_TABLE_GUID, "tpmlog", TPM_HEADER_SIZE);
    if (!address)
        return;
    const uint8_t *p = address_to_pointer(address);
    uint32_t size = load_le32(p);
    report_text(rep, "tpmlog", "present");
    report_hex(rep, "tpm_size", size);
    report_hex(rep, "tpm_preboot", load_le32(p + 4));
    report_hex(rep, "tpm_format", p[8]);
    if (size > 0x1000000u || !readable(c, address, TPM_HEADER_SIZE + size)) {
        report_text(rep, "tpm_first", "unreadable");
        report_failure(rep, "tpmlog");
        return;
    }
    const uint8_t *event = p + TPM_LOG_BYTES;
    const char *first = "none";
    if (size >= 32 + 16) {
        int is_header = load_le32(event) == 0 && load_le32(event + 4) == 3
            && load_le32(event + 28) >= 16;
        for (int i = 0; i < 16 && is_header; i++)
            if (event[32 + i] != (uint8_t)SPEC_ID[i])
                is_header = 0;
        first = is_header ? "specid" : "other";
    }
    report_text(rep, "tpm_first", first);
}

/* Reserved byte ranges of the display record. */
static const uint8_t DISPLAY_RESERVED[][2] = {
    { 0x00, 0x0f }, { 0x10, 0x02 }, { 0x20, 0x04 }, { 0x2e, 0x04 }, { 0x34, 0x02 }, { 0x3e, 0x02 },
};

static void append_colour(char **out, char name, uint8_t bits, uint8_t shift)
{
    char *o = *out;
    *o++ = name;
    if (bits >= 16)
        *o++ = "0123456789abcdef"[bits >> 4];
    *o++ = "0123456789abcdef"[bits & 0xf];
    *o++ = '@';
    if (shift >= 16)
        *o++ = "0123456789abcdef"[shift >> 4];
    *o++ = "0123456789abcdef"[shift & 0xf];
    *out = o;
}

/*
 * display=present with the record's fields (disp_colours=r<bits>@<shift>,
 * g.., b.., x.. in hex), disp_reserved=zero|set and disp_mem=<memory type>;
 * or display=absent.
 */
static void check_display_record(struct report *rep, const struct table_context *c)
{
    uint32_t address = locate(rep, c, DISPLAY_TABLE_GUID, "display", DISPLAY_RECORD_SIZE);
    if (!address)
        return;
    const uint8_t *p = address_to_pointer(address);
    char colours[32], *o = colours;
    int reserved_zero = 1;

    report_text(rep, "display", "present");
    report_hex(rep, "disp_kind", p[0x0f]);
    report_hex(rep, "disp_w", load_le16(p + 0x12));
    report_hex(rep, "disp_h", load_le16(p + 0x14));
    report_hex(rep, "disp_bpp", load_le16(p + 0x16));
    report_hex64(rep, "disp_fb", load_le32(p + 0x3a), load_le32(p + 0x18));
    report_hex(rep, "disp_fbsize", load_le32(p + 0x1c));
    report_hex(rep, "disp_stride", load_le16(p + 0x24));
    append_colour(&o, 'r', p[0x26], p[0x27]);
    *o++ = ',';
    append_colour(&o, 'g', p[0x28], p[0x29]);
    *o++ = ',';
    append_colour(&o, 'b', p[0x2a], p[0x2b]);
    *o++ = ',';
    append_colour(&o, 'x', p[0x2c], p[0x2d]);
    *o = '\0';
    report_text(rep, "disp_colours", colours);
    report_hex(rep, "disp_pages", load_le16(p + 0x32));
    report_hex(rep, "disp_flags", load_le32(p + 0x36));
    for (uint32_t i = 0; i < sizeof DISPLAY_RESERVED / sizeof DISPLAY_RESERVED[0]; i++)
        if (!all_zero(p + DISPLAY_RESERVED[i][0], DISPLAY_RESERVED[i][1]))
            reserved_zero = 0;
    report_text(rep, "disp_reserved", reserved_zero ? "zero" : "set");
    report_memory_type(rep, "disp_mem", c, address);
}

/* --- the whole hand-over ------------------------------------------------- */

/*
 * systab=ok|bad|unreadable (with systab_addr=), then cfgtab=<entries> and
 * cfgtab_virt=0|1 (whether the array pointer had to be translated back
 * through the map), then one group of fields per configuration table.
 */
static void check_system_table(struct report *rep, struct table_context *c, uint64_t systab)
{
    report_u64(rep, "systab_addr", systab);
    if (systab >> 32 || !readable(c, (uint32_t)systab, SYSTAB_SIZE)) {
        report_text(rep, "systab", "unreadable");
        report_failure(rep, "systab");
        return;
    }
    const uint8_t *st = address_to_pointer((uint32_t)systab);
    int ok = load_le32(st) == SYSTAB_SIGNATURE_LO && load_le32(st + 4) == SYSTAB_SIGNATURE_HI;
    report_text(rep, "systab", ok ? "ok" : "bad");
    if (!ok) {
        report_failure(rep, "systab");
        return;
    }

    uint32_t count = load_le32(st + SYSTAB_TABLE_COUNT);
    uint32_t array = load_le32(st + SYSTAB_TABLES);
    int was_virtual = 0;
    if (c->map)
        array = uefi_map_to_physical(c->map, array, &was_virtual);
    if (count > CONFIG_TABLES_MAX || (count != 0 && !readable(c, array, count * 20))) {
        report_text(rep, "cfgtab", "unreadable");
        report_failure(rep, "cfgtab");
        return;
    }
    c->tables.entries = address_to_pointer(array);
    c->tables.count = count;
    c->tables.pointer_was_virtual = was_virtual;
    report_hex(rep, "cfgtab", count);
    report_hex(rep, "cfgtab_virt", (uint32_t)was_virtual);

    check_cpu_state_record(rep, c);
    check_memreserve(rep, c);
    check_random_seed(rep, c);
    check_tpm_log(rep, c);
    check_display_record(rep, c);
}

void check_uefi_handover(struct report *rep, const struct boot_tree *tree)
{
    struct uefi_memory_map map;
    struct table_context c;
    uint64_t systab;

    if (tree->chosen < 0)
        return;
    c.tree = tree;
    c.map = 0;
    c.tables.entries = 0;
    c.tables.count = 0;
    c.tables.pointer_was_virtual = 0;

    if (open_final_map(rep, tree, &map) == 0) {
        c.map = &map;
        judge_runtime_layout(rep, &map);
        report_loader_code(rep, &map);
    }
    if (fdt_view_u64(&tree->view, tree->chosen, "halvo,uefi-system-table", &systab) == 0)
        check_system_table(rep, &c, systab);
}
