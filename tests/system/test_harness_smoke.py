"""Smoke test of the test kernel, the test boot loader and the harness.

Boots the raw test kernel (no boot image involved) with QEMU's own loader
and through the test loader, and checks that each of them reports what it
must: the kernel's checks catch a bad entry state and damaged bytes, the
loader enters every mode and answers the user-mode SVC request, faults end
the run with the loader's exit codes, and the halt probe, the U-Boot
environment and icount runs work.

    python3 -m unittest tests/system/test_harness_smoke.py
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness  # noqa: E402
from harness import (LOADER_EXIT_BAD_FLAGS, LOADER_EXIT_BAD_MAGIC,  # noqa: E402
                     LOADER_EXIT_BAD_MODE, LOADER_EXIT_HYP_VECTOR, LOADER_EXIT_PL1_VECTOR,
                     boot_kernel,
                     boot_uboot_legacy, boot_with_loader, build_test_kernel, halt_probe,
                     kernel_args, loader_args, machine_args, parameter_block)

KERNEL_ADDR = 0x40008000     # RAM base + 0x8000, where a boot image puts the kernel
QEMU_KERNEL_ADDR = 0x40010000
PSR_AIF = 0x1C0

# Tiny programs for the loader's fault paths (A32 words).
B_SELF = [0xEAFFFFFE]                       # b .
UDF = [0xE7F000F0]                          # udf #0
USER_WRITE0 = [0xE3A00004, 0xEF123456,      # mov r0, #SYS_WRITE0; svc 0x123456
               0xEAFFFFFE]


def setUpModule():
    global KERNEL, WORK
    KERNEL = build_test_kernel()
    WORK = Path(tempfile.mkdtemp(prefix="halvo-smoke-"))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def fixture(name, data):
    path = WORK / name
    path.write_bytes(data if isinstance(data, bytes) else struct.pack("<%dI" % len(data), *data))
    return path


class KernelReportMixin:
    def assertPassed(self, run, mode="svc"):
        self.assertEqual(run.returncode, 0, run.describe())
        self.assertTrue(run.reports_agree, run.describe())
        report = run.report
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report["mode"], mode)
        self.assertEqual(report["sum"], "ok")
        self.assertEqual(report.hex("size"), KERNEL.stat().st_size)
        return report

    def assertFailedWith(self, run, why):
        self.assertEqual(run.returncode, 1, run.describe())
        self.assertTrue(run.reports_agree, run.describe())
        self.assertEqual(run.report["result"], "FAIL", run.report.line)
        self.assertEqual(run.report.why, why, run.report.line)
        return run.report


class QemuLoaderTest(KernelReportMixin, unittest.TestCase):
    """The raw kernel under QEMU's -kernel (loaded at RAM base + 0x10000)."""

    def test_virt_entry_passes(self):
        report = self.assertPassed(boot_kernel(KERNEL))
        self.assertEqual(report.hex("entry"), QEMU_KERNEL_ADDR)
        self.assertEqual(report.hex("r0"), 0)
        self.assertEqual(report.hex("r1"), 0xFFFFFFFF)
        self.assertNotEqual(report.hex("r2"), 0)
        self.assertEqual(report.hex("sctlr") & 0x5, 0)
        self.assertIn("cntvct", report)
        self.assertNotIn("hsctlr", report)

    def test_hyp_entry_reports_hsctlr(self):
        report = self.assertPassed(boot_kernel(KERNEL, machine="virt,virtualization=on"), "hyp")
        self.assertEqual(report.hex("hsctlr") & 1, 0)

    def test_boards_of_the_uart_table(self):
        # Each board's serial line must carry the same report as semihosting.
        boards = [("versatilepb", None), ("realview-eb", "arm1136"),
                  ("realview-eb", "arm1176"), ("realview-eb-mpcore", None),
                  ("realview-pb-a8", None), ("vexpress-a9", None),
                  ("vexpress-a15", "cortex-a15"), ("vexpress-a15", "cortex-a7"),
                  ("virt", "cortex-a7"), ("raspi2b", None), ("collie", None),
                  ("mainstone", None), ("tosa", None)]
        for machine, cpu in boards:
            with self.subTest(machine=machine, cpu=cpu):
                report = self.assertPassed(boot_kernel(KERNEL, machine=machine, cpu=cpu))
                # Boards without a generic timer must not report a count.
                if machine in ("versatilepb", "collie", "mainstone", "tosa"):
                    self.assertNotIn("cntvct", report)

    def test_damaged_image_fails(self):
        image = bytearray(KERNEL.read_bytes())
        middle = len(image) // 2

        def flipped(offset):
            data = bytearray(image)
            data[offset] ^= 0x01
            return bytes(data)

        def with_size(size):
            data = bytearray(image)
            struct.pack_into("<I", data, 8, size)
            return bytes(data)

        cases = [
            ("filler byte", flipped(middle), ["sum"]),
            ("last byte", flipped(len(image) - 1), ["sum"]),
            ("stored checksum", flipped(12), ["sum"]),
            ("size word shrunk", with_size(len(image) - 4), ["sum"]),
            ("size word beyond limit", with_size(0x20000000), ["size", "sum"]),
            ("size word below the code", with_size(16), ["size", "sum"]),
        ]
        for name, data, why in cases:
            with self.subTest(name):
                run = boot_kernel(fixture("damaged.bin", data))
                self.assertFailedWith(run, why)


