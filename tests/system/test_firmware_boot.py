#!/usr/bin/env python3
"""The image started as a UEFI application by real firmware, and its
hand-over entry started directly in each firmware start state.

Every run carries the test kernel as payload; the kernel reads the tree it
was handed and reports the firmware path's records (see test_kernel/README.md):
- EDK2 (Debian's 32-bit ARM build) through its own kernel loader, the
  -append text being the load options, and from a FAT disk as
  \\EFI\\BOOT\\BOOTARM.EFI (empty load options);
- U-Boot's UEFI (bootefi after qfw load), in SVC and, with
  virtualization=on, in HYP mode with the HYP MMU on;
- the test boot loader calling firmware_handover_entry with a prepared tree
  in SVC and HYP mode, MMU on over a flat map or off, with A, I and F
  masked or clear, and in HYP mode with HSCTLR.CP15BEN clear.

    python3 tests/system/test_firmware_boot.py
"""

import itertools
import os
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
os.environ.setdefault("HALVO_BUILD", str(REPO / "build" / "test-firmware-boot"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import (BOOT_FILE, HANDOVER_DESTINATION, HANDOVER_TREE_ADDR,  # noqa: E402
                     LOADER_ADDR, LOADER_EXIT_BAD_FLAGS, LOADER_FLAG_MMU_ON, START_STATES,
                     boot_edk2_disk, boot_edk2_kernel, boot_firmware_handover, boot_uboot_efi,
                     boot_with_loader, build_test_kernel, plain_text)
from uefi_fixture import device_tree_source  # noqa: E402

PSR_MODE_MASK = 0x1F
PSR_SVC = 0x13
PSR_HYP = 0x1A
PSR_AIF = 0x1C0
HSCTLR_CP15BEN = 0x20
SCTLR_M = 0x1
SCTLR_MCI = 0x1005
PAGE_TABLE_BELOW_KERNEL = 0x4000
LOADER_PL1_TABLE = LOADER_ADDR + 0x4000          # test_loader/flat_map.h
EDK2_DESCRIPTOR_SIZE = 48
UBOOT_DESCRIPTOR_SIZE = 40

BOOTING_LINE = "EFI stub: Booting Halvo Kernel..."


def setUpModule():
    global WORK, IMAGE
    WORK, IMAGE = build_module_image("firmware-boot-", build_test_kernel())


class FirmwareBootAssertions(KernelReportAssertions):
    def assert_reached_kernel(self, run):
        report = super().assert_reached_kernel(run)
        self.assertEqual(report["sum"], "ok", report.line)
        self.assertEqual(report.hex("r1"), 0xFFFFFFFF, report.line)
        return report

    def assert_load_options(self, report, load_options):
        """"bootargs" holds the load options, NUL-terminated; none when empty."""
        if load_options:
            self.assertEqual(bytes.fromhex(report["bootargs"]).decode(), load_options, report.line)
            self.assertEqual(report.hex("bootargs_len"), len(load_options) + 1, report.line)
        else:
            self.assertNotIn("bootargs", report, report.line)

    def assert_firmware_records(self, report, descriptor_size, entry_mode=PSR_SVC):
        """r2 is the stub's tree: it names the system table and a final map
        packed by the exit's rule, and the processor-state and memory-
        reservation tables are installed with their contents."""
        fields = (report.get("systab"), report.get("mmap"), report.get("mmap_va"),
                  report.get("memreserve"), report.get("cpustate"))
        self.assertEqual(fields, ("ok", "ok", "packed", "ok", "present"), report.line)
        self.assertGreater(report.hex("mmap_rt"), 0, report.line)
        self.assertEqual(report.hex("mmap_desc"), descriptor_size, report.line)
        self.assertEqual(report.hex("mmap_size") % descriptor_size, 0, report.line)
        # Entry and exit state: the firmware's mode, its MMU on both times
        # (the exit record is taken before the decompressor turns it off).
        for when in ("entry", "exit"):
            self.assertEqual(report.hex("cpu_%s_cpsr" % when) & PSR_MODE_MASK, entry_mode,
                             report.line)
            self.assertEqual(report.hex("cpu_%s_sctlr" % when) & SCTLR_M, SCTLR_M, report.line)
        self.assertEqual(report["mode"], "hyp" if entry_mode == PSR_HYP else "svc", report.line)
        self.assert_image_region_covers_the_heap(report)

    def assert_image_region_covers_the_heap(self, report):
        """The firmware's loader reserved the image's memory with its stack
        and boot heap: the loader-code region it made for the image (the
        only one on these paths) is at least as large as the image's memory
        up to the heap's end."""
        needed = (IMAGE.symbol("__boot_heap_end") + 0xFFF) & ~0xFFF
        regions = [tuple(int(x, 16) for x in r.split("+"))
                   for r in report["mmap_code"].split(",") if r != "none"]
        self.assertTrue(any(size >= needed for _, size in regions),
                        "no loader-code region of 0x%x bytes: %s" % (needed, report.line))


class Edk2Boot(FirmwareBootAssertions):
    def test_kernel_loader_passes_the_append_text_as_load_options(self):
        for append in ["nokaslr", "console=ttyAMA0 root=/dev/vda rw loglevel=8", None]:
            with self.subTest(append=append):
                run = boot_edk2_kernel(IMAGE.path, append=append)
                report = self.assert_reached_kernel(run)
                self.assert_load_options(report, append)
                self.assert_firmware_records(report, EDK2_DESCRIPTOR_SIZE)
                console = plain_text(run.stdout)
                self.assertIn("EFI stub: Entering in SVC mode with MMU enabled", console)
                self.assertIn(BOOTING_LINE, console)

    def test_quiet_hides_the_booting_line_and_the_boot_goes_on(self):
        run = boot_edk2_kernel(IMAGE.path, append="quiet")
        report = self.assert_reached_kernel(run)
        self.assert_load_options(report, "quiet")
        self.assertNotIn(BOOTING_LINE, plain_text(run.stdout))

    def test_removable_media_boot_from_a_fat_disk(self):
        run = boot_edk2_disk({BOOT_FILE: IMAGE.path})
        report = self.assert_reached_kernel(run)
        self.assert_load_options(report, "")
        self.assert_firmware_records(report, EDK2_DESCRIPTOR_SIZE)


class UbootBoot(FirmwareBootAssertions):
    def test_bootefi_in_svc_with_lpae_translation(self):
        run = boot_uboot_efi(IMAGE.path, bootargs="nokaslr console=ttyAMA0")
        report = self.assert_reached_kernel(run)
        self.assert_load_options(report, "nokaslr console=ttyAMA0")
        self.assert_firmware_records(report, UBOOT_DESCRIPTOR_SIZE)

    def test_bootefi_in_hyp_with_the_hyp_mmu_on(self):
        """U-Boot on virt,virtualization=on starts applications in HYP mode
        with the HYP MMU on: the kernel is entered in HYP mode, HYP MMU off."""
        run = boot_uboot_efi(IMAGE.path, bootargs="nokaslr", machine="virt,virtualization=on")
        report = self.assert_reached_kernel(run)
        self.assert_firmware_records(report, UBOOT_DESCRIPTOR_SIZE, entry_mode=PSR_HYP)
        self.assertEqual(report.hex("hsctlr") & SCTLR_M, 0, report.line)


class HandoverStartStates(FirmwareBootAssertions):
    """firmware_handover_entry called like the stub's last call, in every
    start state; the kernel runs at the destination with the prepared tree."""

    @classmethod
    def setUpClass(cls):
        cls.tree = WORK / "handover.dtb"
        source = device_tree_source('bootargs = "from the stub";\n',
                                    'halvo-test,marker = "handover";\n')
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(cls.tree), "-"],
                       input=source.encode(), check=True, capture_output=True)

    def test_each_start_state_reaches_the_kernel(self):
        entry = IMAGE.symbol("firmware_handover_entry")
        for (mode, mmu_on), unmasked in itertools.product(START_STATES, (False, True)):
            with self.subTest(mode=mode, mmu_on=mmu_on, unmasked=unmasked):
                run = boot_firmware_handover(IMAGE.path, entry, self.tree, mode=mode,
                                             mmu_on=mmu_on, unmasked=unmasked)
                report = self.assert_reached_kernel(run)
                self.assertEqual(report.hex("r2"), HANDOVER_TREE_ADDR, report.line)
                self.assertEqual(bytes.fromhex(report["marker"]), b"handover", report.line)
                self.assert_load_options(report, "from the stub")
                self.assertEqual(report.hex("entry"), HANDOVER_DESTINATION, report.line)
                self.assertEqual(report["mode"], mode, report.line)
                if mode == "hyp":
                    self.assertEqual(report.hex("hsctlr") & SCTLR_M, 0, report.line)
                if mmu_on:
                    # The firmware's mapping was kept: no table of the
                    # decompressor's own below the kernel.
                    self.assertEqual(report["ptable"], "none", report.line)
                    if mode == "svc":
                        self.assertEqual(report.hex("ttbr0") & ~0x3FFF, LOADER_PL1_TABLE,
                                         report.line)
                else:
                    self.assertEqual(report["ptable"], "ok", report.line)
                    self.assertEqual(report.hex("ttbr0") & ~0x3FFF,
                                     HANDOVER_DESTINATION - PAGE_TABLE_BELOW_KERNEL, report.line)
                if mode == "hyp" and mmu_on:
                    # The loader entered with HSCTLR.CP15BEN clear; the
                    # entry set it before its first clean and the way out
                    # kept it (QEMU does not enforce it, so read it here).
                    self.assertEqual(report.hex("hsctlr") & HSCTLR_CP15BEN, HSCTLR_CP15BEN,
                                     report.line)
                # In SVC mode A, I and F stay as the firmware left them.  A
                # HYP start masks them: with the HYP MMU off the entry
                # switches modes itself, with it on the kernel is entered
                # through the HVC exception, whose entry into HYP mode sets
                # all three.
                masks = PSR_AIF if mode == "hyp" or not unmasked else 0
                self.assertEqual(report.hex("cpsr") & PSR_AIF, masks, report.line)


