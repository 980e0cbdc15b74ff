"""Starts in HYP mode, and RAM bases corrected by the device tree.

Boots images around the test kernel in QEMU and checks where and in which
mode the kernel was entered:

- HYP starts (virt,virtualization=on) through QEMU's loader and through
  U-Boot's legacy boot, with and without a self-copy: the kernel runs in
  HYP mode with the HYP MMU off.
- Device trees whose memory does not contain the guess taken from the
  running address ("reg", or "halvo,usable-memory" over a "reg" that
  contains it), handed over by the test boot loader: the kernel must run
  0x8000 above the lowest memory base rounded up to 2 MiB.  Trees the
  check must not use (misaligned, broken header, none at all) leave the
  guess.
- Boards that pass a tag list instead of a tree keep the guess.
- The HYP-mode stub's register contract and HYP calls, checked from the
  inside by a probe program (hyp_calls/hyp_call_probe.S) linked with it.
- The build refuses a RAM-base check that touches global data.

    python3 tests/system/test_hyp_and_ram_base.py
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import (TEST_BOARD_COMPATIBLE, UBOOT_KERNEL_ADDR, boot_kernel, boot_uboot_legacy,  # noqa: E402
                     boot_with_loader, build_test_kernel, halt_probe, loader_args,
                     machine_args)

REPO = Path(__file__).resolve().parents[2]
BUILD_IMAGE = REPO / "tools" / "build-image"

KERNEL_RAM_OFFSET = 0x8000
RAM_BASE_GUESS_MASK = 0xF8000000
HEAP_AND_PAGE_TABLE = 0x10000 + 0x4000
PSR_MODE_MASK = 0x1F
PSR_HYP = 0x1A
PSR_IRQ_FIQ = 0xC0
HSCTLR_M = 0x1
VIRT_RAM_BASE = 0x40000000
QEMU_LOAD_OFFSET = 0x10000          # QEMU's -kernel puts the image here above the RAM base
HYP_VIRT = "virt,virtualization=on"
# A boot takes 1-3 s; a hang should not cost the default 30.
BOOT_TIMEOUT = 20


def setUpModule():
    global WORK, BUILD_TREE, BIG, SMALL
    WORK = Path(tempfile.mkdtemp(prefix="halvo-hyp-ram-"))
    unittest.addModuleCleanup(shutil.rmtree, WORK, ignore_errors=True)
    BUILD_TREE = Path(os.environ.get("HALVO_BUILD", REPO / "build" / "test-hyp-ram-base"))
    # The default test kernel (6 MiB) is too big to stay where U-Boot loads
    # the image; the 1 MiB one is small enough.
    BIG = BootImage.build("big", build_test_kernel())
    SMALL = BootImage.build("small", build_test_kernel(filler_mib=1))


class BootImage:
    """A boot image, its kernel's size and the link offsets of its layout."""

    def __init__(self, path, kernel, symbols):
        self.path = path
        self.kernel_size = kernel.stat().st_size
        self.symbols = symbols

    @classmethod
    def build(cls, name, kernel):
        work = WORK / ("work-" + name)
        path = WORK / (name + ".bin")
        env = dict(os.environ, HALVO_BUILD=str(BUILD_TREE))
        subprocess.run([str(BUILD_IMAGE), "--work", str(work), str(kernel), str(path)],
                       check=True, env=env, capture_output=True)
        nm = subprocess.run(["arm-none-eabi-nm", str(work / "image.elf")], check=True,
                            capture_output=True, text=True).stdout
        symbols = {}
        for line in nm.splitlines():
            value, _, symbol = line.split(None, 2)
            symbols[symbol] = int(value, 16)
        return cls(path, kernel, symbols)

    def moves_itself(self, load, destination):
        """Whether the image loaded at load copies itself above a kernel
        unpacked at destination (the start-up code's overlap test)."""
        heap_end = load + self.symbols["__boot_stack_top"] + HEAP_AND_PAGE_TABLE
        if destination >= heap_end:
            return False
        return destination + self.kernel_size > load + self.symbols["fixup_and_unpack"]

    def enables_caches_late(self, load, destination):
        """Whether the caches wait until after the fix-up (the destination
        lies just above the running code)."""
        running = load + self.symbols["early_cache_decision"]
        return running < destination < load + self.symbols["__early_cache_limit"]


def compile_dts(name, source):
    path = WORK / (name + ".dtb")
    subprocess.run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", str(path), "-"],
                   input=source.encode(), check=True, capture_output=True)
    return path


