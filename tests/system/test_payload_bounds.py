#!/usr/bin/env python3
"""No size word makes the boot program write outside the kernel's place or RAM.

Images whose unpacked_size_word does not match the kernel the stream holds:

- booted the legacy way through QEMU's loader on virt: a short word, whose
  kernel the decoder would overrun into the moved copy behind it, halts in
  report_and_halt's loop with nothing written past the kernel's end;
- a table of words on virt (128 MiB and 1 GiB), on a board that passes a tag
  list (versatilepb), and with device trees handed over by the test boot
  loader: a word whose kernel, or whose self-copy with its working memory,
  would lie outside RAM (as the tree or the tag list says where it ends),
  wrap past 4 GiB or leave the section map's executable window halts in
  place, before anything moves; one that fits halts in the decoder, in the
  moved copy.  Each in SVC mode, whatever mode the image was entered in;
- under EDK2: a word larger than the region the stub reserves is refused
  before boot services are left, and the firmware regains control.
"""

import dataclasses
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import KERNEL_RAM_OFFSET, build_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import (BOOT_FILE, TEST_BOARD_COMPATIBLE, boot_edk2_disk, boot_with_loader,  # noqa: E402
                     build_test_kernel, halt_probe, kernel_args, loader_args, machine_args,
                     plain_text)

RAM_BASE = 0x40000000
DESTINATION = RAM_BASE + KERNEL_RAM_OFFSET
QEMU_LOAD_ADDRESS = RAM_BASE + 0x10000
MODE_MASK = 0x1F
SVC_MODE = 0x13
MIB = 1 << 20
# QEMU's loader puts the image this far above the RAM base.
QEMU_LOAD_OFFSET = 0x10000
# The section map's executable window, from the page table below the
# destination rounded down to 256 KiB.
MMU_WINDOW_SIZE = 0x10000000
PAGE_TABLE_ROOM = 0x4000
# The region the EFI stub reserves for the kernel, less the part below the
# destination.
FIRMWARE_KERNEL_ROOM = 0x2000000 - 0x5000
HYP_VIRT = "virt,virtualization=on"
# The decoder runs through most of the stream before its output is full;
# under load that can take longer than the first look allows.  A halt
# before anything moves comes at once.
SETTLE_SECONDS = (5.0, 10.0, 20.0)
SETTLE_SECONDS_EARLY_HALT = (1.0,) + SETTLE_SECONDS
# How much memory behind the short kernel's end is read back: the gap below
# the moved image (at most 0x900 bytes) and the start of the moved image.
BEHIND_LENGTH = 0x1000


def probe_until_halted(image, memory, args=None, settles=SETTLE_SECONDS):
    """Probes the boot (QEMU's loader on virt unless args say otherwise),
    looking again later while the processor is still somewhere other than a
    branch to itself."""
    args = args or machine_args() + kernel_args(image)
    for settle in settles:
        probe = halt_probe(args, settle=settle, memory=memory)
        if probe.exited or probe.halted_in_loop:
            break
    return probe


def assert_halted_at(test, probe, expected, outcome="halts"):
    """The probed boot sits in report_and_halt's loop at expected, in SVC
    mode, and reported nothing."""
    test.assertFalse(probe.exited, "QEMU ended: the kernel or a crash was reached\n"
                     + probe.stderr[-2000:])
    test.assertEqual(probe.uart_reports + probe.host_reports, [])
    test.assertTrue(probe.halted_in_loop, "pc %#x holds %#x, cpsr %#x"
                    % (probe.pc, probe.instruction or 0, probe.cpsr or 0))
    test.assertEqual(probe.pc, expected, "pc %#x, report_halt_loop runs at %#x (%s)"
                     % (probe.pc, expected, outcome))
    test.assertEqual(probe.cpsr & MODE_MASK, SVC_MODE, "cpsr %#x" % probe.cpsr)