class LoaderMmuStart(unittest.TestCase):
    """The test loader's MMU-on start, seen by the raw test kernel (which
    rightly fails its own MMU-off check there)."""

    def test_mmu_and_caches_on_in_the_regime_of_the_entered_mode(self):
        kernel = build_test_kernel(0.25)
        for machine, mode, register in [("virt", "svc", "sctlr"),
                                        ("virt,virtualization=on", "svc", "sctlr"),
                                        ("virt,virtualization=on", "hyp", "hsctlr")]:
            with self.subTest(machine=machine, mode=mode):
                run = boot_with_loader(kernel, 0x40008000, mode=mode, flags=LOADER_FLAG_MMU_ON,
                                       machine=machine, timeout=15)
                report = run.report
                self.assertIsNotNone(report, run.describe())
                self.assertEqual(report.hex(register) & SCTLR_MCI, SCTLR_MCI, report.line)
                if register == "hsctlr":
                    # The state the image must mend: HYP's CP15 barriers off.
                    self.assertEqual(report.hex("hsctlr") & HSCTLR_CP15BEN, 0, report.line)
                self.assertEqual(report.why, [register], report.line)
                if register == "sctlr":
                    self.assertEqual(report.hex("ttbr0") & ~0x3FFF, LOADER_PL1_TABLE, report.line)

    def test_mmu_start_refused_where_the_tables_cannot_be_aligned(self):
        kernel = build_test_kernel(0.25)
        for loader_addr, flags in [(LOADER_ADDR + 0x20, LOADER_FLAG_MMU_ON),
                                   (LOADER_ADDR, LOADER_FLAG_MMU_ON | 0x1)]:
            with self.subTest(loader_addr=hex(loader_addr), flags=flags):
                run = boot_with_loader(kernel, 0x40008000, flags=flags, loader_addr=loader_addr,
                                       timeout=15)
                self.assertEqual(run.returncode, LOADER_EXIT_BAD_FLAGS, run.describe())


if __name__ == "__main__":
    unittest.main()
