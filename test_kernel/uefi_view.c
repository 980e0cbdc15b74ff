/*
 * Decodes a firmware memory map in place and answers questions about addresses from it.
 * uefi_map_init must succeed first, since the lookups take base, desc_size and count from the map
 * without checking them again. Each lookup walks the descriptors from index 0, unpacks one at a
 * time into a local copy and stops at the first that fits. The configuration table search walks
 * its own array and uses the map only to translate the pointer it finds.
 */
#include "uefi_view.h"

#include "byte_order.h"

/* Memory types that are RAM the kernel may read. */
#define EFI_UNUSABLE_MEMORY        8
#define EFI_MEMORY_MAPPED_IO       11
#define EFI_MEMORY_MAPPED_IO_PORT  12
#define EFI_MAX_MEMORY_TYPE        15

#define CONFIG_ENTRY_SIZE          20u

/* Nothing is written to the map unless all checks pass. With desc_size 48, a size of 96 gives
   count 2 and rest 0, while 100 leaves rest 4 and is refused. A size of 0 is accepted as an empty
   map. */
int uefi_map_init(struct uefi_memory_map *map, uint32_t address, uint32_t size,
                  uint32_t desc_size, uint32_t desc_version)
{
    uint32_t count = 0;
    uint32_t rest = size;

    if (desc_size < EFI_MEMORY_DESCRIPTOR_MIN || desc_size % 8 != 0 || address == 0)
        return -1;
    /* Count by subtraction: the kernel has no divide. */
    while (rest >= desc_size && count <= UEFI_MAP_MAX_DESCRIPTORS) {
        /* The count limit in the condition ends the loop at 1025 at the latest, however large size
           is. */
        rest -= desc_size;
        count++;
    }
    if (rest != 0 || count > UEFI_MAP_MAX_DESCRIPTORS)
        return -1;
    map->base = address_to_pointer(address);
    map->size = size;
    map->desc_size = desc_size;
    map->desc_version = desc_version;
    map->count = count;
    return 0;
}

void uefi_map_descriptor(const struct uefi_memory_map *map, uint32_t index,
                         struct uefi_descriptor *d)
{
    const uint8_t *p = map->base;

    /* Steps by the firmware's desc_size, which may exceed the 40 bytes decoded here. The index is
       not checked, so callers keep it below count. */
    for (uint32_t i = 0; i < index; i++)
        p += map->desc_size;
    d->type = load_le32(p);
    d->physical_start = load_le64(p + 8);
    d->virtual_start = load_le64(p + 16);
    d->pages = load_le64(p + 24);
    d->attribute = load_le64(p + 32);
}

int uefi_descriptor_is_runtime(const struct uefi_descriptor *d)
{
    return (uint32_t)(d->attribute >> 32) & EFI_MEMORY_RUNTIME_HI ? 1 : 0;
}

static int is_ram_type(uint32_t type)
{
    return type != EFI_UNUSABLE_MEMORY && type != EFI_MEMORY_MAPPED_IO
        && type != EFI_MEMORY_MAPPED_IO_PORT && type < EFI_MAX_MEMORY_TYPE;
}

/* The caller passes the physical or the virtual start, so one helper serves both ranges. The end
   is exclusive: 16 pages from 0x40000000 end at 0x40010000. */
static uint64_t descriptor_end(const struct uefi_descriptor *d, uint64_t start)
{
    return start + (d->pages << EFI_PAGE_SHIFT);
}

int uefi_map_readable(const struct uefi_memory_map *map, uint32_t address, uint32_t length)
{
    struct uefi_descriptor d;
    /* Added in 64 bits so that a range ending exactly at 4 GiB gives 0x100000000 instead of
       wrapping to 0. */
    uint64_t end = (uint64_t)address + length;

    for (uint32_t i = 0; i < map->count; i++) {
        uefi_map_descriptor(map, i, &d);
        /* One descriptor must hold the whole range; a range that crosses into an adjacent one is
           reported unreadable. */
        if (is_ram_type(d.type) && d.physical_start <= address
            && end <= descriptor_end(&d, d.physical_start))
            return 1;
    }
    return 0;
}

int uefi_map_type_at(const struct uefi_memory_map *map, uint32_t address)
{
    struct uefi_descriptor d;

    for (uint32_t i = 0; i < map->count; i++) {
        uefi_map_descriptor(map, i, &d);
        if (d.physical_start <= address && address < descriptor_end(&d, d.physical_start))
            return (int)d.type;
    }
    return -1;
}

uint32_t uefi_map_to_physical(const struct uefi_memory_map *map, uint32_t address,
                              int *was_virtual)
{
    struct uefi_descriptor d;

    if (was_virtual)
        *was_virtual = 0;
    for (uint32_t i = 0; i < map->count; i++) {
        uefi_map_descriptor(map, i, &d);
        /* A virtual start of 0 or equal to the physical one counts as not moved. */
        if (!uefi_descriptor_is_runtime(&d) || d.virtual_start == d.physical_start
            || d.virtual_start == 0)
            continue;
        if (d.virtual_start <= address && address < descriptor_end(&d, d.virtual_start)) {
            if (was_virtual)
                *was_virtual = 1;
            /* With virtual start 0xc0000000 and physical start 0x48000000, address 0xc0001234
               becomes 0x48001234. */
            return (uint32_t)(d.physical_start + (address - d.virtual_start));
        }
    }
    return address;
}

uint32_t uefi_find_table(const struct uefi_config_tables *tables,
                         const struct uefi_memory_map *map, const uint8_t guid[16])
{
    for (uint32_t i = 0; i < tables->count; i++) {
        /* An entry is a 16-byte GUID followed by a 32-bit table pointer at offset 16. */
        const uint8_t *entry = tables->entries + i * CONFIG_ENTRY_SIZE;
        int same = 1;
        for (int k = 0; k < 16; k++)
            if (entry[k] != guid[k])
                same = 0;
        if (same)
            return uefi_map_to_physical(map, load_le32(entry + 16), 0);
    }
    return 0;
}