def memory_after_move(placed, address, length):
    """The bytes [address, address + length) as they are once the image has
    moved itself behind the kernel as placed sees it, before anything is
    unpacked: the copy from its destination on, the file as QEMU loaded it
    below that, and RAM as QEMU clears it elsewhere."""
    data = placed.path.read_bytes()
    copy_from = placed.symbol("resume_point") & ~31
    copy_to = QEMU_LOAD_ADDRESS + copy_from + placed.copy_distance(QEMU_LOAD_ADDRESS, DESTINATION)
    out = bytearray(length)
    for i in range(length):
        a = address + i
        if a >= copy_to:
            offset = copy_from + (a - copy_to)
        else:
            offset = a - QEMU_LOAD_ADDRESS
        if 0 <= offset < len(data):
            out[i] = data[offset]
    return bytes(out)


class ShortSizeWord(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="payload-bounds-"))
        cls.kernel = build_test_kernel()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_a_short_size_word_halts_in_report_and_halt(self):
        for short_by in (1 << 20, 4 << 10):
            with self.subTest(short_by=short_by):
                directory = self.scratch / ("short-%d" % short_by)
                directory.mkdir()
                size_word = self.kernel.stat().st_size - short_by
                image = build_image(self.kernel, directory, extra_args=["--size-word", str(size_word)])
                # The start-up code moves the image by the short size, as the
                # word it reads tells it to.
                placed = dataclasses.replace(image, kernel_size=size_word)
                expected = placed.running_address("report_halt_loop", QEMU_LOAD_ADDRESS, DESTINATION)

                kernel_end = DESTINATION + size_word
                probe = probe_until_halted(image.path, [(kernel_end, BEHIND_LENGTH)])
                assert_halted_at(self, probe, expected)
                # Nothing of the kernel was written at or past its end as the
                # size word gives it.
                found = probe.memory[kernel_end]
                before = memory_after_move(placed, kernel_end, BEHIND_LENGTH)
                changed = [i for i in range(BEHIND_LENGTH) if found[i:i + 1] != before[i:i + 1]]
                self.assertEqual(len(changed), 0, "%d bytes changed behind the kernel's end, the first "
                                 "at %#x" % (len(changed), kernel_end + changed[0]) if changed else "")



@dataclasses.dataclass
class Board:
    """Where a legacy boot puts things on one board."""
    machine: str
    cpu: str
    memory_mib: int
    ram_base: int
    load: int                      # where the image runs first

    @property
    def ram_end(self):
        return self.ram_base + self.memory_mib * MIB

    @property
    def destination(self):
        return self.ram_base + KERNEL_RAM_OFFSET

    def args(self, image):
        return machine_args(self.machine, self.cpu, self.memory_mib) + kernel_args(image)


def qemu_loader_board(machine, cpu, memory_mib, ram_base):
    return Board(machine, cpu, memory_mib, ram_base, ram_base + QEMU_LOAD_OFFSET)


VIRT = qemu_loader_board("virt", "cortex-a15", 128, RAM_BASE)
VIRT_1GIB = qemu_loader_board("virt", "cortex-a15", 1024, RAM_BASE)
VIRT_HYP = qemu_loader_board(HYP_VIRT, "cortex-a15", 128, RAM_BASE)
# No device tree: QEMU passes a tag list whose memory tag gives the RAM.
VERSATILE = qemu_loader_board("versatilepb", None, 128, 0)

# Outcomes: where report_and_halt's loop runs.
IN_PLACE = "halts in place"        # the placement check, before anything moves
IN_COPY = "halts in the copy"      # the decoder, after the self-copy


