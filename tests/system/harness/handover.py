"""Calling the image's firmware hand-over entry directly, through the test
boot loader, in each of the start states UEFI firmware may leave: SVC or
HYP mode, with the MMU on over a flat identity map or off.

The image is loaded raw (its file layout is its memory layout), a prepared
device tree beside it, and the loader enters the image at the entry's
offset with r0 = kernel destination, r1 = tree, r2 = the tree's size: the
registers of the EFI stub's last call.
"""

from pathlib import Path

from .boots import boot_with_loader

LOADER_FLAG_MMU_ON = 0x2            # test_loader/loader.h PB_FLAG_MMU_ON
LOADER_FLAG_UNMASKED = 0x4          # PB_FLAG_UNMASKED: entered with A, I and F clear
LOADER_MMU_FOOTPRINT = 0x9000       # test_loader/flat_map.h: the loader with its tables
HYP_MACHINE = "virt,virtualization=on"

# A layout inside virt's default 128 MiB: the image low, the 32 MiB kernel
# region above it (destination = region + 0x8000, page table in the 16 KiB
# below it), the tree behind the region, the loader in the last 64 KiB.
HANDOVER_IMAGE_ADDR = 0x41000000
HANDOVER_DESTINATION = 0x44008000
HANDOVER_TREE_ADDR = 0x46000000

START_STATES = [("svc", False), ("svc", True), ("hyp", False), ("hyp", True)]


def boot_firmware_handover(image, entry_offset, tree, mode="svc", mmu_on=False, unmasked=False,
                           image_addr=HANDOVER_IMAGE_ADDR, destination=HANDOVER_DESTINATION,
                           tree_addr=HANDOVER_TREE_ADDR, timeout=20, icount=False, extra=()):
    """Starts the image's hand-over entry (entry_offset from the image's
    first byte) in the given start state, with A, I and F unmasked when
    unmasked is set; returns a QemuRun."""
    tree = Path(tree)
    machine = HYP_MACHINE if mode == "hyp" else "virt"
    flags = (LOADER_FLAG_MMU_ON if mmu_on else 0) | (LOADER_FLAG_UNMASKED if unmasked else 0)
    return boot_with_loader(image, image_addr, mode=mode, r0=destination, r1=tree_addr,
                            r2=tree.stat().st_size, dtb=tree, dtb_addr=tree_addr, flags=flags,
                            entry=image_addr + entry_offset, machine=machine,
                            timeout=timeout, icount=icount, extra=extra)
