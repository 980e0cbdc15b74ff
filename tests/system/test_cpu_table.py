#!/usr/bin/env python3
"""Cache and MMU control on every processor QEMU can boot an image on.

QEMU does not model caches, so a missing clean never shows here.  What does
show is a routine that executes a wrong instruction for the processor (the
boot stops), a wrong translation table (the boot faults once the MMU is on,
or the table left below the kernel breaks the rules) and a wrong control
register value.  The test kernel reports what the row left behind: SCTLR,
TTBR0 and DACR at entry, and its check of all 4096 entries of the abandoned
section table.  The ARM946 of canon-a1100 shows the protection-unit
routines the same way.

The section-table rules at addresses no board boot reaches (a window that
wraps past 4 GiB, code in the top MiB) are checked by a bare-metal probe
that runs the image's own build_section_map at chosen addresses.

    python3 tests/system/test_cpu_table.py
"""

import os
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_image  # noqa: E402
from harness import (TEST_BOARD_COMPATIBLE, boot_kernel, boot_with_loader, build_test_kernel, raw_load_args,  # noqa: E402
                     run_qemu)
from harness.paths import REPO_ROOT  # noqa: E402

PROBE_SOURCES = Path(__file__).resolve().parent / "cpu_table"

KERNEL_RAM_OFFSET = 0x8000
TABLE_BYTES = 0x4000

# SCTLR bits.
M, A, C, W, CP15BEN, I, RR, U, TRE = (1 << 0, 1 << 1, 1 << 2, 1 << 3, 1 << 5, 1 << 12,
                                      1 << 14, 1 << 22, 1 << 28)

# What each pair of enable and disable routines leaves in SCTLR at the jump
# (bits that must be set, bits that must be clear), and the DACR value of
# the enable.  The I bit stays as the enable set it: no disable touches it.
ROUTINES = {
    # mmu_v4_enable / mmu_v4_disable: 0x503d set, then M, C, W cleared.
    "v4": dict(set=I | RR, clear=M | C | W, dacr=0xFFFFFFFF),
    # mmu_v6_enable / mmu_v4_disable: as v4, with A off and U on.
    "v6": dict(set=I | RR | U, clear=M | C | W | A, dacr=0xFFFFFFFF),
    # mmu_v7_enable / mmu_v7_disable: M and C cleared, W untouched.
    "v7": dict(set=I | RR | U | CP15BEN, clear=M | C | A | TRE, dacr=0xFFFFFFFD),
}

# (machine, cpu, RAM base, MIDR as QEMU reports it, table row, routines).
# Every board loads the image at RAM base + 0x10000 with -kernel; the ones
# without a serial port in the test kernel still report through semihosting.
BOARDS = [
    ("versatilepb", None, 0x00000000, 0x41069265, 6, "v4"),
    ("integratorcp", "arm1026", 0x00000000, 0x4106A262, 16, "v4"),
    ("realview-eb", "arm1136", 0x00000000, 0x4117B363, 17, "v6"),
    ("n800", None, 0x80000000, 0x4107B362, 17, "v6"),
    ("realview-eb", "arm1176", 0x00000000, 0x410FB767, 18, "v7"),
    ("realview-eb-mpcore", None, 0x00000000, 0x410FB022, 18, "v7"),
    ("realview-pb-a8", None, 0x70000000, 0x410FC080, 18, "v7"),
    ("vexpress-a9", None, 0x60000000, 0x410FC090, 18, "v7"),
    ("vexpress-a15", "cortex-a15", 0x80000000, 0x414FC0F0, 18, "v7"),
    ("vexpress-a15", "cortex-a7", 0x80000000, 0x410FC075, 18, "v7"),
    ("virt", "cortex-a15", 0x40000000, 0x414FC0F0, 18, "v7"),
    ("virt", "cortex-a7", 0x40000000, 0x410FC075, 18, "v7"),
    ("raspi2b", None, 0x00000000, 0x410FC075, 18, "v7"),
    ("collie", None, 0xC0000000, 0x6901B119, 9, "v4"),
    ("mainstone", None, 0xA0000000, 0x69054117, 15, "v4"),
    ("akita", None, 0xA0000000, 0x69054114, 15, "v4"),
    ("tosa", None, 0xA0000000, 0x69052D00, 15, "v4"),
    ("cheetah", None, 0x10000000, 0x54029252, 14, "v4"),
]