class SizeWordOutcomes:
    """Builds images around the test kernel with a given size word (one
    compression for all) and checks where the boot halts."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="size-words-"))
        cls.kernel = build_test_kernel()
        cls.kernel_size = cls.kernel.stat().st_size
        cls.plain = build_image(cls.kernel, cls.scratch / "plain")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def image_with_word(self, size_word):
        directory = self.scratch / ("word-%x" % size_word)
        if not (directory / "image.bin").exists():
            build_image(self.kernel, directory, stream=self.plain.stream,
                        extra_args=["--size-word", str(size_word)])
        return dataclasses.replace(self.plain, path=directory / "image.bin")

    def copy_heap_end(self, load, destination, size_word):
        """Where the moved copy's heap would end, if the image moved."""
        placed = dataclasses.replace(self.plain, kernel_size=size_word)
        return placed.running_address("__boot_heap_end", load, destination)

    def assertHaltsAt(self, args, image, load, destination, size_word, outcome):
        placed = dataclasses.replace(image, kernel_size=size_word)
        if outcome == IN_PLACE:
            expected = load + image.symbol("report_halt_loop")
        else:
            self.assertNotEqual(placed.copy_distance(load, destination), 0, "the image moves")
            expected = placed.running_address("report_halt_loop", load, destination)
        settles = SETTLE_SECONDS_EARLY_HALT if outcome == IN_PLACE else SETTLE_SECONDS
        probe = probe_until_halted(image.path, [(destination, 0x100)], args, settles)
        assert_halted_at(self, probe, expected, outcome)
        if outcome == IN_PLACE:
            self.assertEqual(probe.memory[destination], bytes(0x100), "nothing was unpacked")


class SizeWordTable(SizeWordOutcomes, unittest.TestCase):
    """Size words through QEMU's loader: virt (a device tree) and versatilepb
    (a tag list)."""

    def test_each_size_word_halts_where_expected(self):
        long_word = self.kernel_size + MIB
        rows = [  # what, board, size word, outcome
            ("long: the stream ends first", VIRT, long_word, IN_COPY),
            ("the copy would pass the end of RAM", VIRT, 0x07E00000, IN_PLACE),
            ("the kernel would pass the end of RAM", VIRT, 0x10000000, IN_PLACE),
            ("the copy would leave the executable window", VIRT_1GIB, 0x10000000, IN_PLACE),
            ("the kernel would end exactly at 4 GiB", VIRT, 0xBFFF8000, IN_PLACE),
            ("the kernel's end wraps", VIRT, 0xFFFFFFFF, IN_PLACE),
            ("long, entered in HYP", VIRT_HYP, long_word, IN_COPY),
            ("the copy would pass the end of RAM, entered in HYP", VIRT_HYP, 0x07E00000, IN_PLACE),
            ("tag list: long", VERSATILE, long_word, IN_COPY),
            ("tag list: the copy would pass the end of RAM", VERSATILE, 0x07E00000, IN_PLACE),
            ("tag list: the kernel would pass the end of RAM", VERSATILE, 0x10000000, IN_PLACE),
        ]
        for what, board, word, outcome in rows:
            with self.subTest(what, machine=board.machine, memory_mib=board.memory_mib,
                              size_word=hex(word)):
                kernel_end = board.destination + word
                copy_end = self.copy_heap_end(board.load, board.destination, word)
                window_end = ((board.destination - PAGE_TABLE_ROOM) & ~0x3FFFF) + MMU_WINDOW_SIZE
                # Each row tests what it says: the first limit its word breaks.
                if "4 GiB" in what or "wraps" in what:
                    self.assertGreaterEqual(kernel_end, 1 << 32)
                elif "kernel would pass" in what:
                    self.assertGreater(kernel_end, board.ram_end)
                elif "copy would pass" in what:
                    self.assertLessEqual(kernel_end, board.ram_end)
                    self.assertGreater(copy_end, board.ram_end)
                elif "window" in what:
                    self.assertLessEqual(copy_end, board.ram_end)
                    self.assertGreater(copy_end, window_end)
                else:
                    self.assertLessEqual(copy_end, min(board.ram_end, window_end))
                image = self.image_with_word(word)
                self.assertHaltsAt(board.args(image.path), image, board.load, board.destination,
                                   word, outcome)


