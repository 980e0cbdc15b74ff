#!/usr/bin/env python3
"""The decoder writes nothing past the kernel's end that the size word names.

Images whose unpacked_size_word is shorter than the kernel the stream holds,
booted the legacy way through QEMU's loader on virt: the start-up code places
its moved copy, stack and heap right behind the short kernel, so a decoder
that wrote on would overwrite the running program.  Each must stop in
report_and_halt's loop, in SVC mode, and never reach the kernel.
"""

import dataclasses
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_image  # noqa: E402
from harness import build_test_kernel, halt_probe, kernel_args, machine_args  # noqa: E402

RAM_BASE = 0x40000000
DESTINATION = RAM_BASE + 0x8000
QEMU_LOAD_ADDRESS = RAM_BASE + 0x10000
MODE_MASK = 0x1F
SVC_MODE = 0x13
# The decoder runs through most of the stream before its output is full;
# under load that can take longer than the first look allows.
SETTLE_SECONDS = (5.0, 10.0, 20.0)
# How much memory behind the short kernel's end is read back: the gap below
# the moved image (at most 0x900 bytes) and the start of the moved image.
BEHIND_LENGTH = 0x1000


def probe_until_halted(image, memory):
    """Probes the boot, looking again later while the processor is still
    somewhere other than a branch to itself."""
    for settle in SETTLE_SECONDS:
        probe = halt_probe(machine_args() + kernel_args(image), settle=settle, memory=memory)
        if probe.exited or probe.halted_in_loop:
            break
    return probe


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
                self.assertFalse(probe.exited, "QEMU ended: the kernel or a crash was reached\n"
                                 + probe.stderr[-2000:])
                self.assertEqual(probe.uart_reports + probe.host_reports, [])
                self.assertTrue(probe.halted_in_loop, "pc %#x holds %#x, cpsr %#x"
                                % (probe.pc, probe.instruction or 0, probe.cpsr or 0))
                self.assertEqual(probe.pc, expected, "pc %#x, report_halt_loop runs at %#x"
                                 % (probe.pc, expected))
                self.assertEqual(probe.cpsr & MODE_MASK, SVC_MODE, "cpsr %#x" % probe.cpsr)
                # Nothing of the kernel was written at or past its end as the
                # size word gives it.
                found = probe.memory[kernel_end]
                before = memory_after_move(placed, kernel_end, BEHIND_LENGTH)
                changed = [i for i in range(BEHIND_LENGTH) if found[i:i + 1] != before[i:i + 1]]
                self.assertEqual(len(changed), 0, "%d bytes changed behind the kernel's end, the first "
                                 "at %#x" % (len(changed), kernel_end + changed[0]) if changed else "")


if __name__ == "__main__":
    unittest.main()