# Boards that cannot boot an image this way, and why.
NOT_BOOTABLE = {
    "connex, verdex (PXA255)": "flash only: QEMU's -kernel does not start an image there",
    "virt with pre-ARMv7 processors": "QEMU refuses the combination",
    "ARM920T": "QEMU has no model of it",
}

BOOT_TIMEOUT = 60


def board_name(machine, cpu):
    return machine if cpu is None else "%s -cpu %s" % (machine, cpu)


def memory_tree(directory, base, size):
    """A device tree whose only memory node is [base, base + size)."""
    source = """/dts-v1/;
/ {
    #address-cells = <1>;
    #size-cells = <1>;
    compatible = "%s";
    chosen { };
    memory@%x {
        device_type = "memory";
        reg = <0x%x 0x%x>;
    };
};
""" % (TEST_BOARD_COMPATIBLE, base, base, size)
    path = Path(directory) / ("memory-%x.dtb" % base)
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path), "-"],
                   input=source.encode(), check=True, capture_output=True)
    return path


class CpuTableTestCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory(prefix="halvo-cpu-table-")
        cls.image = build_image(build_test_kernel(), Path(cls.scratch.name) / "image").path

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def assert_left_behind(self, run, destination, routines, code_section=None):
        """The kernel started at destination, with SCTLR, DACR and TTBR0 as
        the routines leave them and the section table intact below it."""
        self.assertEqual(run.returncode, 0, run.describe())
        report = run.report
        self.assertIsNotNone(report, run.describe())
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report.hex("entry"), destination, report.line)
        expect = ROUTINES[routines]
        sctlr = report.hex("sctlr")
        self.assertEqual(sctlr & expect["set"], expect["set"],
                         "SCTLR %#x lacks %#x" % (sctlr, expect["set"] & ~sctlr))
        self.assertEqual(sctlr & expect["clear"], 0,
                         "SCTLR %#x keeps %#x" % (sctlr, sctlr & expect["clear"]))
        self.assertEqual(report.hex("dacr"), expect["dacr"], report.line)
        self.assertEqual(report.hex("ttbr0"), destination - TABLE_BYTES, report.line)
        self.assertEqual(report["ptable"], "ok", report.line)
        if code_section is None:
            self.assertNotIn("ptcode", report, report.line)
        else:
            self.assertEqual(report.hex("ptcode"), code_section, report.line)


class EveryBoard(CpuTableTestCase):
    """Each processor QEMU boots: its row's enable ran (I, and the MMU
    over the table below the kernel), its disable ran (M and C clear)."""

    def test_each_board_boots_with_its_rows_routines(self):
        def boot(board):
            machine, cpu = board[0], board[1]
            return boot_kernel(self.image, machine=machine, cpu=cpu, timeout=BOOT_TIMEOUT)

        with ThreadPoolExecutor(max_workers=max(2, min(8, os.cpu_count() or 2))) as pool:
            runs = list(pool.map(boot, BOARDS))
        for (machine, cpu, ram_base, midr, row, routines), run in zip(BOARDS, runs):
            with self.subTest(board=board_name(machine, cpu), row=row):
                self.assert_left_behind(run, ram_base + KERNEL_RAM_OFFSET, routines)
                self.assertEqual(run.report.hex("midr"), midr, run.report.line)


class ProtectionUnit(CpuTableTestCase):
    """The one processor with a protection unit that QEMU models: the
    ARM946 of canon-a1100 (row 5).  The board starts only from a ROM, so it
    gets an empty one, and QEMU's generic loader puts the image at
    0x10000 and starts it there (r1 = r2 = 0: no boot data)."""

    def test_arm946_runs_the_protection_unit_routines(self):
        rom = Path(self.scratch.name) / "empty-rom.bin"
        rom.write_bytes(bytes(4096))
        run = run_qemu(["-M", "canon-a1100", "-bios", str(rom)] +
                       raw_load_args(self.image, 0x10000) +
                       ["-device", "loader,addr=0x10000,cpu-num=0"], timeout=BOOT_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.describe())
        report = run.report
        self.assertIsNotNone(report, run.describe())
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report.hex("midr"), 0x41059461, report.line)
        self.assertEqual(report.hex("entry"), KERNEL_RAM_OFFSET, report.line)
        sctlr = report.hex("sctlr")
        # mpu_v4_enable set I (and M, C, W, D); mpu_v4_disable cleared M, C, W.
        self.assertEqual(sctlr & I, I, "SCTLR %#x" % sctlr)
        self.assertEqual(sctlr & (M | C | W), 0, "SCTLR %#x" % sctlr)
        # On a protection unit the encodings the kernel reports as TTBR0 and
        # DACR are the data-cacheable and write-buffer bits: region 7 in both.
        self.assertEqual(report.hex("ttbr0"), 0x80, report.line)
        self.assertEqual(report.hex("dacr"), 0x80, report.line)
        self.assertEqual(report["ptable"], "none", report.line)