def compile_tree(path, memory_nodes):
    """A tree with two address and two size cells and the given memory
    nodes, each a dict of property name -> [(base, size), ...]."""
    nodes = []
    for properties in memory_nodes:
        lowest = min(base for ranges in properties.values() for base, _ in ranges)
        lines = ["    memory@%x {" % lowest, '        device_type = "memory";']
        for name, ranges in properties.items():
            lines.append("        %s = <%s>;" % (name, " ".join("0x0 0x%x 0x0 0x%x" % r for r in ranges)))
        nodes.append("\n".join(lines + ["    };"]))
    source = "\n".join(["/dts-v1/;", "/ {", "    #address-cells = <2>;", "    #size-cells = <2>;",
                        '    compatible = "%s";' % TEST_BOARD_COMPATIBLE, "    chosen { };"]
                       + nodes + ["};", ""])
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(path), "-"],
                   input=source.encode(), check=True, capture_output=True)
    return path


class TreeSizeWords(SizeWordOutcomes, KernelReportAssertions):
    """Device trees handed over unchanged by the test boot loader (QEMU's
    -dtb would rewrite their memory nodes)."""

    LOAD = RAM_BASE + 0x100000
    TREE_ADDR = 0x46000000

    def boot_args(self, image, tree):
        return machine_args() + loader_args(image, self.LOAD, r1=0xFFFFFFFF, r2=self.TREE_ADDR,
                                            dtb=tree, dtb_addr=self.TREE_ADDR)

    def test_the_tree_says_where_ram_ends(self):
        whole = [(RAM_BASE, 128 * MIB)]
        word = 80 * MIB
        rows = [  # what, memory nodes, outcome
            ("halvo,usable-memory ends below the kernel's end",
             [{"reg": whole, "halvo,usable-memory": [(RAM_BASE, 64 * MIB)]}], IN_PLACE),
            ("reg alone holds kernel and copy", [{"reg": whole}], IN_COPY),
            ("RAM in two touching nodes holds them", [{"reg": [(RAM_BASE + 64 * MIB, 64 * MIB)]},
                                                     {"reg": [(RAM_BASE, 64 * MIB)]}], IN_COPY),
            ("a gap in RAM below the kernel's end", [{"reg": [(RAM_BASE, 64 * MIB),
                                                              (RAM_BASE + 65 * MIB, 63 * MIB)]}], IN_PLACE),
        ]
        image = self.image_with_word(word)
        for number, (what, nodes, outcome) in enumerate(rows):
            with self.subTest(what):
                tree = compile_tree(self.scratch / ("tree-%d.dtb" % number), nodes)
                self.assertHaltsAt(self.boot_args(image.path, tree), image, self.LOAD, DESTINATION,
                                   word, outcome)

    def test_a_kernel_across_touching_ranges_boots(self):
        # The test kernel (6 MiB) reaches from the first range into the next.
        tree = compile_tree(self.scratch / "split.dtb",
                            [{"reg": [(RAM_BASE, 4 * MIB), (RAM_BASE + 4 * MIB, 124 * MIB)]}])
        self.assertGreater(DESTINATION + self.kernel_size, RAM_BASE + 4 * MIB)
        run = boot_with_loader(self.plain.path, self.LOAD, r1=0xFFFFFFFF, r2=self.TREE_ADDR,
                               dtb=tree, dtb_addr=self.TREE_ADDR, timeout=20)
        report = self.assert_reached_kernel(run)
        self.assertEqual(report.hex("entry"), DESTINATION, report.line)


class FirmwareSizeWords(SizeWordOutcomes, unittest.TestCase):
    """The firmware path: the stub refuses a kernel larger than the region
    it reserved before it leaves boot services, so the decoder, which
    writes no more than the size word, stays inside that region."""

    def test_a_word_larger_than_the_reserved_region_is_refused(self):
        for word in (FIRMWARE_KERNEL_ROOM + 1, 0xFFFFFFFF):
            with self.subTest(size_word=hex(word)):
                run = boot_edk2_disk({BOOT_FILE: self.image_with_word(word).path})
                text = plain_text(run.stdout)
                self.assertIn("ERROR: Kernel image of %d bytes does not fit the %d bytes reserved for it"
                              % (word, FIRMWARE_KERNEL_ROOM), text, run.describe())
                self.assertTrue(run.stopped_early, "the firmware regained control\n" + run.describe())
                self.assertIsNone(run.report, run.describe())


if __name__ == "__main__":
    unittest.main()