class TestLoaderTest(KernelReportMixin, unittest.TestCase):
    """The raw kernel entered through the test boot loader."""

    def test_svc_entry_with_given_registers(self):
        # Two load addresses besides QEMU's: the kernel does not care where it runs.
        for addr in (KERNEL_ADDR, 0x41234000):
            with self.subTest(addr=hex(addr)):
                run = boot_with_loader(KERNEL, addr, mode="svc", r1=0x12345678, r2=0x46000000)
                report = self.assertPassed(run)
                self.assertEqual(report.hex("entry"), addr)
                self.assertEqual(report.hex("r1"), 0x12345678)
                self.assertEqual(report.hex("r2"), 0x46000000)
                self.assertEqual(report.hex("cpsr") & 0x1FF, PSR_AIF | 0x13)

    def test_user_mode_entry_is_answered_by_the_monitor(self):
        # The kernel asks for SVC mode (semihosting call 0x17) to report; the
        # line arriving through semihosting shows the loader answered it.
        for machine in ("virt", "virt,virtualization=on"):
            with self.subTest(machine=machine):
                run = boot_with_loader(KERNEL, KERNEL_ADDR, mode="usr", machine=machine)
                report = self.assertFailedWith(run, ["mode"])
                self.assertEqual(report["mode"], "usr")
                self.assertEqual(report.hex("cpsr") & 0x1FF, PSR_AIF | 0x10)
                self.assertNotIn("sctlr", report)
                self.assertEqual(run.loader_messages, [])

    def test_wrong_entry_state_is_reported(self):
        cases = [  # mode, r0, failed checks
            ("sys", 0, ["mode"]), ("irq", 0, ["mode"]), ("fiq", 0, ["mode"]),
            ("abt", 0, ["mode"]), ("und", 0, ["mode"]),
            ("svc", 1, ["r0"]), ("sys", 0x80000000, ["r0", "mode"]),
        ]
        for mode, r0, why in cases:
            with self.subTest(mode=mode, r0=hex(r0)):
                run = boot_with_loader(KERNEL, KERNEL_ADDR, mode=mode, r0=r0)
                report = self.assertFailedWith(run, why)
                self.assertEqual(report["mode"], mode)
                self.assertEqual(report.hex("r0"), r0)

    def test_data_cache_on_is_reported(self):
        # A prologue that sets SCTLR.C and then enters the kernel.
        prologue_addr = KERNEL_ADDR - 0x100
        prologue = fixture("cache-on.bin", [
            0xEE110F10,     # mrc p15, 0, r0, c1, c0, 0   (SCTLR)
            0xE3800004,     # orr r0, r0, #4              (C)
            0xEE010F10,     # mcr p15, 0, r0, c1, c0, 0
            0xE3A00000,     # mov r0, #0
            0xE51FF004,     # ldr pc, [pc, #-4]
            KERNEL_ADDR])
        args = (machine_args() + loader_args(prologue, prologue_addr)
                + harness.raw_load_args(KERNEL, KERNEL_ADDR))
        report = self.assertFailedWith(harness.run_qemu(args), ["sctlr"])
        self.assertEqual(report.hex("sctlr") & 0x5, 0x4)

    def test_hyp_start(self):
        for mode in ("hyp", "svc"):
            with self.subTest(mode=mode):
                run = boot_with_loader(KERNEL, KERNEL_ADDR, mode=mode,
                                       machine="virt,virtualization=on")
                self.assertPassed(run, mode)

    def test_bad_parameter_block_ends_the_run(self):
        good = parameter_block(KERNEL_ADDR)
        cases = [
            ("magic", {"block": b"XXXX" + good[4:]}, LOADER_EXIT_BAD_MAGIC, "magic"),
            ("unknown flag", {"flags": 1}, LOADER_EXIT_BAD_FLAGS, "flags"),
            ("hyp without HYP start", {"mode": "hyp"}, LOADER_EXIT_BAD_MODE, "mode"),
            ("monitor mode", {"mode": 0x16}, LOADER_EXIT_BAD_MODE, "mode"),
        ]
        for name, kwargs, code, word in cases:
            with self.subTest(name):
                run = boot_with_loader(KERNEL, KERNEL_ADDR, **kwargs)
                self.assertEqual(run.returncode, code, run.describe())
                self.assertEqual(len(run.loader_messages), 1, run.describe())
                self.assertIn(word, run.loader_messages[0])
                self.assertEqual(run.uart_reports + run.host_reports, [])

    def test_unexpected_exception_ends_the_run(self):
        hyp_machine = "virt,virtualization=on"
        cases = [  # program, machine, mode, exit status, message
            ("udf.bin", UDF, "virt", "svc", LOADER_EXIT_PL1_VECTOR + 1, "exception: undef"),
            # A user-mode SVC other than the request for SVC mode.
            ("user-write0.bin", USER_WRITE0, "virt", "usr", LOADER_EXIT_PL1_VECTOR + 2,
             "exception: svc"),
            ("udf.bin", UDF, hyp_machine, "hyp", LOADER_EXIT_HYP_VECTOR + 1,
             "HYP exception: undef"),
        ]
        for name, words, machine, mode, status, message in cases:
            with self.subTest(name, machine=machine):
                run = boot_with_loader(fixture(name, words), KERNEL_ADDR, mode=mode,
                                       machine=machine, timeout=10)
                self.assertEqual(run.returncode, status, run.describe())
                self.assertEqual(len(run.loader_messages), 1, run.describe())
                self.assertIn(message, run.loader_messages[0])