def memory_tree(name, reg, usable=None):
    """A tree with one memory node, two address and two size cells, as virt has."""
    def cells(ranges):
        return " ".join("0x%x 0x%x 0x%x 0x%x" % (base >> 32, base & 0xFFFFFFFF,
                                                 size >> 32, size & 0xFFFFFFFF)
                        for base, size in ranges)
    usable_line = ("halvo,usable-memory = <%s>;" % cells(usable)) if usable else ""
    return compile_dts(name, """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    compatible = "%s";
    chosen { };
    memory@40000000 {
        device_type = "memory";
        reg = <%s>;
        %s
    };
};
""" % (TEST_BOARD_COMPATIBLE, cells(reg), usable_line))


def expected_destination(lowest_base):
    return ((lowest_base - 1) | 0x1FFFFF) + 1 + KERNEL_RAM_OFFSET


class KernelEntryChecks:
    def assertKernelEntered(self, run, entry, mode="svc"):
        """The kernel passed its own checks and was entered at entry in mode."""
        self.assertEqual(run.returncode, 0, run.describe())
        report = run.report
        self.assertIsNotNone(report, run.describe())
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report["sum"], "ok", report.line)
        self.assertEqual(report.hex("entry"), entry, report.line)
        self.assertEqual(report["mode"], mode, report.line)
        self.assertEqual(report.hex("cpsr") & PSR_IRQ_FIQ, PSR_IRQ_FIQ, report.line)
        if mode == "hyp":
            self.assertEqual(report.hex("hsctlr") & HSCTLR_M, 0, report.line)
        return report


class HypStartTest(KernelEntryChecks, unittest.TestCase):
    """An image entered in HYP mode leaves it and enters the kernel in it."""

    def test_qemu_loader_with_self_copy(self):
        load = VIRT_RAM_BASE + QEMU_LOAD_OFFSET
        destination = VIRT_RAM_BASE + KERNEL_RAM_OFFSET
        self.assertTrue(BIG.moves_itself(load, destination))
        # The unpacked kernel covers the image's first place: had HVBAR not
        # followed the copy, the final HYP call would run into kernel bytes.
        for gic in ("2", "3"):       # GICv3 brings the GIC system-register interface
            with self.subTest(gic=gic):
                run = boot_kernel(BIG.path, machine="%s,gic-version=%s" % (HYP_VIRT, gic),
                                  timeout=BOOT_TIMEOUT)
                report = self.assertKernelEntered(run, destination, "hyp")
                self.assertEqual(report.hex("r1"), 0xFFFFFFFF)

    def test_uboot_legacy_boot_with_and_without_copy(self):
        destination = VIRT_RAM_BASE + KERNEL_RAM_OFFSET
        for image, copies in ((SMALL, False), (BIG, True)):
            with self.subTest(kernel_size=image.kernel_size, copies=copies):
                self.assertEqual(image.moves_itself(UBOOT_KERNEL_ADDR, destination), copies)
                run = boot_uboot_legacy(image.path, machine=HYP_VIRT, timeout=BOOT_TIMEOUT)
                report = self.assertKernelEntered(run, destination, "hyp")
                self.assertEqual(report.hex("r0"), 0)
                self.assertNotEqual(report.hex("r2"), 0, "U-Boot's tree")

    def test_svc_start_on_the_same_board_stays_in_svc(self):
        # virtualization=on with the image entered in SVC by the test loader.
        load = VIRT_RAM_BASE + 0x100000
        run = boot_with_loader(BIG.path, load, mode="svc", machine=HYP_VIRT,
                               timeout=BOOT_TIMEOUT)
        self.assertKernelEntered(run, VIRT_RAM_BASE + KERNEL_RAM_OFFSET, "svc")


