#!/usr/bin/env python3
"""The build refuses images that would break on a board.

Links the boot program with small fixture objects that each break one rule
of position independence, and checks that the link is refused with the
reason; then damages single fields of a good image and checks that the
layout check refuses each one.
"""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(TOP, "build")


def make_image(work, kernel, extra_object=None, linker_script=None):
    args = ["make", "-C", TOP, "--no-print-directory", "-s", "-f", "Makefile",
            "-f", "tests/build/fixtures.mk", "image",
            f"IMAGE_KERNEL={kernel}", f"IMAGE_WORK={work}"]
    if extra_object:
        args += [f"EXTRA_OBJECTS=build/target/fixtures/{extra_object}",
                 "EXTRA_LDFLAGS=--undefined=fixture_entry"]
    if linker_script:
        args += [f"LINKER_SCRIPT={linker_script}"]
    return subprocess.run(args, capture_output=True, text=True)


def damaged_linker_script(path, old, new):
    """The image's linker script, preprocessed as the build does it, with
    one piece of text replaced; written to path."""
    script = subprocess.run(["arm-none-eabi-gcc", "-E", "-P", "-x", "c",
                             "-I" + os.path.join(TOP, "decompressor"),
                             os.path.join(TOP, "image", "image.ld")],
                            check=True, capture_output=True, text=True).stdout
    assert old in script, old
    with open(path, "w") as f:
        f.write(script.replace(old, new, 1))
    return path


class BuildChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="build-checks-")
        cls.kernel = os.path.join(cls.scratch, "kernel.bin")
        with open(cls.kernel, "wb") as f:
            f.write(bytes(range(256)) * 257 + b"odd")   # a size word at an odd offset

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def link(self, name, extra_object=None):
        return make_image(os.path.join(self.scratch, name), self.kernel, extra_object)

    def test_position_independent_objects_link(self):
        result = self.link("good", "efi_stub/pc_relative_text.o")
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_faulty_objects_are_refused(self):
        cases = [
            ("efi_stub/pointer_table.o", "absolute address"),
            ("efi_stub/zero_initialised.o", "EFI stub must have no zero-initialised data"),
            ("decompressor/file_local_global.o", "must go through the global-offset table"),
            ("decompressor/pointer_in_data.o", "absolute address"),
            ("decompressor/global_constructor.o", "global constructors are not allowed"),
        ]
        for fixture, reason in cases:
            with self.subTest(fixture=fixture):
                result = self.link(os.path.basename(fixture), fixture)
                self.assertNotEqual(result.returncode, 0, "link accepted " + fixture)
                self.assertIn(reason, result.stderr)


class NoDivisionCheck(unittest.TestCase):
    """tools/check-no-division tells an object that divides from one that does not."""

    def test_division_is_found(self):
        results = {}
        for fixture in ("efi_stub/divides.o", "efi_stub/pc_relative_text.o"):
            subprocess.run(["make", "-C", TOP, "-s", "-f", "Makefile", "-f", "tests/build/fixtures.mk",
                            "build/target/fixtures/" + fixture], check=True)
            results[fixture] = subprocess.run(
                [os.path.join(TOP, "tools", "check-no-division"),
                 os.path.join(BUILD, "target", "fixtures", fixture)], capture_output=True).returncode
        self.assertNotEqual(results["efi_stub/divides.o"], 0)
        self.assertEqual(results["efi_stub/pc_relative_text.o"], 0)


