"""The image as Xen's first guest (dom0), with the test kernel inside.

Xen (Debian's armhf build, tools/fetch-xen, started by QEMU in HYP mode)
takes the image from a "multiboot,kernel" module in /chosen.  An image with
load address 0 counts as position independent: Xen copies its end - start
bytes to the top of dom0's first bank (at most 128 MiB above the bank's
start) rounded down to 2 MiB, and enters it there in SVC mode with its own
device tree.  So the file's size alone decides how close its end comes to
the end of dom0's RAM, and the boot program's working memory (its stack and
heap) lies beyond the end of the file.

The images here are the test kernel grown with incompressible filler until
the file, as the layout gives it before any padding, ends 0xe00 and 0x7e00
bytes below the top of Xen's 2 MiB-rounded placement (unpadded, the first
would leave the stack past the end of dom0's RAM, the second the heap), and
one far from it.  Each must unpack and start the test kernel, which checks
its own bytes and reports through semihosting (Xen keeps the serial port
for itself).

dom0 gets 128 MiB of a 2 GiB board: Xen then places it at 0x58000000, in the
RAM window where the test kernel's board table names virt's serial port;
that port is Xen's, and the guest's reads and writes of it neither fault nor
show.  (With 1 GiB dom0 lands at 0x70000000, where the table names another
board's port, a PCI window on virt whose reads return all ones: the kernel
gives that port up after a bounded wait, and its report comes later.)

    python3 tests/system/test_xen_dom0.py
"""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from boot_images import KERNEL_RAM_OFFSET  # noqa: E402
from harness import boot_xen_dom0, dom0_placement, xen_hypervisor  # noqa: E402
from sized_images import build_image_with_file_size, unpadded_file_size  # noqa: E402

BOARD_MEMORY = 2048
DOM0_MEMORY_MIB = 128
PLACEMENT_ALIGNMENT = 2 << 20
# A passing boot takes about two seconds.
DOM0_TIMEOUT = 20


def setUpModule():
    global WORK
    xen_hypervisor()
    WORK = Path(tempfile.mkdtemp(prefix="halvo-xen-dom0-"))
    unittest.addModuleCleanup(shutil.rmtree, WORK, ignore_errors=True)


class ImageAsXenDom0(unittest.TestCase):
    def test_every_file_size_boots(self):
        cases = [  # name, file size before padding, its end below the top of the placement, at risk
            ("end 0xe00 below the top", PLACEMENT_ALIGNMENT - 0xE00, 0xE00, True),
            ("end 0x7e00 below the top", PLACEMENT_ALIGNMENT - 0x7E00, 0x7E00, True),
            ("end far below the top", 0x159200, PLACEMENT_ALIGNMENT - 0x159200, False),
        ]
        for name, unpadded_size, gap, at_risk in cases:
            with self.subTest(name):
                image = build_image_with_file_size(unpadded_size, WORK / ("%x" % unpadded_size))
                self.assertEqual(unpadded_file_size(image), unpadded_size)
                file_size = image.path.stat().st_size
                # The build pads an image at risk, and only such an image.
                if at_risk:
                    self.assertGreater(file_size, unpadded_size)
                else:
                    self.assertEqual(file_size, unpadded_size)
                run = boot_xen_dom0(image.path, BOARD_MEMORY, DOM0_MEMORY_MIB, DOM0_TIMEOUT)

                placed = dom0_placement(run.stdout)
                self.assertIsNotNone(placed, run.describe())
                self.assertEqual(placed.image_end - placed.image_start, file_size)
                if file_size == unpadded_size:
                    # The test aims where it means to: the unpadded end.
                    self.assertEqual(placed.bank_end - placed.image_end, gap, run.describe())

                self.assertEqual(run.returncode, 0, run.describe())
                self.assertEqual(len(run.host_reports), 1, run.describe())
                report = run.host_reports[0]
                self.assertTrue(report.passed, report.line)
                self.assertEqual(report["sum"], "ok", report.line)
                self.assertEqual(report.hex("size"), image.kernel_size, report.line)
                self.assertEqual(report["mode"], "svc", report.line)
                self.assertEqual(report.hex("entry"), placed.bank_start + KERNEL_RAM_OFFSET,
                                 report.line)
                self.assertEqual(report.hex("r2"), placed.tree, report.line)


if __name__ == "__main__":
    unittest.main()
