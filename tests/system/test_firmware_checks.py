#!/usr/bin/env python3
"""The test kernel's firmware-path checks, proven without any firmware.

The raw test kernel is booted with QEMU's -kernel and a device tree of the
test's own whose /chosen names hand-made records (system table,
configuration tables, final memory map, initial RAM disk) placed in RAM
with QEMU's generic loader.  Each case either keeps every rule, and the
kernel must report the values it was given, or breaks one, and the kernel
must say bad.

    python3 tests/system/test_firmware_checks.py
"""

import dataclasses
import os
import subprocess
import sys
import tempfile
import unittest
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import boot_kernel, build_test_kernel, raw_load_args  # noqa: E402
from uefi_fixture import (ACPI_RECLAIM, RUNTIME_DATA, Descriptor, Fixture,  # noqa: E402
                          device_tree_source, display_record_800x600)

FIXTURE_BASE = 0x44000000
INITRD_BASE = 0x45000000
MEMORY_MIB = 256
# A small filler keeps the kernel's own checksum quick; these checks do not
# depend on its size.
FILLER_MIB = 0.25


def compile_tree(source, path):
    subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", str(path), "-"],
                   input=source.encode(), check=True, capture_output=True)
    return path


class FirmwareChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kernel = build_test_kernel(FILLER_MIB)
        cls.scratch = tempfile.TemporaryDirectory(prefix="firmware-checks-")
        cls.dir = Path(cls.scratch.name)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def boot(self, name, chosen="", root="", loads=(), machine="virt", extra=()):
        """Boots the kernel with a tree of chosen/root lines and the given
        (bytes, address) loads; returns the report after checking that QEMU
        ended through the kernel."""
        tree = compile_tree(device_tree_source(chosen, root), self.dir / (name + ".dtb"))
        args = []
        for i, (data, address) in enumerate(loads):
            path = self.dir / ("%s-%d.bin" % (name, i))
            path.write_bytes(data)
            args += raw_load_args(path, address)
        run = boot_kernel(self.kernel, machine=machine, memory=MEMORY_MIB, dtb=tree,
                          extra=args + list(extra), timeout=20)
        self.assertIsNotNone(run.report, run.describe())
        self.assertTrue(run.reports_agree, run.describe())
        return run.report

    def boot_fixture(self, name, fixture, chosen_extra="", root=""):
        blob, map_size = fixture.blob()
        return self.boot(name, fixture.chosen_properties(map_size) + chosen_extra, root=root,
                         loads=[(blob, fixture.base)])

    # --- command line, marker, initial RAM disk -------------------------------

    def test_bootargs_are_reported_as_hex_with_the_property_length(self):
        long_text = "x=" + "abcdefghij" * 30                       # 302 bytes
        for text, shown, length in [("nokaslr", "nokaslr", 8),
                                    ("efi=novamap quiet", "efi=novamap quiet", 18),
                                    (long_text, long_text[:200], len(long_text) + 1)]:
            with self.subTest(text=text[:20]):
                report = self.boot("bootargs", 'bootargs = "%s";\n' % text)
                self.assertTrue(report.passed, report.line)
                self.assertEqual(bytes.fromhex(report["bootargs"]).decode(), shown)
                self.assertEqual(report.hex("bootargs_len"), length)

    def test_no_tree_fields_without_the_properties(self):
        report = self.boot("plain")
        self.assertTrue(report.passed, report.line)
        for key in ("bootargs", "initrd_start", "systab", "mmap", "marker", "pci_bridge"):
            self.assertNotIn(key, report, report.line)

    def test_marker_of_the_tree_names_the_tree_that_arrived(self):
        report = self.boot("marker", root='halvo-test,marker = "own-tree";\n')
        self.assertEqual(bytes.fromhex(report["marker"]), b"own-tree", report.line)

    def test_initrd_range_and_crc_of_its_bytes(self):
        data = os.urandom(5000)
        chosen = ("halvo,initrd-start = /bits/ 64 <0x%x>;\nhalvo,initrd-end = /bits/ 64 <0x%x>;\n"
                  % (INITRD_BASE, INITRD_BASE + len(data)))
        report = self.boot("initrd", chosen, loads=[(data, INITRD_BASE)])
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report.hex("initrd_start"), INITRD_BASE)
        self.assertEqual(report.hex("initrd_end"), INITRD_BASE + len(data))
        self.assertEqual(report.hex("initrd_crc"), zlib.crc32(data))

    def test_initrd_range_that_cannot_be_read_is_bad(self):
        for name, start, end in [("reversed", INITRD_BASE + 0x1000, INITRD_BASE),
                                 ("outside RAM", 0x1_0000_0000, 0x1_0000_1000)]:
            with self.subTest(name):
                chosen = ("halvo,initrd-start = /bits/ 64 <0x%x>;\n"
                          "halvo,initrd-end = /bits/ 64 <0x%x>;\n" % (start, end))
                report = self.boot("initrd-bad", chosen)
                self.assertEqual(report["initrd"], "bad", report.line)
                self.assertIn("initrd", report.why)

    # --- system table, memory map, configuration tables -----------------------

    def test_a_complete_hand_over_is_reported_field_by_field(self):
        # The longest line the kernel prints: every field, 200 bytes of
        # bootargs, a marker; nothing may be cut off at its end.
        bootargs = "console=ttyAMA0 " * 16
        report = self.boot_fixture("complete", Fixture(FIXTURE_BASE),
                                   'bootargs = "%s";\n' % bootargs,
                                   'halvo-test,marker = "%s";\n' % ("m" * 40))
        self.assertTrue(report.passed, report.line)
        self.assertEqual(bytes.fromhex(report["bootargs"]).decode(), bootargs[:200])
        expected = {
            "mmap": "ok", "mmap_va": "packed", "mmap_rt": "6", "mmap_desc": "30",
            "mmap_start": "%x" % (FIXTURE_BASE + 0x4000),
            "systab": "ok", "systab_addr": "%x" % FIXTURE_BASE,
            "cfgtab": "5", "cfgtab_virt": "1",
            "cpustate": "present", "cpu_entry_cpsr": "600001d3", "cpu_entry_sctlr": "30c51835",
            "cpu_exit_cpsr": "600001d3", "cpu_exit_sctlr": "30c51835",
            "memreserve": "ok",
            "rngseed": "present", "seed_size": "20", "seed_bytes": "nonzero",
            "seed_mem": "%x" % ACPI_RECLAIM,
            "tpmlog": "present", "tpm_format": "2", "tpm_first": "specid", "tpm_preboot": "0",
            "display": "present", "disp_kind": "70", "disp_w": "320", "disp_h": "258",
            "disp_bpp": "20", "disp_stride": "c80", "disp_fbsize": "1d4c00", "disp_fb": "10000000",
            "disp_colours": "r8@10,g8@8,b8@0,x8@18", "disp_pages": "1", "disp_flags": "1",
            "disp_reserved": "zero", "disp_mem": "%x" % RUNTIME_DATA,
        }
        for key, value in expected.items():
            self.assertEqual(report.get(key), value, "%s in %s" % (key, report.line))

    def test_each_outcome_of_the_virtual_map_is_recognised(self):
        def with_virtual(rule):
            f = Fixture(FIXTURE_BASE, config_pointer_virtual=False)
            f.extra_runtime = [dataclasses.replace(d, virtual=rule(d)) for d in f.extra_runtime]
            f.page0_virtual = rule(Descriptor(0, FIXTURE_BASE, 1))
            f.page3_virtual = rule(Descriptor(0, FIXTURE_BASE + 0x3000, 1))
            return f
        cases = [("identity", with_virtual(lambda d: d.physical)),
                 ("zero", with_virtual(lambda d: 0))]
        for layout, fixture in cases:
            with self.subTest(layout):
                report = self.boot_fixture(layout, fixture)
                self.assertTrue(report.passed, report.line)
                self.assertEqual((report["mmap"], report["mmap_va"]), ("ok", layout), report.line)
                self.assertEqual(report["cfgtab_virt"], "0", report.line)
                self.assertEqual(report["cpustate"], "present", report.line)

    def test_a_broken_packing_rule_is_bad(self):
        # Each region placed as a packer would that got one rule wrong.
        wrong = {
            "2 MiB region aligned only to 64 KiB": (1, 0x20010000),
            "offset inside the 64 KiB block dropped": (0, 0x20000000),
            "small region on 2 MiB boundary aligned to 2 MiB": (2, 0x20600000),
        }
        for name, (index, virtual) in wrong.items():
            with self.subTest(name):
                f = Fixture(FIXTURE_BASE)
                f.extra_runtime[index] = dataclasses.replace(f.extra_runtime[index], virtual=virtual)
                report = self.boot_fixture("packing", f)
                self.assertEqual((report["mmap"], report["mmap_va"]), ("bad", "mixed"), report.line)
                self.assertEqual(report.hex("mmap_bad"), 1 + index, report.line)
                self.assertIn("mmap", report.why)

    def test_map_properties_still_holding_placeholders_are_bad(self):
        chosen = ("halvo,uefi-mmap-start = /bits/ 64 <0xffffffffffffffff>;\n"
                  "halvo,uefi-mmap-size = <0xffffffff>;\nhalvo,uefi-mmap-desc-size = <0xffffffff>;\n"
                  "halvo,uefi-mmap-desc-ver = <0xffffffff>;\n")
        report = self.boot("placeholders", chosen)
        self.assertEqual(report["mmap"], "bad", report.line)
        self.assertIn("mmap", report.why)

    def test_broken_records_are_bad(self):
        cases = [
            ("signature", dict(signature=b"IBI SYSU"), {"systab": "bad"}, "systab"),
            ("memreserve", dict(memreserve=bytes(15) + b"\1"), {"memreserve": "bad"}, "memreserve"),
        ]
        for name, change, fields, failure in cases:
            with self.subTest(name):
                report = self.boot_fixture(name, Fixture(FIXTURE_BASE, **change))
                for key, value in fields.items():
                    self.assertEqual(report[key], value, report.line)
                self.assertIn(failure, report.why)

    def test_weak_record_contents_are_reported_as_they_are(self):
        display = display_record_800x600()
        display[0x3E] = 1                                        # a reserved byte set
        f = Fixture(FIXTURE_BASE, seed=bytes(32), tpm_format=1, tpm_log=bytes(64),
                    display=display)
        report = self.boot_fixture("weak", f)
        self.assertEqual(report["seed_bytes"], "zero", report.line)
        self.assertEqual((report["tpm_format"], report["tpm_first"]), ("1", "other"), report.line)
        self.assertEqual(report["disp_reserved"], "set", report.line)

    def test_absent_tables_are_reported_absent(self):
        report = self.boot_fixture("absent", Fixture(FIXTURE_BASE, tables=("memreserve",)))
        self.assertTrue(report.passed, report.line)
        self.assertEqual(report["cfgtab"], "1", report.line)
        for key in ("cpustate", "rngseed", "tpmlog", "display"):
            self.assertEqual(report[key], "absent", report.line)
        self.assertEqual(report["memreserve"], "ok", report.line)

    def test_config_pointer_outside_every_runtime_region_is_unreadable(self):
        f = Fixture(FIXTURE_BASE)
        f.page0_virtual = 0x30000000          # the array pointer now names no region
        blob, size = f.blob()
        # Keep the array pointer at the old virtual address.
        blob = bytearray(blob)
        blob[68:72] = (0x20710100).to_bytes(4, "little")
        report = self.boot("unreadable", f.chosen_properties(size), loads=[(bytes(blob), f.base)])
        self.assertEqual(report["cfgtab"], "unreadable", report.line)
        self.assertIn("cfgtab", report.why)


class PciBridgeCheck(unittest.TestCase):
    """On QEMU's own tree (highmem=off puts the ECAM window below 4 GiB, as
    under firmware) the first bridge on bus 0 is found; no firmware ran, so
    nothing has set its bus-master bit."""

    def test_root_port_found_with_bus_master_clear_and_none_without(self):
        kernel = build_test_kernel(FILLER_MIB)
        for name, extra, bridge in [
                ("root port", ["-device", "pcie-root-port,id=rp1,chassis=1",
                               "-device", "virtio-rng-pci,bus=rp1"], "1.0"),
                ("no bridge", ["-device", "virtio-rng-pci"], "none")]:
            with self.subTest(name):
                run = boot_kernel(kernel, machine="virt,highmem=off", memory=MEMORY_MIB,
                                  extra=extra, timeout=20)
                report = run.report
                self.assertIsNotNone(report, run.describe())
                self.assertEqual(report["pci_ecam"], "3f000000", report.line)
                self.assertEqual(report["pci_bridge"], bridge, report.line)
                if bridge != "none":
                    self.assertEqual(report["pci_bm"], "0", report.line)


if __name__ == "__main__":
    unittest.main()
