#!/usr/bin/env python3
"""The build refuses images that would break on a board.

Links the boot program with small fixture objects that each break one rule
of position independence, and checks that the link is refused with the
reason; then damages single fields of a good image, and links with a
changed linker script, start-up code or linker option, and checks that the
layout check (tools/check-image) refuses each one, naming the broken rule.
"""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.join(TOP, "build")


def make_image(work, kernel, extra_object=None, linker_script=None, variant=None, ldflags=None,
               stream=None):
    """Link one image; variant = (assembly source, changed copy) links the
    copy in place of that source, stream is a payload stream to take as it is."""
    args = ["make", "-C", TOP, "--no-print-directory", "-s", "-f", "Makefile",
            "-f", "tests/build/fixtures.mk", "image",
            f"IMAGE_KERNEL={kernel}", f"IMAGE_WORK={work}"]
    if extra_object:
        ldflags = [*(ldflags or []), "--undefined=fixture_entry"]
        args += [f"EXTRA_OBJECTS=build/target/fixtures/{extra_object}"]
    if ldflags:
        args += ["EXTRA_LDFLAGS=" + " ".join(ldflags)]
    if linker_script:
        args += [f"LINKER_SCRIPT={linker_script}"]
    if variant:
        args += [f"VARIANT_OF={variant[0]}", f"VARIANT={variant[1]}"]
    if stream:
        args += [f"IMAGE_STREAM={stream}"]
    return subprocess.run(args, capture_output=True, text=True)


def replace(old, new):
    """An edit of a source text: the first old replaced by new."""
    def edit(text):
        assert old in text, old
        return text.replace(old, new, 1)
    return edit


def insert_before_label(label, line):
    """An edit that puts one line of assembly right before a label."""
    return replace(f"\n{label}:", f"\n{line}\n{label}:")


def move_labelled_word(label, before):
    """An edit that moves a labelled word (the label and the line after it)
    right before another label."""
    def edit(text):
        m = re.search(rf"^{label}:\n.*\n", text, re.M)
        assert m, label
        text = text[:m.start()] + text[m.end():]
        return replace(f"\n{before}:", "\n" + m.group(0) + f"{before}:")(text)
    return edit


def swap_lines_after_label(label):
    """An edit that swaps the two lines after a label."""
    def edit(text):
        m = re.search(rf"^({label}:\n)(.*\n)(.*\n)", text, re.M)
        assert m, label
        return text[:m.start()] + m.group(1) + m.group(3) + m.group(2) + text[m.end():]
    return edit


def damaged_linker_script(path, edit):
    """The image's linker script, preprocessed as the build does it, with
    one edit; written to path."""
    script = subprocess.run(["arm-none-eabi-gcc", "-E", "-P", "-x", "c",
                             "-I" + os.path.join(TOP, "decompressor"),
                             os.path.join(TOP, "image", "image.ld")],
                            check=True, capture_output=True, text=True).stdout
    with open(path, "w") as f:
        f.write(edit(script))
    return path


def source_variant(work, source, edit):
    """A copy of one assembly source of the boot program with one edit, for
    make_image's variant."""
    path = os.path.join(work, os.path.basename(source))
    with open(os.path.join(TOP, source)) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(edit(text))
    return source, path


def elf_symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", elf], check=True, capture_output=True,
                         text=True).stdout
    return {name: int(value, 16) for value, _, name in
            (line.split() for line in out.splitlines() if len(line.split()) == 3)}


def check_image(path, data, elf, kernel_size):
    with open(path, "wb") as f:
        f.write(data)
    return subprocess.run([os.path.join(TOP, "tools", "check-image"), path, "--elf", elf,
                           "--kernel-size", str(kernel_size)], capture_output=True, text=True)


def link_words(elf):
    """(reason, offset) of each word through which the start-up code finds
    its addresses, as the link laid them out."""
    symbols = elf_symbols(elf)
    first, end = symbols["startup_link_words"], symbols["startup_link_words_end"]
    words = [(f"startup_link_words word {i + 1} (", address)
             for i, address in enumerate(range(first, end, 4))]
    return words + [("firmware_handover_entry's stack-top word (", symbols["firmware_stack_top"])]