class BoardsThatCannotBootThisWay(unittest.TestCase):
    def test_named_with_the_reason(self):
        for board, reason in NOT_BOOTABLE.items():
            with self.subTest(board=board):
                self.skipTest(reason)


class LoadPositions(CpuTableTestCase):
    """The two cache-enable moments of the start-up code, through the test
    loader on virt (1 GiB) with a device tree that moves the RAM base."""

    def boot_at(self, image_addr, memory_base, memory_size):
        dtb = memory_tree(self.scratch.name, memory_base, memory_size)
        dtb_addr = 0x40080000
        return boot_with_loader(self.image, image_addr, mode="svc", r1=0xFFFFFFFF, r2=dtb_addr,
                                dtb=dtb, dtb_addr=dtb_addr, machine="virt", cpu="cortex-a15",
                                memory=1024, timeout=BOOT_TIMEOUT)

    def test_image_far_below_the_destination_enables_at_once_with_code_outside_the_window(self):
        # RAM base 0x44000000 from the tree: the destination lies more than
        # 1 MiB past the image, so the caches go on before anything else,
        # with the image's own sections (0x401, 0x402) outside the window.
        # Were they left execute-never, the boot would stop right there.
        run = self.boot_at(0x40100000, 0x44000000, 0x4000000)
        self.assert_left_behind(run, 0x44008000, "v7", code_section=0x401)

    def test_image_just_below_the_destination_enables_after_the_copy(self):
        # RAM base 0x40200000 and the image there: the table would lie on
        # the image, so the caches wait for the self-copy and the fix-up.
        run = self.boot_at(0x40200000, 0x40200000, 0x7E00000)
        self.assert_left_behind(run, 0x40208000, "v7")


class SectionMapProbe(unittest.TestCase):
    """build_section_map at addresses no boot reaches: on virt with 3 GiB
    of RAM, up to the top of the address space."""

    FLAGS = ["-marm", "-march=armv4", "-mfloat-abi=soft", "-mno-unaligned-access",
             "-ffreestanding", "-nostdlib", "-fno-exceptions", "-fno-rtti", "-Os",
             "-Wall", "-Wextra", "-Werror"]

    def build_probe(self, directory):
        objects = []
        sources = [(REPO_ROOT / "decompressor" / "section_map.S", "arm-none-eabi-gcc"),
                   (PROBE_SOURCES / "probe_entry.S", "arm-none-eabi-gcc"),
                   (PROBE_SOURCES / "section_map_probe.cpp", "arm-none-eabi-g++")]
        for source, compiler in sources:
            obj = Path(directory) / (source.stem + ".o")
            subprocess.run([compiler] + self.FLAGS + ["-I", str(REPO_ROOT / "decompressor"),
                                                      "-c", str(source), "-o", str(obj)],
                           check=True)
            objects.append(str(obj))
        elf = Path(directory) / "probe.elf"
        subprocess.run(["arm-none-eabi-g++"] + self.FLAGS +
                       ["-T", str(PROBE_SOURCES / "probe.ld"), "-o", str(elf)] + objects +
                       ["-lgcc"], check=True)
        return elf

    def test_table_rules_at_the_edges_of_the_address_space(self):
        with tempfile.TemporaryDirectory(prefix="halvo-section-map-") as directory:
            probe = self.build_probe(directory)
            run = run_qemu(["-M", "virt", "-cpu", "cortex-a15", "-m", "3072",
                            "-kernel", str(probe)], timeout=BOOT_TIMEOUT)
        self.assertEqual(run.returncode, 0, run.describe())
        self.assertNotIn("FAIL", run.stderr, run.stderr)


if __name__ == "__main__":
    unittest.main()