class TreeCorrectsGuessTest(KernelEntryChecks, unittest.TestCase):
    """The device tree's memory replaces a guess that lies outside it."""

    def test_trees_handed_over_by_the_test_loader(self):
        # QEMU's -dtb cannot carry these trees: QEMU drops every /memory node
        # of the file (and with it "halvo,usable-memory") and adds its own,
        # which always contains the guess.  The test loader hands them over
        # unchanged.
        load = 0x40100000
        guessed = (load & RAM_BASE_GUESS_MASK) + KERNEL_RAM_OFFSET
        # "reg" alone: the image lies just below its corrected destination,
        # far enough that nothing moves, near enough that the caches go on
        # only after the fix-up.
        reg_lowest = 0x40200000
        reg_destination = expected_destination(reg_lowest)
        self.assertFalse(SMALL.moves_itself(load, reg_destination))
        self.assertTrue(SMALL.enables_caches_late(load, reg_destination))
        reg_tree = memory_tree("reg", reg=[(reg_lowest, 0x7E00000)]).read_bytes()
        # "halvo,usable-memory" wins over a "reg" that contains the guess;
        # the destination lies far above the image: no copy, caches on at once.
        usable_lowest = 0x42100000
        usable_destination = expected_destination(usable_lowest)
        self.assertFalse(SMALL.moves_itself(load, usable_destination))
        self.assertFalse(SMALL.enables_caches_late(load, usable_destination))
        usable_tree = memory_tree("usable", reg=[(VIRT_RAM_BASE, 0x8000000)],
                                  usable=[(0x43000000, 0x1000000), (usable_lowest, 0x800000)])
        usable_tree = usable_tree.read_bytes()
        # Trees the check must not use give the guess; the image then copies
        # itself above the kernel at 0x40008000.
        self.assertTrue(SMALL.moves_itself(load, guessed))
        broken = bytearray(reg_tree)
        struct.pack_into(">I", broken, 8, len(reg_tree) + 0x1000)   # structure block outside

        tree_addr = 0x46000000
        cases = [  # name, tree bytes, tree address, r2, expected entry
            ("reg", reg_tree, tree_addr, tree_addr, reg_destination),
            ("usable-memory over reg", usable_tree, tree_addr, tree_addr, usable_destination),
            ("tree off an 8-byte boundary", reg_tree, tree_addr + 4, tree_addr + 4, guessed),
            ("tree at an odd address", reg_tree, tree_addr + 1, tree_addr + 1, guessed),
            ("broken header", bytes(broken), tree_addr, tree_addr, guessed),
            ("no tree", None, None, 0, guessed),
        ]
        for mode, machine in (("svc", "virt"), ("hyp", HYP_VIRT)):
            for name, data, addr, r2, entry in cases:
                with self.subTest(name, mode=mode):
                    dtb = None
                    if data is not None:
                        dtb = WORK / ("loader-%s.dtb" % re.sub(r"\W+", "-", name))
                        dtb.write_bytes(data)
                    run = boot_with_loader(SMALL.path, load, mode=mode, r1=0x12345678, r2=r2,
                                           dtb=dtb, dtb_addr=addr, machine=machine,
                                           timeout=BOOT_TIMEOUT)
                    report = self.assertKernelEntered(run, entry, mode)
                    self.assertEqual(report.hex("r1"), 0x12345678)
                    self.assertEqual(report.hex("r2"), r2)


class TagListBoardTest(KernelEntryChecks, unittest.TestCase):
    """Boards that pass a tag list: the guess from the running address stands."""

    def test_tag_list_boards_boot_with_the_guess(self):
        boards = [  # machine, cpu, RAM base
            ("versatilepb", None, 0x00000000),
            ("realview-eb", "arm1136", 0x00000000),
            ("vexpress-a9", None, 0x60000000),
        ]
        for machine, cpu, ram_base in boards:
            with self.subTest(machine=machine, cpu=cpu):
                run = boot_kernel(BIG.path, machine=machine, cpu=cpu, timeout=BOOT_TIMEOUT)
                report = self.assertKernelEntered(run, ram_base + KERNEL_RAM_OFFSET)
                self.assertEqual(report.hex("r2"), ram_base + 0x100, "the tag list")