class HaltProbeTest(unittest.TestCase):
    def test_probe_finds_the_branch_to_self(self):
        loop = fixture("b-self.bin", B_SELF)
        probe = halt_probe(machine_args() + loader_args(loop, KERNEL_ADDR), settle=0.5)
        self.assertFalse(probe.exited)
        self.assertEqual(probe.pc, KERNEL_ADDR)
        self.assertTrue(probe.halted_in_loop)
        self.assertEqual(probe.cpsr & 0x1F, 0x13)

    def test_probe_tells_a_finished_run_apart(self):
        probe = halt_probe(machine_args() + kernel_args(KERNEL), settle=1.0)
        self.assertTrue(probe.exited)
        self.assertEqual(probe.returncode, 0)
        self.assertTrue(probe.host_reports[0].passed)


class UBootTest(unittest.TestCase):
    def test_default_environment_is_reproduced(self):
        env = dict(e.split("=", 1) for e in harness.default_environment())
        self.assertEqual(env["kernel_addr_r"], "0x40400000")
        self.assertIn("bootcmd", env)
        self.assertIn("bootcmd_qfw", env)

    def test_environment_flash_boots_without_delay(self):
        # The raw kernel has no boot header (no magic word 0x016f2818 at
        # offset 0x24), so U-Boot's bootz refuses it after loading it;
        # reaching that point quickly shows the flash is used.
        run = boot_uboot_legacy(KERNEL, timeout=20, stop_when=r"Bad magic")
        self.assertTrue(run.stopped_early, run.describe())
        self.assertIn("Loading Environment from Flash... OK", run.stdout)
        self.assertIn("Hit any key to stop autoboot:  0", run.stdout)
        self.assertIn("loading kernel to address 40400000", run.stdout)
        self.assertLess(run.duration, 5.0)


class IcountTest(unittest.TestCase):
    def test_guest_time_is_deterministic(self):
        counts = [boot_kernel(KERNEL, icount=True).report.hex("cntvct") for _ in range(2)]
        self.assertEqual(counts[0], counts[1])
        self.assertGreater(counts[0], 0)


class FillerTest(unittest.TestCase):
    @unittest.skipUnless(shutil.which("xz"), "needs xz")
    def test_kernel_compresses_like_code(self):
        packed = subprocess.run(["xz", "--format=xz", "--check=crc32", "--arm",
                                 "--lzma2=preset=9e", "-c", str(KERNEL)],
                                capture_output=True, check=True).stdout
        ratio = KERNEL.stat().st_size / len(packed)
        self.assertGreater(ratio, 2.0)
        self.assertLess(ratio, 4.0)


if __name__ == "__main__":
    unittest.main()
