#!/usr/bin/env python3
"""The random seed table and the TPM event log table, under EDK2 with the
test kernel as payload (its rngseed/seed_* and tpmlog/tpm_* fields, see
test_kernel/README.md):

- with a virtio RNG the firmware offers its random-number protocol and the
  kernel finds a seed table of 32 fresh bytes in memory that the final map
  marks EfiACPIReclaimMemory (9), so the kernel may keep it; without the
  device there is no table and the stub says nothing about it;
- a seed table left behind by a start of the image that failed later is
  carried over by the next start, behind the fresh bytes;
- a software TPM gives the firmware a TCG2 protocol, and the kernel finds
  the log in the crypto-agile format, starting with its "Spec ID Event03"
  header event.

    python3 tests/system/test_firmware_tables.py
"""

import os
import re
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
os.environ.setdefault("HALVO_BUILD", str(REPO / "build" / "test-firmware-tables"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import (SoftwareTpm, boot_edk2_disk, boot_edk2_kernel,  # noqa: E402
                     build_test_kernel, plain_text, rng_device, startup_script)

EFI_ACPI_RECLAIM_MEMORY = 9
FRESH_SEED_BYTES = 32
TCG2_FORMAT_CRYPTO_AGILE = 2
PROGRAM = "halvo.efi"
BOOTING_LINE = "EFI stub: Booting Halvo Kernel..."
TREE_REFUSED_LINE = "EFI stub: ERROR: Device Tree header not valid!"
# Every message the stub prints starts with this; its warnings and errors
# carry these words.
STUB_PREFIX = "EFI stub: "
COMPLAINT = re.compile(r"WARNING|ERROR")


def setUpModule():
    global WORK, IMAGE
    WORK, IMAGE = build_module_image("firmware-tables-", build_test_kernel())


def stub_lines(run):
    """The stub's console messages, in order (the firmware's own lines and
    the kernel's report left out)."""
    text = plain_text(run.stdout).replace("\r", "")
    return [STUB_PREFIX + part.split("\n")[0] for part in text.split(STUB_PREFIX)[1:]]


class KernelReached(KernelReportAssertions):
    def assert_no_complaint(self, run):
        complaints = [line for line in stub_lines(run) if COMPLAINT.search(line)]
        self.assertEqual(complaints, [], plain_text(run.stdout))

    def assert_fresh_seed_table(self, report, seed_size):
        """A seed table of seed_size bytes, not all zero, in a block the
        final map keeps for the kernel (EfiACPIReclaimMemory)."""
        fields = (report.get("rngseed"), report.get("seed_size"), report.get("seed_bytes"),
                  report.get("seed_mem"))
        self.assertEqual(fields, ("present", "%x" % seed_size, "nonzero",
                                  "%x" % EFI_ACPI_RECLAIM_MEMORY), report.line)


class RandomSeedTable(KernelReached):
    @classmethod
    def setUpClass(cls):
        cls.plain = boot_edk2_kernel(IMAGE.path, append="nokaslr")
        cls.with_rng = boot_edk2_kernel(IMAGE.path, append="nokaslr", devices=rng_device())

    def test_the_rng_device_gives_32_fresh_bytes_the_kernel_may_keep(self):
        report = self.assert_reached_kernel(self.with_rng)
        self.assert_fresh_seed_table(report, FRESH_SEED_BYTES)
        self.assert_no_complaint(self.with_rng)

    def test_without_a_random_number_protocol_no_table_and_no_message(self):
        """No protocol is no fault: the boot goes on, the stub prints exactly
        what it prints with the device, and neither firmware table of this
        kind is there."""
        report = self.assert_reached_kernel(self.plain)
        self.assertEqual((report.get("rngseed"), report.get("tpmlog")), ("absent", "absent"),
                         report.line)
        for key in ("seed_size", "seed_bytes", "seed_mem"):
            self.assertNotIn(key, report, report.line)
        self.assertIn(BOOTING_LINE, stub_lines(self.plain))
        self.assertEqual(stub_lines(self.plain), stub_lines(self.with_rng))

    def test_a_seed_left_by_a_failed_start_is_carried_over_by_the_next(self):
        """The shell starts the image with a tree that is no tree: the stub
        has installed its seed table and gives up when it builds the
        kernel's tree, and the firmware keeps the table.  The second start
        finds it and puts its 32 bytes behind 32 fresh ones."""
        disk = {PROGRAM: IMAGE.path, "broken.dtb": b"this is not a device tree\n" * 8,
                "startup.nsh": startup_script(PROGRAM + " dtb=broken.dtb", PROGRAM)}
        run = boot_edk2_disk(disk, devices=rng_device(), shell=True)
        lines = stub_lines(run)
        self.assertIn(TREE_REFUSED_LINE, lines, plain_text(run.stdout))
        self.assertEqual(lines.count(BOOTING_LINE), 2, plain_text(run.stdout))
        self.assertEqual([line for line in lines if "seed" in line or "RNG" in line], [],
                         plain_text(run.stdout))
        report = self.assert_reached_kernel(run)
        self.assert_fresh_seed_table(report, 2 * FRESH_SEED_BYTES)


class TpmEventLog(KernelReached):
    def test_a_software_tpm_gives_the_crypto_agile_log_from_its_header_on(self):
        with SoftwareTpm() as tpm:
            run = boot_edk2_kernel(IMAGE.path, append="nokaslr", devices=tpm.args)
        report = self.assert_reached_kernel(run)
        self.assertEqual((report.get("tpmlog"), report.get("tpm_format"), report.get("tpm_first")),
                         ("present", "%x" % TCG2_FORMAT_CRYPTO_AGILE, "specid"), report.line)
        # EDK2 fills its final-events table only with events measured after
        # the first request for the log: when the stub copies it, it is empty.
        self.assertEqual(report.hex("tpm_preboot"), 0, report.line)
        self.assertEqual(report.get("rngseed"), "absent", report.line)
        self.assert_no_complaint(run)


if __name__ == "__main__":
    unittest.main()