class HypCallTest(unittest.TestCase):
    """The stub from the inside: hyp_calls/hyp_call_probe.S, linked with
    decompressor/hyp_stub.S, checks the registers around prepare_hyp_mode
    and the HYP calls, and ends QEMU with the number of the first failed
    check (0: all passed)."""

    CHECKS = {1: "prepare_hyp_mode kept r0-r3, r5, r6, r8-r12", 2: "HVBAR", 3: "HCR = 0",
              4: "HSTR = 0", 5: "HDCR keeps only HPMN", 6: "SCTLR bits", 7: "VPIDR = MIDR",
              8: "VMPIDR = MPIDR", 9: "HSCTLR bits clear", 10: "ICC_HSRE and ICH_HCR",
              11: "unknown call rejected", 12: "rejected call kept the registers",
              13: "set-VBAR call result", 14: "HVBAR names the new table",
              15: "jump call enters HYP mode", 16: "prepare_hyp_mode in SVC kept the registers",
              17: "flags kept across a HYP call"}
    LOAD = 0x40100000

    @classmethod
    def setUpClass(cls):
        elf = WORK / "hyp-call-probe.elf"
        cls.probe = WORK / "hyp-call-probe.bin"
        subprocess.run(["arm-none-eabi-gcc", "-nostdlib", "-nostartfiles", "-Wl,-Ttext=0",
                        "-Wl,-e,_start", "-I", str(REPO / "decompressor"), "-o", str(elf),
                        str(Path(__file__).resolve().parent / "hyp_calls" / "hyp_call_probe.S"),
                        str(REPO / "decompressor" / "hyp_stub.S")], check=True)
        subprocess.run(["arm-none-eabi-objcopy", "-O", "binary", str(elf), str(cls.probe)],
                       check=True)
        nm = subprocess.run(["arm-none-eabi-nm", str(elf)], check=True, capture_output=True,
                            text=True).stdout
        cls.symbols = {line.split()[2]: int(line.split()[0], 16) for line in nm.splitlines()}
        assert cls.symbols["_start"] == 0

    def assertProbePassed(self, run):
        self.assertFalse(run.timed_out, run.describe())
        self.assertEqual(run.returncode, 0, "failed check: %s\n%s" % (
            self.CHECKS.get(run.returncode, run.returncode), run.describe()))

    def test_prepare_and_calls_in_hyp_mode(self):
        # GICv3 gives ID_PFR1 a GIC system-register interface; GICv2 none.
        for gic in ("2", "3"):
            with self.subTest(gic=gic):
                self.assertProbePassed(boot_with_loader(
                    self.probe, self.LOAD, mode="hyp", machine="%s,gic-version=%s" % (HYP_VIRT, gic),
                    timeout=BOOT_TIMEOUT))

    def test_prepare_outside_hyp_mode_changes_nothing(self):
        for machine in ("virt", HYP_VIRT):
            with self.subTest(machine=machine):
                self.assertProbePassed(boot_with_loader(self.probe, self.LOAD, mode="svc",
                                                        machine=machine, timeout=BOOT_TIMEOUT))

    def test_set_vbar_call_in_hyp_mode_hangs_in_slot_8(self):
        # r0 = 1: after the jump call, hyp_call_set_vbar runs in HYP mode.
        probe = halt_probe(machine_args(HYP_VIRT) + loader_args(self.probe, self.LOAD,
                                                                mode="hyp", r0=1), settle=1.0)
        self.assertFalse(probe.exited, probe.stderr)
        self.assertEqual(probe.pc, self.LOAD + self.symbols["hyp_trap_table"] + 8)
        self.assertTrue(probe.halted_in_loop)
        self.assertEqual(probe.cpsr & PSR_MODE_MASK, PSR_HYP)



class PreFixupGlobalDataTest(unittest.TestCase):
    """The link refuses a RAM-base check that reaches global data."""

    def test_global_data_on_the_check_path_fails_the_link(self):
        # The real check is renamed and wrapped by a validate_ram_base that
        # touches global data, directly or in a function it calls.
        source = (REPO / "decompressor" / "ram_base_check.cpp").read_text()
        renamed = "#define validate_ram_base checked_ram_base\n" + source + "\n#undef validate_ram_base\n"
        wrapper = """
%s
extern "C" uint32_t validate_ram_base(uint32_t guess, const void* tree)
{
    %s
    return checked_ram_base(guess, tree);
}
"""
        variants = [  # name, globals, statement, what the refusal names
            ("global through the GOT", "uint32_t checks_made;", "++checks_made;",
             "global-offset-table entry of checks_made"),
            ("zero-initialised static in a callee",
             "static uint32_t probes;\n"
             "__attribute__((noinline)) void count_probe() { ++probes; }",
             "count_probe();", "count_probe"),
        ]
        kernel = build_test_kernel(filler_mib=1)
        for name, globals_, statement, refusal in variants:
            with self.subTest(name):
                tree = self._repository_copy(name)
                (tree / "decompressor" / "ram_base_check.cpp").write_text(
                    renamed + wrapper % (globals_, statement))
                env = dict(os.environ, HALVO_BUILD=str(tree / "build"))
                result = subprocess.run([str(tree / "tools" / "build-image"), str(kernel),
                                         str(tree / "image.bin")],
                                        env=env, capture_output=True, text=True)
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                refusals = [line for line in result.stderr.splitlines()
                            if "before the fix-up" in line]
                self.assertTrue(any(refusal in line for line in refusals), result.stderr)
                self.assertFalse((tree / "image.bin").exists())

    def _repository_copy(self, name):
        """The sources the image build reads, with the fetched libraries."""
        tree = WORK / ("repo-" + re.sub(r"\W+", "-", name))
        for part in ("decompressor", "efi_stub", "image", "tools"):
            if (REPO / part).exists():
                shutil.copytree(REPO / part, tree / part)
        shutil.copy2(REPO / "Makefile", tree / "Makefile")
        (tree / "build").mkdir()
        (tree / "build" / "deps").symlink_to(REPO / "build" / "deps")
        return tree


if __name__ == "__main__":
    unittest.main()
