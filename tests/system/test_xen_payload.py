"""Xen as the payload: a real hypervisor that this project did not write,
packed by tools/build-image and started through the image.

Debian's armhf Xen (tools/fetch-xen) runs in HYP mode on virt with 1 GiB
and, given no dom0 kernel, stops with "Missing kernel boot module?".  Up to
that line its console must read the same whether QEMU starts Xen itself or
the image unpacks it:

- on the legacy path, QEMU's -kernel in HYP mode (loaded at RAM base +
  0x10000, inside the unpack target: the image moves itself first);
- through U-Boot's bootz, at its default load address and at the unpack
  target itself (RAM base + 0x8000).

No line is masked: Xen moves itself to the top of RAM before it prints
addresses, and its one line that names its load address (the grant-table
range, which reuses the region Xen was loaded at) comes only once a dom0
kernel is found.

    python3 tests/system/test_xen_payload.py
"""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import build_module_image  # noqa: E402
from harness import (XEN_STOP_NO_DOM0, boot_xen, kernel_args, uboot_args,  # noqa: E402
                     xen_console, xen_hypervisor)

UNPACK_TARGET = 0x40008000      # virt's RAM base + 0x8000


def setUpModule():
    global XEN, IMAGE
    XEN = xen_hypervisor()
    _, IMAGE = build_module_image("halvo-xen-payload-", XEN)


class XenThroughTheImage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        run = boot_xen(kernel_args(XEN))
        cls.direct = xen_console(run.stdout)
        cls.direct_run = run

    def test_xen_alone_stops_for_want_of_a_dom0(self):
        # The reference itself: a whole console up to the stop.
        self.assertTrue(self.direct_run.stopped_early, self.direct_run.describe())
        self.assertIn("Xen version 4.17", self.direct[0])
        self.assertIn(XEN_STOP_NO_DOM0, self.direct[-1])

    def test_same_console_through_the_image(self):
        ways = [
            ("legacy -kernel, HYP", kernel_args(IMAGE.path)),
            ("U-Boot bootz at its kernel_addr_r", uboot_args(IMAGE.path)),
            ("U-Boot bootz at the unpack target",
             uboot_args(IMAGE.path, env_settings=["kernel_addr_r=0x%x" % UNPACK_TARGET])),
        ]
        for name, start_args in ways:
            with self.subTest(name):
                run = boot_xen(start_args)
                self.assertTrue(run.stopped_early, run.describe())
                self.assertEqual(xen_console(run.stdout), self.direct, run.describe())


if __name__ == "__main__":
    unittest.main()
