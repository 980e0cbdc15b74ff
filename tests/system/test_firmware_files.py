#!/usr/bin/env python3
"""Files the image takes from the firmware, under EDK2 with the test kernel:

- the initial RAM disk that EDK2's kernel loader offers for -initrd through
  LoadFile2 on the vendor media path: the kernel finds its range in /chosen
  ("halvo,initrd-start"/"-end") and the bytes there are the file's;
  "noinitrd" leaves both properties out;
- device trees named after "dtb=" in the load options, read from the FAT
  volume the image was started from by the EFI shell (startup.nsh; the
  shell puts the program name first in the load options): the kernel gets
  that tree, with /chosen added, also when no-ops stand before its root;
  a name that is not on the disk, a tree file cut short, a tree whose
  memory-reservation map has no end inside it, or one with a property
  length that wraps past 4 GiB, ends the boot and the shell regains
  control.

    python3 tests/system/test_firmware_files.py
"""

import os
import random
import re
import struct
import subprocess
import sys
import unittest
import zlib
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
os.environ.setdefault("HALVO_BUILD", str(REPO / "build" / "test-firmware-files"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import (TEST_BOARD_COMPATIBLE, boot_edk2_disk, boot_edk2_kernel, build_test_kernel,  # noqa: E402
                     plain_text, startup_script)

PROGRAM = "halvo.efi"
INITRD_LOADED_LINE = "EFI stub: Loaded initrd from HALVO_EFI_INITRD_MEDIA_GUID device path"
TREE_FROM_COMMAND_LINE_LINE = "EFI stub: Using DTB from command line"
BOOTING_LINE = "EFI stub: Booting Halvo Kernel..."
# The shell's prompt after startup.nsh ran (the run stops there).
SHELL_PROMPT = re.compile(r"(Shell|FS\d+:\\)> ")
# Statuses as the shell's %lasterror% shows them (32-bit, error bit set).
EFI_LOAD_ERROR = 0x80000001
EFI_NOT_FOUND = 0x8000000E
# Offsets in a device-tree header, and structure-block tokens.
FDT_OFF_DT_STRUCT = 8
FDT_OFF_DT_STRINGS = 12
FDT_OFF_MEM_RSVMAP = 16
FDT_SIZE_DT_STRUCT = 36
FDT_BEGIN_NODE, FDT_END_NODE, FDT_PROP, FDT_NOP = 1, 2, 3, 4


def tree_source(marker, extra_nodes=""):
    """A small tree of the test's own: a marker the kernel reports, RAM as
    EDK2's virt has it (512 MiB at 1 GiB), no /chosen (the stub adds it)
    and no PCI host, so that nothing of the firmware's tree can pass for it."""
    return ('/dts-v1/;\n/ {\n#address-cells = <2>;\n#size-cells = <2>;\n'
            'compatible = "%s";\n'
            'halvo-test,marker = "%s";\n'
            'memory@40000000 { device_type = "memory"; reg = <0 0x40000000 0 0x20000000>; };\n'
            '%s};\n' % (TEST_BOARD_COMPATIBLE, marker, extra_nodes))


def compile_tree(source):
    return subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-"], input=source.encode(),
                          check=True, capture_output=True).stdout


def header_word(tree, offset):
    return struct.unpack_from(">I", tree, offset)[0]


def property_length_offset(tree, name):
    """Where the length word of the first property called `name` lies,
    found by walking the structure block of a tree that dtc wrote."""
    strings = header_word(tree, FDT_OFF_DT_STRINGS)
    at = header_word(tree, FDT_OFF_DT_STRUCT)
    while True:
        token = header_word(tree, at)
        at += 4
        if token == FDT_BEGIN_NODE:
            at = (tree.index(b"\0", at) + 4) & ~3
        elif token == FDT_PROP:
            length, name_offset = struct.unpack_from(">II", tree, at)
            if tree[strings + name_offset:].split(b"\0", 1)[0] == name.encode():
                return at
            at = (at + 8 + length + 3) & ~3
        elif token not in (FDT_END_NODE, FDT_NOP):
            raise ValueError("no property " + name)


def with_property_length(tree, name, length):
    broken = bytearray(tree)
    struct.pack_into(">I", broken, property_length_offset(tree, name), length)
    return bytes(broken)


def with_nops_before_root(tree, count):
    """No-op tokens in front of the root node; the strings block and the
    sizes move on by their bytes."""
    grown = bytearray(tree)
    nops = struct.pack(">I", FDT_NOP) * count
    at = header_word(tree, FDT_OFF_DT_STRUCT)
    grown[at:at] = nops
    for offset in (4, FDT_OFF_DT_STRINGS, FDT_SIZE_DT_STRUCT):
        struct.pack_into(">I", grown, offset, header_word(grown, offset) + len(nops))
    return bytes(grown)


def setUpModule():
    global WORK, IMAGE
    WORK, IMAGE = build_module_image("firmware-files-", build_test_kernel())


class KernelReached(KernelReportAssertions):
    def assert_reached_kernel(self, run):
        report = super().assert_reached_kernel(run)
        self.assertEqual(report["sum"], "ok", report.line)
        # The stub's /chosen is there: the system table and the final map.
        self.assertEqual((report.get("systab"), report.get("mmap")), ("ok", "ok"), report.line)
        return report

    def assert_bootargs(self, report, text):
        self.assertEqual(bytes.fromhex(report["bootargs"]).decode(), text, report.line)


class InitialRamDisk(KernelReached):
    """-initrd FILE through EDK2's kernel loader (load options: the -append
    text plus " initrd=initrd")."""

    @classmethod
    def setUpClass(cls):
        # Not a multiple of a page, so a size rounded to pages shows in the
        # range the kernel reads; random so that any misplaced or missing
        # page changes the CRC.
        cls.data = random.Random(20261227).randbytes(3 * 0x10000 + 0x123)
        cls.initrd = WORK / "initrd.img"
        cls.initrd.write_bytes(cls.data)

    def test_ram_disk_range_in_chosen_holds_the_file(self):
        """The range starts on a page and has the file's exact length and
        bytes; the loader's note is an info message, which "quiet" hides."""
        for append in ["nokaslr", "quiet"]:
            with self.subTest(append=append):
                run = boot_edk2_kernel(IMAGE.path, append=append, initrd=self.initrd)
                report = self.assert_reached_kernel(run)
                self.assertNotIn("initrd", report.why, report.line)
                start, end = report.hex("initrd_start"), report.hex("initrd_end")
                self.assertEqual(start % 0x1000, 0, report.line)
                self.assertEqual(end - start, len(self.data), report.line)
                self.assertEqual(report.hex("initrd_crc"), zlib.crc32(self.data), report.line)
                self.assertEqual(INITRD_LOADED_LINE in plain_text(run.stdout),
                                 append != "quiet", run.stdout)

    def test_no_ram_disk_properties_without_one_or_with_noinitrd(self):
        """Without -initrd nobody offers the vendor media path: no message,
        no properties.  "noinitrd" skips the load even when one is offered."""
        for append, initrd in [("nokaslr", None), ("noinitrd", self.initrd),
                               ("console=ttyAMA0 noinitrd", self.initrd)]:
            with self.subTest(append=append, initrd=initrd is not None):
                run = boot_edk2_kernel(IMAGE.path, append=append, initrd=initrd)
                report = self.assert_reached_kernel(run)
                for key in ("initrd_start", "initrd_end", "initrd_crc", "initrd"):
                    self.assertNotIn(key, report, report.line)
                self.assertNotIn(INITRD_LOADED_LINE, plain_text(run.stdout))


class TreeFromTheShell(KernelReached):
    """The EFI shell runs startup.nsh, which starts the image from the FAT
    disk with "dtb=" names; the files lie on that same disk."""

    @classmethod
    def setUpClass(cls):
        cls.tree = compile_tree(tree_source("from-disk"))
        cls.other_tree = compile_tree(tree_source("second-file"))
        # Two small files share a page (the second is read in place); a
        # tree of two pages followed by 6 KiB needs a third page, so the
        # buffer is replaced and the tree's bytes move to the new pages.
        cls.big_tree = compile_tree(tree_source(
            "big", "halvo-test-padding { filler = [%s]; };\n" % ("5a " * 6000)))
        assert 0x1000 < len(cls.big_tree) <= 0x2000
        cls.blob = bytes(range(256)) * 24

    def boot_shell(self, arguments, files):
        """Runs the image from startup.nsh; when it returns, the script goes
        on and prints the status the image returned."""
        command = PROGRAM + (" " + arguments if arguments else "")
        disk = dict(files)
        disk[PROGRAM] = IMAGE.path
        disk["startup.nsh"] = startup_script(command, "echo returned=%lasterror%")
        return boot_edk2_disk(disk, shell=True)

    def assert_own_tree(self, report, marker=b"from-disk"):
        """The kernel runs on the disk's tree: its marker, and nothing of the
        firmware's tree (which has a PCI host), with the stub's /chosen."""
        self.assertEqual(bytes.fromhex(report["marker"]), marker, report.line)
        self.assertNotIn("pci_ecam", report, report.line)

    def test_the_named_tree_reaches_the_kernel_with_chosen_added(self):
        # (arguments, files on the disk, the marker the kernel must see)
        cases = [
            ("dtb=board.dtb", {"board.dtb": self.tree}, b"from-disk"),
            # "/" becomes "\", leading separators are skipped.
            ("dtb=/trees/board.dtb nokaslr", {"trees/board.dtb": self.tree}, b"from-disk"),
            ("nokaslr dtb=\\\\trees\\board.dtb", {"trees/board.dtb": self.tree}, b"from-disk"),
            # Two files are loaded back to back; the first one is the tree.
            ("dtb=board.dtb dtb=second.dtb", {"board.dtb": self.tree,
                                              "second.dtb": self.other_tree}, b"from-disk"),
            ("dtb=second.dtb dtb=board.dtb", {"board.dtb": self.tree,
                                              "second.dtb": self.other_tree}, b"second-file"),
            ("dtb=big.dtb dtb=blob.bin", {"big.dtb": self.big_tree, "blob.bin": self.blob},
             b"big"),
        ]
        for arguments, files, marker in cases:
            with self.subTest(arguments=arguments):
                run = self.boot_shell(arguments, files)
                report = self.assert_reached_kernel(run)
                self.assert_own_tree(report, marker)
                self.assert_bootargs(report, PROGRAM + " " + arguments)
                console = plain_text(run.stdout)
                self.assertIn(TREE_FROM_COMMAND_LINE_LINE, console)
                self.assertIn(BOOTING_LINE, console)

    def test_without_a_name_the_firmware_tree_is_used(self):
        run = self.boot_shell("nokaslr", {"board.dtb": self.tree})
        report = self.assert_reached_kernel(run)
        self.assertNotIn("marker", report, report.line)
        self.assertIn("pci_ecam", report, report.line)
        self.assert_bootargs(report, PROGRAM + " nokaslr")
        self.assertNotIn(TREE_FROM_COMMAND_LINE_LINE, plain_text(run.stdout))

    def test_a_file_that_cannot_serve_as_the_tree_ends_the_boot(self):
        """The image returns the failing status to the shell, which goes on
        with the script and prompts again; the kernel is never entered.
        A name not on the disk fails also after an earlier file was loaded.
        A tree file cut short, even inside its first page, is refused
        because its header states more bytes than the files hold."""
        truncated = self.tree[:len(self.tree) - 16]
        # (arguments, files, the stub's error lines, the returned status)
        cases = [
            ("dtb=missing.dtb", {"board.dtb": self.tree},
             ["Failed to open file: missing.dtb", "Failed to load device tree!"], EFI_NOT_FOUND),
            ("dtb=board.dtb dtb=missing.dtb", {"board.dtb": self.tree},
             ["Failed to open file: missing.dtb", "Failed to load device tree!"], EFI_NOT_FOUND),
            ("dtb=cut.dtb", {"cut.dtb": truncated},
             ["Truncated device tree! foo!", "Unable to construct new device tree."],
             EFI_LOAD_ERROR),
        ]
        for arguments, files, errors, status in cases:
            with self.subTest(arguments=arguments):
                self.assert_boot_refused(self.boot_shell(arguments, files), errors, status)

    def test_a_tree_whose_reservation_map_has_no_end_ends_the_boot(self):
        """The header puts the memory-reservation map 8 bytes before the
        tree's end, so no terminating entry lies inside the tree; libfdt's
        header check lets that pass, and copying the tree would move the
        map with a negative size.  The stub refuses it as a bad header: the
        boot ends with the error and the shell regains control.  The same
        tree unchanged boots."""
        broken = bytearray(self.tree)
        struct.pack_into(">I", broken, FDT_OFF_MEM_RSVMAP, len(broken) - 8)
        run = self.boot_shell("dtb=board.dtb", {"board.dtb": bytes(broken)})
        self.assert_boot_refused(
            run, ["Device Tree header not valid!", "Unable to construct new device tree.",
                  "Failed to update FDT and exit boot services"], EFI_LOAD_ERROR)
        self.assertNotIn("Data Abort", run.stdout)

        report = self.assert_reached_kernel(self.boot_shell("dtb=board.dtb",
                                                            {"board.dtb": self.tree}))
        self.assert_own_tree(report)

    def test_a_tree_whose_property_length_wraps_ends_the_boot(self):
        """A property's length word so near 4 GiB that libfdt's step to
        the next tag wraps: back to the same tag (which once made the
        check loop for ever after "Exiting boot services..." with no error
        and no prompt), or a few bytes on to the next tag, which would hand
        the kernel a property of length -3. Both are refused as bad
        headers, and the shell regains control."""
        tree = compile_tree(tree_source("from-disk", "halvo-test-node { halvo-test,empty; };\n"))
        cases = [
            ("the compatible's length steps back to its own tag",
             with_property_length(tree, "compatible", 0xFFFFFFF4)),
            ("an empty property of length 0xfffffffd",
             with_property_length(tree, "halvo-test,empty", 0xFFFFFFFD)),
        ]
        for label, broken in cases:
            with self.subTest(label):
                run = self.boot_shell("dtb=board.dtb", {"board.dtb": broken})
                self.assert_boot_refused(
                    run, ["Device Tree header not valid!", "Unable to construct new device tree.",
                          "Failed to update FDT and exit boot services"], EFI_LOAD_ERROR)

    def test_a_tree_with_no_ops_before_its_root_boots(self):
        """No-ops may stand anywhere in the structure block. The kernel
        gets the tree with /chosen added and finds its command line, which
        it looks up from the block's start as libfdt does."""
        run = self.boot_shell("dtb=board.dtb", {"board.dtb": with_nops_before_root(self.tree, 3)})
        report = self.assert_reached_kernel(run)
        self.assert_own_tree(report)
        self.assert_bootargs(report, PROGRAM + " dtb=board.dtb")

    def assert_boot_refused(self, run, errors, status):
        """The image returned `status` to the shell, which went on with the
        script and prompted again, after each error message once; the
        kernel was never entered."""
        self.assertIsNone(run.report, run.describe())
        self.assertFalse(run.timed_out, run.describe())
        # Each message once, at error level: the level byte is not shown,
        # the prefix is.
        self.assertNotIn("\x01", run.stdout)
        console = plain_text(run.stdout)
        for error in errors:
            self.assertEqual(console.count("EFI stub: ERROR: " + error), 1, console)
        after = console[console.index(errors[-1]):]
        self.assertRegex(after, r"returned=0x%X\b" % status)
        self.assertRegex(after, SHELL_PROMPT)


if __name__ == "__main__":
    unittest.main()
