#!/usr/bin/env python3
"""The boot image under EDK2 with a graphics device and with PCI devices
behind a PCI Express root port, seen by the test kernel.

- ramfb (EDK2 offers it as a graphics output device with the modes 640x480,
  800x600 and 1024x768, all PixelBlueGreenRedReserved8BitPerColor, 800x600
  current): the display record the kernel finds describes the mode the
  device is left in, and "video=efifb:..." requests change that mode or
  print the mode list and wait for a key (answered on the serial line, or
  left to run out after 10 seconds);
- "efi=disable_early_pci_dma": the root port that EDK2 made a bus master
  (it drives the device behind it) has bus mastering off when the kernel
  starts, and keeps it without the option.

    python3 tests/system/test_firmware_graphics_pci.py
"""

import os
import sys
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
os.environ.setdefault("HALVO_BUILD", str(REPO / "build" / "test-firmware-graphics-pci"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from harness import (EDK2_TIMEOUT, boot_edk2_kernel, build_test_kernel,  # noqa: E402
                     pcie_root_port, plain_text, ramfb_device)

# virt with EDK2's 512 MiB.
RAM_START = 0x40000000
RAM_END = RAM_START + 512 * 1024 * 1024
# The generic timer's virtual count runs at 62.5 MHz on QEMU's virt and,
# without -icount, follows the host clock: cntvct at kernel entry is the
# guest time the whole boot took.
COUNTER_HZ = 62500000
KEY_WAIT_SECONDS = 10

PCI_COMMAND_BUS_MASTER = 0x4

RUNTIME_SERVICES_DATA = 6
# ramfb's modes as EDK2 drives them: BGRX, 4 bytes a pixel.
BGRX_COLOURS = "r8@10,g8@8,b8@0,x8@18"

MODE_LIST = ("Available graphics modes are 0-2\n"
             "  * = current mode\n"
             "  - = unusable mode\n"
             "Mode   0   : Resolution 640x480-bgr\n"
             "Mode   1 * : Resolution 800x600-bgr\n"
             "Mode   2   : Resolution 1024x768-bgr\n"
             "\n"
             "Press any key to continue (or wait 10 seconds)\n")
KEY_PROMPT = r"Press any key to continue \(or wait 10 seconds\)"
KEY_READ_FAILED = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds"


def setUpModule():
    global WORK, IMAGE
    # A small kernel: these boots are about the firmware path, not the
    # decoder, and the 10-second wait is long enough as it is.
    WORK, IMAGE = build_module_image("firmware-graphics-pci-", build_test_kernel(1))


def console_of(run):
    """The serial console as plain text with Unix line ends."""
    return plain_text(run.stdout).replace("\r\n", "\n").replace("\r", "")


class Edk2Run(KernelReportAssertions):
    def boot_seconds(self, report):
        return report.hex("cntvct") / COUNTER_HZ

    def assert_display(self, report, width, height):
        """The record describes a width x height BGRX mode with a linear
        framebuffer in RAM, packed stride, one page, no high address bits,
        reserved bytes zero, in runtime-services memory."""
        stride = width * 4
        expected = {"display": "present", "disp_kind": "70", "disp_w": "%x" % width,
                    "disp_h": "%x" % height, "disp_bpp": "20", "disp_stride": "%x" % stride,
                    "disp_fbsize": "%x" % (stride * height), "disp_colours": BGRX_COLOURS,
                    "disp_pages": "1", "disp_flags": "1", "disp_reserved": "zero",
                    "disp_mem": "%x" % RUNTIME_SERVICES_DATA}
        self.assertEqual({k: report.get(k) for k in expected}, expected, report.line)
        base = report.hex("disp_fb")
        self.assertEqual(base % 4096, 0, report.line)
        self.assertTrue(RAM_START <= base and base + stride * height <= RAM_END, report.line)


class DisplayRecord(Edk2Run):
    def test_ramfb_is_described_in_its_current_mode(self):
        run = boot_edk2_kernel(IMAGE.path, append="nokaslr", devices=ramfb_device())
        report = self.assert_reached_kernel(run)
        self.assert_display(report, 800, 600)
        self.assertNotIn("ERROR", console_of(run))

    def test_without_a_graphics_device_there_is_no_record_and_no_message(self):
        run = boot_edk2_kernel(IMAGE.path, append="video=efifb:auto")
        report = self.assert_reached_kernel(run)
        self.assertEqual(report["display"], "absent", report.line)
        self.assertNotIn("ERROR", console_of(run))

    def test_mode_requests_set_the_mode_or_keep_the_current_one_with_a_message(self):
        """Set modes are described as the device then stands; a request
        that cannot be met leaves 800x600 and says why, and the boot goes on."""
        for option, size, message in [
                ("mode=0", (640, 480), None),
                ("1024x768", (1024, 768), None),
                ("auto", (1024, 768), None),
                ("800x600", (800, 600), None),
                ("1024x768-rgb", (800, 600), "EFI stub: ERROR: Couldn't find requested mode"),
                ("mode=3", (800, 600), "EFI stub: ERROR: Requested mode is invalid")]:
            with self.subTest(option=option):
                run = boot_edk2_kernel(IMAGE.path, append="video=efifb:" + option,
                                       devices=ramfb_device())
                report = self.assert_reached_kernel(run)
                self.assert_display(report, *size)
                console = console_of(run)
                if message:
                    self.assertIn(message + "\n", console)
                else:
                    self.assertNotIn("ERROR", console)


class ModeList(Edk2Run):
    """"video=efifb:list" prints every mode and waits for a key or 10
    seconds; either way the mode stays and the record describes it."""

    def assert_listed_and_booted(self, run):
        report = self.assert_reached_kernel(run)
        console = console_of(run)
        self.assertIn(MODE_LIST, console)
        # The list comes before the kernel starts and is printed once.
        self.assertEqual(console.count("Available graphics modes"), 1, console)
        self.assertLess(console.index(MODE_LIST), console.index("HALVO-TEST-KERNEL"))
        self.assertNotIn(KEY_READ_FAILED, console)
        self.assert_display(report, 800, 600)
        return report

    def test_a_key_on_the_serial_line_ends_the_wait(self):
        run = boot_edk2_kernel(IMAGE.path, append="video=efifb:list", devices=ramfb_device(),
                               answers=[(KEY_PROMPT, "x")])
        self.assertEqual(run.answered, ["x"], run.describe())
        report = self.assert_listed_and_booted(run)
        self.assertLess(self.boot_seconds(report), KEY_WAIT_SECONDS, report.line)

    def test_without_a_key_the_boot_goes_on_after_ten_seconds(self):
        run = boot_edk2_kernel(IMAGE.path, append="video=efifb:list", devices=ramfb_device(),
                               timeout=EDK2_TIMEOUT + KEY_WAIT_SECONDS)
        report = self.assert_listed_and_booted(run)
        self.assertGreaterEqual(self.boot_seconds(report), KEY_WAIT_SECONDS, report.line)


class PciBusMasterStop(Edk2Run):
    """A device EDK2 drives behind a root port: the firmware turns the
    port's bus mastering on; "efi=disable_early_pci_dma" must have it off
    when the kernel starts, changing no other command bit, and must not
    stop the boot."""

    def devices(self, kind):
        if kind == "rng":
            return pcie_root_port("virtio-rng-pci")
        disk = WORK / "disk.raw"
        with open(disk, "wb") as f:
            f.truncate(1024 * 1024)
        return ["-drive", "if=none,id=disk0,format=raw,file=%s" % disk] + \
            pcie_root_port("virtio-blk-pci,drive=disk0")

    def boot_root_port(self, kind, append):
        run = boot_edk2_kernel(IMAGE.path, append=append, devices=self.devices(kind))
        report = self.assert_reached_kernel(run)
        self.assertEqual(report.get("pci_bridge"), "1.0", report.line)
        self.assertNotIn("ERROR", console_of(run))
        return report.hex("pci_cmd")

    def test_root_port_bus_master_bit_cleared_only_with_the_option(self):
        for kind in ["rng", "disk"]:
            with self.subTest(device=kind):
                left_on = self.boot_root_port(kind, "nokaslr")
                self.assertTrue(left_on & PCI_COMMAND_BUS_MASTER,
                                "EDK2 did not enable bus mastering: %x" % left_on)
                stopped = self.boot_root_port(kind, "nokaslr efi=disable_early_pci_dma")
                self.assertEqual(stopped, left_on & ~PCI_COMMAND_BUS_MASTER)


if __name__ == "__main__":
    unittest.main()