def assert_rule(test, stderr, rule):
    """The check's output has a line for the rule: its message starts with
    rule, where "…" stands for a value."""
    pattern = "[^\\n]*".join(re.escape(part) for part in rule.split("…"))
    test.assertRegex(stderr, rf"(?m)^check-image: [^:]*: {pattern}")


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
        return check_image(os.path.join(self.scratch, "candidate.bin"), data, self.elf,
                           kernel_size or self.kernel_size)

    def damaged(self, *changes):
        """The good image with bytes changed: (offset, new bytes) pairs."""
        damaged = bytearray(self.image)
        for offset, value in changes:
            damaged[offset:offset + len(value)] = value
        return bytes(damaged)

    def flipped(self, offset, mask=0x10):
        return self.damaged((offset, bytes([self.image[offset] ^ mask])))

    def test_good_image_passes(self):
        result = self.check(self.image)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_each_damaged_field_is_refused(self):
        """One bit of each field changed; the line names the rule it breaks."""
        info = struct.unpack_from("<I", self.image, 0x38)[0]
        size_word = struct.unpack_from("<I", self.image, info + 8)[0]
        data_start = struct.unpack_from("<I", self.image, 0x70)[0]
        self.assertGreater(size_word, info)
        self.assertLess(size_word + 4, data_start, "no padding between the size word and .data")
        fields = [
            # (field, offset, bit mask, the rule the damage breaks)
            ("first MZ word", 0x00, 0x10, "boot header word 0x00"),
            ("second MZ word", 0x04, 0x10, "boot header word 0x04"),
            ("the Z of MZ", 0x01, 0x01, "DOS magic"),
            ("first no-op", 0x08, 0x10, "boot header no-op at 0x8"),
            ("last no-op", 0x1c, 0x10, "boot header no-op at 0x1c"),
            ("branch to image_entry", 0x20, 0x10, "branch to image_entry"),
            ("image_magic", 0x24, 0x10, "image_magic"),
            ("load_address", 0x28, 0x10, "load_address"),
            ("image_end", 0x2c, 0x10, "image_end (file length)"),
            ("byte_order_word", 0x30, 0x10, "byte_order_word bytes"),
            ("table_marker", 0x34, 0x10, "table_marker"),
            ("info_table_offset", 0x38, 0x10, "info_table_offset"),
            ("info_table_offset off its alignment", 0x38, 0x01,
             "info_table_offset … is not 4-byte aligned inside .text"),
            ("pe_header_offset", 0x3c, 0x10, "pe_header_offset"),
            ("PE signature", 0x40, 0x10, "PE signature"),
            ("Machine", 0x44, 0x10, "Machine"),
            ("NumberOfSections", 0x46, 0x10, "NumberOfSections"),
            ("TimeDateStamp", 0x48, 0x10, "TimeDateStamp"),
            ("PointerToSymbolTable", 0x4c, 0x10, "PointerToSymbolTable"),
            ("NumberOfSymbols", 0x50, 0x10, "NumberOfSymbols"),
            ("SizeOfOptionalHeader", 0x54, 0x10, "SizeOfOptionalHeader"),
            ("Characteristics", 0x56, 0x10, "Characteristics"),
            ("Magic", 0x58, 0x10, "Magic"),
            ("linker version", 0x5b, 0x10, "linker version"),
            ("SizeOfCode", 0x5c, 0x10, ".text size … is not a multiple of 4 KiB"),
            ("SizeOfInitializedData", 0x60, 0x10, ".data VirtualSize … is not a multiple of 0x200"),
            ("SizeOfUninitializedData", 0x64, 0x10, "SizeOfUninitializedData"),
            ("AddressOfEntryPoint", 0x68, 0x10, "AddressOfEntryPoint"),
            ("BaseOfCode", 0x6c, 0x10, "BaseOfCode"),
            ("BaseOfData", 0x70, 0x10, ".data starts where .text ends"),
            ("ImageBase", 0x74, 0x10, "ImageBase"),
            ("SectionAlignment", 0x78, 0x10, "SectionAlignment"),
            ("FileAlignment", 0x7c, 0x10, "FileAlignment"),
            ("operating-system version", 0x80, 0x10, "operating-system version"),
            ("image version", 0x84, 0x10, "image version"),
            ("subsystem version", 0x88, 0x10, "subsystem version and reserved word"),
            ("SizeOfImage", 0x90, 0x10, "SizeOfImage"),
            ("SizeOfHeaders", 0x94, 0x10, "SizeOfHeaders"),
            ("CheckSum", 0x98, 0x10, "CheckSum"),
            ("Subsystem", 0x9c, 0x10, "Subsystem"),
            ("DllCharacteristics", 0x9e, 0x10, "DllCharacteristics"),
            ("LoaderFlags", 0xb0, 0x10, "stack and heap sizes, LoaderFlags"),
            ("NumberOfRvaAndSizes", 0xb4, 0x10, "NumberOfRvaAndSizes"),
            ("a data directory", 0xd8, 0x10, "data directories"),
            (".text name", 0xe9, 0x10, ".text name"),
            (".text VirtualSize", 0xf0, 0x10, ".text VirtualSize"),
            (".text VirtualAddress", 0xf4, 0x10, ".text VirtualAddress"),
            (".text SizeOfRawData", 0xf9, 0x10, ".text SizeOfRawData"),
            (".text PointerToRawData", 0xfc, 0x10, ".text PointerToRawData"),
            (".text line numbers", 0x108, 0x10, ".text relocation and line-number fields"),
            (".text Characteristics", 0x10c, 0x10, ".text Characteristics"),
            (".data name", 0x111, 0x10, ".data name"),
            (".data VirtualSize", 0x118, 0x10, ".data VirtualSize"),
            (".data VirtualAddress", 0x11c, 0x10, ".data VirtualAddress"),
            (".data SizeOfRawData", 0x120, 0x10, "file ends at the end of .data"),
            (".data PointerToRawData", 0x124, 0x10, ".data PointerToRawData"),
            (".data relocations", 0x128, 0x10, ".data relocation and line-number fields"),
            (".data Characteristics", 0x134, 0x10, ".data Characteristics"),
            ("no-op words after the section headers", 0x138, 0x10, "no-op words at 0x138"),
            ("header padding", 0x800, 0x10, "zeros up to 0x1000"),
            ("info entry length", info, 0x10, "info entry_length_words"),
            ("info entry tag", info + 4, 0x10, "info entry_tag"),
            ("size_word_offset", info + 8, 0x01, "size_word_offset"),
            ("size_word_offset out of .text", info + 10, 0x10, "size_word_offset … lies outside .text"),
            ("info kernel_ram_offset", info + 16, 0x10, "info kernel_ram_offset"),
            ("info heap_size", info + 20, 0x10, "info heap_size"),
            ("info end of list", info + 24, 0x10, "info end of list"),
            ("padding behind the size word", size_word + 4, 0x10,
             "the bytes after unpacked_size_word up to .data are not zero"),
        ]
        for field, offset, mask, reason in fields:
            with self.subTest(field=field):
                result = self.check(self.flipped(offset, mask))
                self.assertNotEqual(result.returncode, 0, field)
                assert_rule(self, result.stderr, reason)
        with self.subTest(field="unpacked_size_word"):
            result = self.check(self.image, self.kernel_size + 1)
            assert_rule(self, result.stderr, "unpacked_size_word: ")
        with self.subTest(field="truncated file"):
            result = self.check(self.image[:-0x200])
            assert_rule(self, result.stderr, "image_end (file length)")

    def test_empty_data_section_is_refused_by_its_rule(self):
        result = self.check(self.damaged((0x120, bytes(4))))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(".data SizeOfRawData 0x0 is not a positive multiple of 0x200", result.stderr)

    def test_damaged_header_hides_no_other_rule(self):
        """A broken header field, a broken link word and a broken
        mmu_switch_on block in one file: each has its line."""
        symbols = elf_symbols(self.elf)
        word = symbols["startup_link_words"] + 20
        start = symbols["mmu_switch_on"]
        at = start + self.image[start:start + 0x40].index(struct.pack("<I", 0xee110f10))
        damaged = self.damaged((0x44, b"\0\0"), (word, bytes([self.image[word] ^ 0x10])), (at, bytes(4)))
        result = self.check(damaged)
        for reason in ("Machine", "startup_link_words word 6 (",
                       "mmu_switch_on: SCTLR write, read-back and return not found"):
            assert_rule(self, result.stderr, reason)
        self.assertEqual(len(result.stderr.splitlines()), 3, result.stderr)

    def test_file_shorter_than_its_headers_is_refused(self):
        """The link's rules still run and say what they could not read."""
        result = self.check(self.image[:0x1000])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("file of 0x1000 bytes is shorter than its headers", result.stderr)
        self.assertIn("the file ends at 0x1000, before what these rules read: ", result.stderr)
        self.assertIn("startup_link_words word 1 at ", result.stderr)

    def test_damaged_start_up_link_words_are_refused(self):
        """Each word through which the start-up code finds its addresses."""
        for reason, offset in link_words(self.elf):
            with self.subTest(word=reason):
                result = self.check(self.flipped(offset))
                self.assertNotEqual(result.returncode, 0, reason)
                self.assertIn(reason, result.stderr)

    def test_mmu_switch_on_block_off_its_boundary_is_refused(self):
        """The SCTLR write, read-back and return one word earlier, as if the
        block had lost its alignment."""
        start = elf_symbols(self.elf)["mmu_switch_on"]
        code = self.image[start:start + 0x40]
        at = start + code.index(struct.pack("<3I", 0xee010f10, 0xee110f10, 0xe04ef020))
        damaged = self.damaged((at - 4, self.image[at:at + 12] + struct.pack("<I", 0xe1a00000)))
        result = self.check(damaged)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("does not start a 32-byte block", result.stderr)


