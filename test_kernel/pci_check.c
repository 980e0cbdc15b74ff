/*
 * The PCI bus-master state the kernel inherits: on a tree with a generic
 * ECAM host bridge, scan the host's first bus for the first PCI-to-PCI
 * bridge (class 0x0604) and report its command register.
 */
#include "boot_tree.h"
#include "byte_order.h"

#define PCI_VENDOR_ID       0x00
#define PCI_COMMAND         0x04
#define PCI_CLASS_DEVICE    0x0a
#define PCI_HEADER_TYPE     0x0e
#define PCI_MULTI_FUNCTION  0x80
#define PCI_COMMAND_MASTER  0x4
#define PCI_CLASS_BRIDGE    0x0604
#define PCI_NO_DEVICE       0xffff

/* The bus number would be shifted in at bit 20; it is left out because only the first bus is read.
   Device 2, function 1, register 4 gives offset 0x10000 + 0x1000 + 4 = 0x11004. */
static uint16_t config_read16(uint32_t ecam, uint32_t device, uint32_t function, uint32_t reg)
{
    return *(volatile const uint16_t *)(ecam + (device << 15) + (function << 12) + reg);
}

static uint8_t config_read8(uint32_t ecam, uint32_t device, uint32_t function, uint32_t reg)
{
    return *(volatile const uint8_t *)(ecam + (device << 15) + (function << 12) + reg);
}

/* The first "reg" address of a child of the root, or -1 when not readable. */
static int host_window(const struct boot_tree *tree, int node, uint64_t *address)
{
    /* The devicetree defaults for a root node without these properties. */
    uint32_t address_cells = 2, size_cells = 1, len;
    int root = fdt_view_find_path(&tree->view, "/");
    const uint8_t *reg;

    fdt_view_u32(&tree->view, root, "#address-cells", &address_cells);
    fdt_view_u32(&tree->view, root, "#size-cells", &size_cells);
    reg = fdt_view_property(&tree->view, node, "reg", &len);
    /* len counts bytes and a cell is four, so 2 address and 1 size cells need at least 12.
       Bounding the cell counts first also keeps that product from wrapping. */
    if (!reg || address_cells < 1 || address_cells > 2 || size_cells > 2
        || len < 4 * (address_cells + size_cells))
        return -1;
    *address = address_cells == 2 ? load_be64(reg) : load_be32(reg);
    return 0;
}

/*
 * pci_ecam=<base>, then pci_bridge=<device>.<function> pci_cmd=<command
 * register> pci_bm=0|1, or pci_bridge=none when bus 0 has no bridge.
 */
void check_pci_bridge(struct report *rep, const struct boot_tree *tree)
{
    uint64_t ecam64;
    int depth, node;

    if (!tree->present)
        return;
    node = fdt_view_find_compatible(&tree->view, "pci-host-ecam-generic", &depth);
    /* Depth 1 means a child of the root, so the root's cell counts apply to its "reg". */
    if (node < 0 || depth != 1 || host_window(tree, node, &ecam64) != 0)
        return;
    report_hex64(rep, "pci_ecam", (uint32_t)(ecam64 >> 32), (uint32_t)ecam64);
    /* Pointers are 32 bits wide here, so a window at 0x4010000000 (high word 0x40) cannot be read. */
    if (ecam64 >> 32) {
        report_text(rep, "pci_bridge", "unreachable");
        return;
    }
    uint32_t ecam = (uint32_t)ecam64;
    for (uint32_t dev = 0; dev < 32; dev++) {
        for (uint32_t fn = 0; fn < 8; fn++) {
            if (config_read16(ecam, dev, fn, PCI_VENDOR_ID) == PCI_NO_DEVICE) {
                /* A device must implement function 0, so its absence skips the whole device; later
                   functions may have gaps. */
                if (fn == 0)
                    break;
                continue;
            }
            if (config_read16(ecam, dev, fn, PCI_CLASS_DEVICE) == PCI_CLASS_BRIDGE) {
                char where[8] = { 0 };
                uint16_t command = config_read16(ecam, dev, fn, PCI_COMMAND);
                where[0] = "0123456789abcdef"[dev >> 4];
                where[1] = "0123456789abcdef"[dev & 0xf];
                where[2] = '.';
                where[3] = (char)('0' + fn);
                /* Device numbers print in hex without a leading zero: device 18, function 3 is
                   "12.3", device 5 is "5.3". */
                report_text(rep, "pci_bridge", dev >= 16 ? where : where + 1);
                report_hex(rep, "pci_cmd", command);
                report_text(rep, "pci_bm", command & PCI_COMMAND_MASTER ? "1" : "0");
                return;
            }
            /* Single-function devices may answer at every function number, so functions 1 to 7 are
               probed only when function 0 sets this bit. */
            if (fn == 0 && !(config_read8(ecam, dev, 0, PCI_HEADER_TYPE) & PCI_MULTI_FUNCTION))
                break;
        }
    }
    report_text(rep, "pci_bridge", "none");
}
