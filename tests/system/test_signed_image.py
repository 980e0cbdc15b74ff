#!/usr/bin/env python3
"""The image signed for Secure Boot with sbsign (Debian's sbsigntool) stays a
bootable image on both paths.

The key is a throwaway one, made with openssl in the test's own folder. The
signed file must pass sbverify, keep the boot program's bytes apart from the
two PE header fields that the signature fills in, and still boot: under EDK2
as a UEFI application and through QEMU's loader the legacy way, with the test
kernel reporting from the destination each time.

    python3 tests/system/test_signed_image.py
"""

import os
import struct
import subprocess
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
os.environ.setdefault("HALVO_BUILD", str(REPO / "build" / "test-signed-image"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import boot_edk2_kernel, boot_kernel, build_test_kernel, plain_text  # noqa: E402

# The PE fields that signing writes: CheckSum and the certificate-table
# directory entry (the fifth of the six data directories).
PE_CHECKSUM = (0x98, 4)
PE_CERTIFICATE_DIRECTORY = (0xd8, 8)
QEMU_DESTINATION = 0x40008000           # virt's RAM base + 0x8000
PSR_MODE_MASK = 0x1F
PSR_SVC = 0x13


def setUpModule():
    global WORK, IMAGE, CERT, SIGNED
    WORK, IMAGE = build_module_image("signed-image-", build_test_kernel())
    key, CERT, SIGNED = WORK / "key.pem", WORK / "cert.pem", WORK / "signed.efi"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=Halvo throwaway test key/", "-keyout", str(key),
                    "-out", str(CERT)], check=True, capture_output=True)
    subprocess.run(["sbsign", "--key", str(key), "--cert", str(CERT), "--output", str(SIGNED),
                    str(IMAGE.path)], check=True, capture_output=True)


def without_signed_fields(data):
    data = bytearray(data)
    for offset, size in (PE_CHECKSUM, PE_CERTIFICATE_DIRECTORY):
        data[offset:offset + size] = bytes(size)
    return bytes(data)


class SignedImage(KernelReportAssertions):
    def test_signature_verifies_and_leaves_the_boot_program_intact(self):
        result = subprocess.run(["sbverify", "--cert", str(CERT), str(SIGNED)],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        image, signed = IMAGE.path.read_bytes(), SIGNED.read_bytes()
        # The certificate table lies behind the image's bytes, where the
        # directory entry says, and the image's bytes are unchanged else.
        table_offset, table_size = struct.unpack_from("<II", signed, PE_CERTIFICATE_DIRECTORY[0])
        self.assertGreaterEqual(table_offset, len(image))
        self.assertEqual(table_offset + table_size, len(signed))
        self.assertEqual(without_signed_fields(signed[:len(image)]), without_signed_fields(image))

    def test_signed_file_boots_under_edk2(self):
        run = boot_edk2_kernel(SIGNED, append="console=ttyAMA0")
        report = self.assert_reached_kernel(run)
        self.assertEqual(report.hex("r1"), 0xFFFFFFFF, report.line)
        self.assertEqual(report["sum"], "ok", report.line)
        self.assertEqual(report["systab"], "ok", report.line)
        self.assertIn("EFI stub: Booting Halvo Kernel...", plain_text(run.stdout))

    def test_signed_file_boots_through_qemus_loader(self):
        run = boot_kernel(SIGNED)
        report = self.assert_reached_kernel(run)
        self.assertEqual(report.hex("entry"), QEMU_DESTINATION, report.line)
        self.assertEqual(report.hex("cpsr") & PSR_MODE_MASK, PSR_SVC, report.line)
        self.assertEqual(report["sum"], "ok", report.line)


if __name__ == "__main__":
    unittest.main()
