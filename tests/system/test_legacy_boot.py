#!/usr/bin/env python3
"""The image booted the legacy way, under real boot loaders, on virt.

The payload is the project's test kernel: it checks the entry contract and
its own bytes and reports over the serial line and semihosting.  A damaged
payload must never reach the kernel: the processor has to sit in the halt
loop of the boot program, where the boot program finally runs.
"""

import os
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_image  # noqa: E402
from harness import (LOADER_FLAG_UNMASKED, boot_kernel, boot_uboot_legacy,  # noqa: E402
                     boot_with_loader, build_test_kernel, dump_dtb, halt_probe, kernel_args,
                     loader_args, machine_args)

RAM_BASE = 0x40000000
DESTINATION = RAM_BASE + 0x8000
QEMU_LOAD_ADDRESS = RAM_BASE + 0x10000     # QEMU's -kernel on every board
QEMU_TREE_ADDRESS = RAM_BASE + 0x4000000   # min(RAM / 2, 128 MiB) with the default 128 MiB
LOADER_TREE_ADDRESS = RAM_BASE + 0x7000000
IRQ_FIQ_MASKED = 0xC0
ASYNC_ABORT_MASKED = 0x100
HYP_VIRT = "virt,virtualization=on"


class LegacyBoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="legacy-boot-"))
        cls.kernel = build_test_kernel()
        cls.image = build_image(cls.kernel, cls.scratch / "good")
        cls.tree = dump_dtb()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def assert_kernel_entered(self, run, r1, r2=None, mode="svc"):
        """The test kernel ran at the destination, checked itself and passed."""
        report = run.report
        self.assertIsNotNone(report, run.describe())
        self.assertTrue(report.passed, report.line)
        self.assertEqual(run.returncode, 0, run.describe())
        self.assertEqual(report.hex("r0"), 0)
        self.assertEqual(report.hex("r1"), r1, report.line)
        if r2 is not None:
            self.assertEqual(report.hex("r2"), r2, report.line)
        self.assertEqual(report["mode"], mode, report.line)
        self.assertEqual(report.hex("entry"), DESTINATION, report.line)
        self.assertEqual(report.hex("size"), self.image.kernel_size, report.line)
        self.assertEqual(report["sum"], "ok", report.line)
        self.assertEqual(report.hex("cpsr") & IRQ_FIQ_MASKED, IRQ_FIQ_MASKED, report.line)
        self.assertEqual(report.hex("sctlr") & 0x5, 0, "MMU or data cache left on: " + report.line)
        return report

    def test_qemu_loader_moves_the_image_and_enters_the_kernel(self):
        # Loaded at RAM base + 0x10000, above the destination: the kernel
        # would overwrite the image, so the image copies itself first.
        self.assertNotEqual(self.image.copy_distance(QEMU_LOAD_ADDRESS, DESTINATION), 0)
        run = boot_kernel(self.image.path)
        self.assert_kernel_entered(run, r1=0xFFFFFFFF, r2=QEMU_TREE_ADDRESS)
        self.assertTrue(run.reports_agree, run.describe())

    def test_uboot_legacy_boot(self):
        run = boot_uboot_legacy(self.image.path)
        report = self.assert_kernel_entered(run, r1=0)
        self.assertNotEqual(report.hex("r2"), 0, "U-Boot passes its device tree")

    def test_load_positions(self):
        # (load address, whether the image must move itself)
        positions = [
            (DESTINATION, True),             # at its own destination
            (RAM_BASE + 0x4000000, False),   # high above: the kernel ends below the code
        ]
        for address, moves in positions:
            with self.subTest(load_address=hex(address)):
                self.assertEqual(self.image.copy_distance(address, DESTINATION) != 0, moves)
                run = boot_with_loader(self.image.path, address, r1=0x1234, r2=LOADER_TREE_ADDRESS,
                                       dtb=self.tree, dtb_addr=LOADER_TREE_ADDRESS)
                self.assert_kernel_entered(run, r1=0x1234, r2=LOADER_TREE_ADDRESS)

    def test_every_start_mode_ends_in_svc_with_interrupts_masked(self):
        # User mode asks the debug monitor (here the test loader) for SVC
        # through the semihosting call; the other modes switch directly, HYP
        # through an exception return.  Entered with A, I and F masked or
        # clear, the kernel always starts with IRQ and FIQ masked by the
        # image itself.  A is masked where the image left HYP mode; a PL1
        # mode switch writes only the control field, so A stays as the
        # loader set it.
        starts = [(mode, "virt") for mode in ("usr", "svc", "sys", "irq", "fiq", "abt", "und")]
        starts.append(("hyp", HYP_VIRT))
        for mode, machine in starts:
            for unmasked in (False, True):
                with self.subTest(mode=mode, unmasked=unmasked):
                    run = boot_with_loader(self.image.path, QEMU_LOAD_ADDRESS, mode=mode, r1=7,
                                           r2=LOADER_TREE_ADDRESS, dtb=self.tree,
                                           dtb_addr=LOADER_TREE_ADDRESS, machine=machine,
                                           flags=LOADER_FLAG_UNMASKED if unmasked else 0)
                    report = self.assert_kernel_entered(run, r1=7, r2=LOADER_TREE_ADDRESS,
                                                        mode="hyp" if mode == "hyp" else "svc")
                    abort_mask = 0 if unmasked and mode != "hyp" else ASYNC_ABORT_MASKED
                    self.assertEqual(report.hex("cpsr") & ASYNC_ABORT_MASKED, abort_mask,
                                     report.line)


class DamagedPayload(unittest.TestCase):
    """Every damaged payload stops in report_and_halt's loop, never in the kernel."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="damaged-payload-"))
        cls.kernel = build_test_kernel()
        cls.good = build_image(cls.kernel, cls.scratch / "good")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def damaged_streams(self):
        stream = self.good.stream.read_bytes()
        flipped = bytearray(stream)
        flipped[len(stream) // 2] ^= 0x01
        crc64 = self.scratch / "crc64.xz"
        os.system("xz --format=xz --check=crc64 --arm --lzma2=preset=6 --stdout %s > %s"
                  % (self.kernel, crc64))
        return {
            "flipped byte": bytes(flipped),
            "truncated": stream[: len(stream) // 2],
            "crc64 check": crc64.read_bytes(),
            "not xz": os.urandom(4096),
        }

    def test_damaged_payloads_halt(self):
        for name, data in self.damaged_streams().items():
            with self.subTest(payload=name):
                directory = self.scratch / name.replace(" ", "-")
                directory.mkdir()
                stream = directory / "stream.bin"
                stream.write_bytes(data)
                image = build_image(self.kernel, directory, stream=stream)
                probe = halt_probe(machine_args() + kernel_args(image.path), settle=4.0)
                self.assertFalse(probe.exited, "QEMU ended: the kernel or a crash was reached\n"
                                 + probe.stderr[-2000:])
                self.assertEqual(probe.uart_reports + probe.host_reports, [])
                expected = image.running_address("report_halt_loop", QEMU_LOAD_ADDRESS, DESTINATION)
                self.assertTrue(probe.halted_in_loop, "pc %#x holds %#x" % (probe.pc, probe.instruction or 0))
                self.assertEqual(probe.pc, expected, "pc %#x, report_halt_loop runs at %#x"
                                 % (probe.pc, expected))


if __name__ == "__main__":
    unittest.main()