class LayoutCheck(unittest.TestCase):
    """tools/check-image refuses an image with any header field out of place."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="layout-check-")
        kernel = os.path.join(cls.scratch, "kernel.bin")
        with open(kernel, "wb") as f:
            f.write(os.urandom(5000) + bytes(3000))
        cls.kernel_size = os.path.getsize(kernel)
        work = os.path.join(cls.scratch, "work")
        result = make_image(work, kernel)
        assert result.returncode == 0, result.stderr
        cls.elf = os.path.join(work, "image.elf")
        with open(os.path.join(work, "image.bin"), "rb") as f:
            cls.image = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def check(self, data, kernel_size=None):
        path = os.path.join(self.scratch, "candidate.bin")
        with open(path, "wb") as f:
            f.write(data)
        return subprocess.run([os.path.join(TOP, "tools", "check-image"), path, "--elf", self.elf,
                               "--kernel-size", str(kernel_size or self.kernel_size)],
                              capture_output=True, text=True)

    def test_good_image_passes(self):
        result = self.check(self.image)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_damaged_field_is_refused(self):
        info = struct.unpack_from("<I", self.image, 0x38)[0]
        size_word = struct.unpack_from("<I", self.image, info + 8)[0]
        fields = {
            "first MZ word": 0x00, "branch to image_entry": 0x20, "image_magic": 0x24,
            "image_end": 0x2c, "byte_order_word": 0x30, "table_marker": 0x34,
            "info_table_offset": 0x38, "pe_header_offset": 0x3c, "PE signature": 0x40,
            "Machine": 0x44, "Characteristics": 0x54, "SizeOfCode": 0x5c,
            "SizeOfInitializedData": 0x60, "AddressOfEntryPoint": 0x68, "BaseOfData": 0x70,
            "ImageBase": 0x74, "SizeOfImage": 0x90, "Subsystem": 0x9c, "a data directory": 0xd8,
            ".text VirtualSize": 0xf0, ".data VirtualSize": 0x118, ".data SizeOfRawData": 0x120,
            ".data Characteristics": 0x134, "info entry tag": info + 4, "info heap_size": info + 20,
            "info end of list": info + 24,
        }
        for name, offset in fields.items():
            with self.subTest(field=name):
                damaged = bytearray(self.image)
                damaged[offset] ^= 0x10
                self.assertNotEqual(self.check(bytes(damaged)).returncode, 0, name)
        with self.subTest(field="unpacked_size_word"):
            self.assertNotEqual(self.check(self.image, self.kernel_size + 1).returncode, 0)
        with self.subTest(field="truncated file"):
            self.assertNotEqual(self.check(self.image[:-0x200]).returncode, 0)
        self.assertGreater(size_word, info)

    def test_damaged_start_up_link_words_are_refused(self):
        """Each word through which the start-up code finds its addresses."""
        symbols = self.symbols()
        words = [(f"startup_link_words word {i + 1}", symbols["startup_link_words"] + 4 * i)
                 for i in range(9)]
        words.append(("firmware_handover_entry's stack-top word", symbols["firmware_stack_top"]))
        for reason, offset in words:
            with self.subTest(word=reason):
                damaged = bytearray(self.image)
                damaged[offset] ^= 0x10
                result = self.check(bytes(damaged))
                self.assertNotEqual(result.returncode, 0, reason)
                self.assertIn(reason, result.stderr)

    def test_mmu_switch_on_block_off_its_boundary_is_refused(self):
        """The SCTLR write, read-back and return one word earlier, as if the
        block had lost its alignment."""
        start = self.symbols()["mmu_switch_on"]
        code = self.image[start:start + 0x40]
        at = start + code.index(struct.pack("<3I", 0xee010f10, 0xee110f10, 0xe04ef020))
        damaged = bytearray(self.image)
        damaged[at - 4:at + 12] = self.image[at:at + 12] + struct.pack("<I", 0xe1a00000)
        result = self.check(bytes(damaged))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("does not start a 32-byte block", result.stderr)

    def symbols(self):
        out = subprocess.run(["arm-none-eabi-nm", self.elf], check=True, capture_output=True,
                             text=True).stdout
        return {name: int(value, 16) for value, _, name in
                (line.split() for line in out.splitlines() if len(line.split()) == 3)}


class LinkerScriptDamage(unittest.TestCase):
    """Links whose layout breaks a rule that no single header field shows:
    the build's layout check refuses the image."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="script-damage-")
        cls.kernel = os.path.join(cls.scratch, "kernel.bin")
        with open(cls.kernel, "wb") as f:
            f.write(os.urandom(3000))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def test_damaged_layouts_are_refused(self):
        cases = [
            ("stray word before the payload", "__rodata_end = .;", "__rodata_end = .; . += 4;",
             "payload_stream right after the read-only data"),
            (".data padded a block too far", "__data_initialised_end = .;",
             "__data_initialised_end = .; . += 0x200;", ".data SizeOfRawData for"),
        ]
        for name, old, new, reason in cases:
            with self.subTest(name):
                work = os.path.join(self.scratch, name.replace(" ", "-"))
                os.makedirs(work)
                script = damaged_linker_script(os.path.join(work, "image.ld"), old, new)
                result = make_image(work, self.kernel, linker_script=script)
                self.assertNotEqual(result.returncode, 0, name)
                self.assertIn(reason, result.stderr)


if __name__ == "__main__":
    unittest.main()
