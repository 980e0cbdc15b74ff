/*
 * Reading what UEFI firmware left for the kernel: the final memory map named
 * in /chosen, the system table and its configuration tables.  The firmware's
 * pointers are only followed when the range they name lies in memory the
 * map describes as RAM, so a wrong pointer shows as "unreadable", not as a
 * data abort.
 */
#ifndef HALVO_TEST_UEFI_VIEW_H
#define HALVO_TEST_UEFI_VIEW_H

#include <stdint.h>

#define EFI_MEMORY_RUNTIME_HI     0x80000000u  /* Attribute bit 63, in the high word */
#define EFI_PAGE_SHIFT            12
#define EFI_MEMORY_DESCRIPTOR_MIN 40u
#define UEFI_MAP_MAX_DESCRIPTORS  1024u

struct uefi_memory_map {
    const uint8_t *base;
    uint32_t size;
    uint32_t desc_size;
    uint32_t desc_version;
    uint32_t count;
};

struct uefi_descriptor {
    uint32_t type;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t pages;
    uint64_t attribute;
};

/* Checks the map's geometry (descriptor size, size a multiple of it, a sane
 * count); 0 when usable. */
int uefi_map_init(struct uefi_memory_map *map, uint32_t address, uint32_t size,
                  uint32_t desc_size, uint32_t desc_version);

void uefi_map_descriptor(const struct uefi_memory_map *map, uint32_t index,
                         struct uefi_descriptor *d);

int uefi_descriptor_is_runtime(const struct uefi_descriptor *d);

/* Is [address, address + length) inside one descriptor of RAM? */
int uefi_map_readable(const struct uefi_memory_map *map, uint32_t address, uint32_t length);

/* Type of the descriptor holding address, or -1 when no descriptor does. */
int uefi_map_type_at(const struct uefi_memory_map *map, uint32_t address);

/*
 * An address that SetVirtualAddressMap may have turned virtual, back to
 * physical: inside the virtual range of a runtime descriptor that was moved,
 * it maps to the same offset of its physical range; else it is unchanged.
 * *was_virtual (may be null) says which case applied.
 */
uint32_t uefi_map_to_physical(const struct uefi_memory_map *map, uint32_t address,
                              int *was_virtual);

/* The configuration tables reached from a system table. */
struct uefi_config_tables {
    const uint8_t *entries;    /* EFI_CONFIGURATION_TABLE[count], 20 bytes each */
    uint32_t count;
    int pointer_was_virtual;
};

/* VendorTable of the first entry with guid, translated back to physical;
 * 0 when absent. */
uint32_t uefi_find_table(const struct uefi_config_tables *tables,
                         const struct uefi_memory_map *map, const uint8_t guid[16]);

/* The 16 bytes of an EFI_GUID (Data1-Data3 little-endian, then Data4) from
 * the parts of its text form aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee. */
#define EFI_GUID_BYTES(a, b, c, d0, d1, e0, e1, e2, e3, e4, e5)                       \
    { (a) & 0xff, ((a) >> 8) & 0xff, ((a) >> 16) & 0xff, ((a) >> 24) & 0xff,           \
      (b) & 0xff, ((b) >> 8) & 0xff, (c) & 0xff, ((c) >> 8) & 0xff,                     \
      d0, d1, e0, e1, e2, e3, e4, e5 }

#endif