class LinkDamage(unittest.TestCase):
    """Links whose layout breaks a rule that no single header field shows
    (a changed linker script, start-up code or linker option): the build's
    layout check refuses the image, naming the rule."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="link-damage-")
        cls.kernel = os.path.join(cls.scratch, "kernel.bin")
        with open(cls.kernel, "wb") as f:
            f.write(os.urandom(3000))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def link(self, name, script_edit=None, source=None, source_edit=None, ldflags=None):
        work = os.path.join(self.scratch, re.sub(r"\W+", "-", name))
        os.makedirs(work)
        script = script_edit and damaged_linker_script(os.path.join(work, "image.ld"), script_edit)
        variant = source_variant(work, source, source_edit) if source else None
        return make_image(os.path.join(work, "image"), self.kernel, linker_script=script,
                          variant=variant, ldflags=ldflags), os.path.join(work, "image")

    def test_damaged_linker_scripts_are_refused(self):
        cases = [
            ("stray word before the payload", replace("__rodata_end = .;", "__rodata_end = .; . += 4;"),
             "payload_stream right after the read-only data"),
            (".data padded a block too far",
             replace("__data_initialised_end = .;", "__data_initialised_end = .; . += 0x200;"),
             ".data SizeOfRawData for"),
            ("early_cache_limit moved by 0x1000",
             replace("__early_cache_limit = __bss_end + ",
                     "__early_cache_limit = __bss_end + 0x1000 + "),
             "early_cache_limit"),
            ("info table a word past the compiled code",
             replace("KEEP(*(.image.info_table))", ". += 4; KEEP(*(.image.info_table))"),
             "image_info_table at the 4-byte boundary after the compiled code"),
            ("a word before the global-offset table",
             replace("__got_start = .;", ". += 4; __got_start = .;"),
             "global-offset table first in .data"),
            ("zero-initialised area off the end of the file",
             replace(".bss __image_end (NOLOAD)", ".bss __image_end + 0x10 (NOLOAD)"),
             "zero-initialised area at the end of the file"),
            ("boot_stack larger than its size",
             replace("__boot_stack_top = __bss_end + ", "__boot_stack_top = __bss_end + 0x100 + "),
             "boot_stack top"),
            (".data reaching only the stack top",
             replace("ALIGN(__boot_heap_end - __data_start", "ALIGN(__boot_stack_top - __data_start"),
             ".data VirtualSize reaches the end of the boot heap"),
        ]
        for name, edit, reason in cases:
            with self.subTest(name):
                result, _ = self.link(name, script_edit=edit)
                self.assertNotEqual(result.returncode, 0, name)
                assert_rule(self, result.stderr, reason)

    def test_damaged_start_up_code_is_refused(self):
        cases = [
            ("a word before startup_link_words", "decompressor/startup.S",
             insert_before_label("startup_link_words", "\t.word\t0"),
             "startup_link_words right after fixup_and_unpack"),
            ("a word that is no link word among them", "decompressor/startup.S",
             insert_before_label("startup_link_words_end", "\t.word\t0x1000"),
             "startup_link_words word … is no link word"),
            ("a byte after the link words", "decompressor/startup.S",
             insert_before_label("startup_link_words_end", "\t.byte\t0"),
             "startup_link_words: … bytes, not whole words"),
            ("the first two link words swapped", "decompressor/startup.S",
             swap_lines_after_label("startup_link_words"),
             "startup_link_words word 1 is not its own link address"),
            ("a link word measured from another word's label", "decompressor/startup.S",
             replace("__image_end - link_word_stack_top", "__image_end - link_word_cache_limit"),
             "startup_link_words word … is not measured from its own label (link_word_stack_top)"),
            ("a word before the stack-top word", "decompressor/firmware_handover.S",
             insert_before_label("firmware_stack_top", "\t.word\t0"),
             "stack-top word right after firmware_handover_entry"),
            ("hyp_trap_table off its boundary", "decompressor/hyp_stub.S",
             insert_before_label("hyp_trap_table", "\tnop"),
             "hyp_trap_table at … is not on a 32-byte boundary"),
            ("hyp_handover_vectors off their boundary", "decompressor/kernel_handover.S",
             insert_before_label("hyp_handover_vectors", "\tnop"),
             "hyp_handover_vectors at … is not on a 32-byte boundary"),
        ]
        for name, source, edit, reason in cases:
            with self.subTest(name):
                result, _ = self.link(name, source=source, source_edit=edit)
                self.assertNotEqual(result.returncode, 0, name)
                assert_rule(self, result.stderr, reason)

    def test_size_word_away_from_the_stream_end_is_refused(self):
        """The decompressor takes the size from the word before payload_end."""
        result, _ = self.link("payload end moved", ldflags=["--defsym=payload_end=unpacked_size_word+8"])
        self.assertNotEqual(result.returncode, 0)
        assert_rule(self, result.stderr, "unpacked_size_word right behind the stream")

    def test_changed_link_words_are_checked_as_laid_out(self):
        """Start-up code with a link word added or moved links, and each of
        its words, at its new place, is still checked against what it names."""
        cases = [
            # (name, edit, the changed word: a label and the distance from it, what the word names)
            ("a link word added",
             insert_before_label("link_word_cache_limit", "\t.word\t__boot_heap_end - ."),
             ("link_word_cache_limit", -4), "__boot_heap_end - "),
            ("the size word's link word moved up",
             move_labelled_word("link_word_size_word", "link_word_cache_limit"),
             ("link_word_size_word", 0), "unpacked_size_word - link_word_size_word)"),
        ]
        for name, edit, (label, distance), names in cases:
            with self.subTest(name):
                result, work = self.link(name, source="decompressor/startup.S", source_edit=edit)
                self.assertEqual(result.returncode, 0, result.stderr)
                elf = os.path.join(work, "image.elf")
                with open(os.path.join(work, "image.bin"), "rb") as f:
                    image = f.read()
                changed = elf_symbols(elf)[label] + distance
                words = link_words(elf)
                self.assertIn(changed, [offset for _, offset in words])
                for reason, offset in words:
                    damaged = bytearray(image)
                    damaged[offset] ^= 0x10
                    result = check_image(os.path.join(work, "candidate.bin"), bytes(damaged), elf, 3000)
                    self.assertIn(reason, result.stderr)
                    self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                    if offset == changed:
                        self.assertIn(reason + names, result.stderr)

class PlacementPaddingCheck(unittest.TestCase):
    """A file whose end falls 0xe00 bytes below a 2 MiB boundary gets
    placement padding from the build: the layout check counts it in .data
    and refuses padding that is not zeros."""

    def test_padded_image_is_checked(self):
        scratch = tempfile.mkdtemp(prefix="placement-padding-")
        self.addCleanup(shutil.rmtree, scratch)
        kernel = os.path.join(scratch, "kernel.bin")
        stream = os.path.join(scratch, "stream.bin")
        with open(kernel, "wb") as f:
            f.write(bytes(3000))
        with open(stream, "wb") as f:
            f.write(bytes(0x1000))
        result = make_image(os.path.join(scratch, "first"), kernel, stream=stream)
        self.assertEqual(result.returncode, 0, result.stderr)
        payload = elf_symbols(os.path.join(scratch, "first", "image.elf"))["payload_stream"]
        # The payload, and so .text, then ends in the 4 KiB below 2 MiB - 0x1000.
        with open(stream, "wb") as f:
            f.write(bytes(0x200000 - 0x1800 - payload - 4))
        work = os.path.join(scratch, "padded")
        result = make_image(work, kernel, stream=stream)
        self.assertEqual(result.returncode, 0, result.stderr)
        elf = os.path.join(work, "image.elf")
        self.assertEqual(elf_symbols(elf)["__image_end"], 0x200000 + 0x200)
        with open(os.path.join(work, "image.bin"), "rb") as f:
            image = bytearray(f.read())
        image[-1] ^= 0x10
        result = check_image(os.path.join(scratch, "candidate.bin"), bytes(image), elf, 3000)
        assert_rule(self, result.stderr, "the placement padding is not zeros")
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)


if __name__ == "__main__":
    unittest.main()
