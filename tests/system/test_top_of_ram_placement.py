#!/usr/bin/env python3
"""Images placed at the top of RAM as Xen places its dom0 kernel.

Xen puts a position-independent image as high as it can in dom0's first
bank (at most 128 MiB above its start), rounds the start down to 2 MiB and
copies the header's image_end bytes.  The file's end then lies as far below
the top as its size falls short of a multiple of 2 MiB, and the boot
program's zero-initialised area, stack and heap lie past the end of the
file.  The test boot loader stands in for Xen here: it loads each image
where Xen would on virt with 128 MiB, hands it a device tree and enters it.

Files whose end would lie 0xe00 and 0x7e00 bytes below the rounded top
(less than the memory used past the file) are padded by the build so that
they end just past a 2 MiB boundary; a file far from a boundary keeps its
size.  Each must reach the test kernel.

    python3 tests/system/test_top_of_ram_placement.py
"""

import shutil
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from harness import boot_with_loader, placeholder_dtb  # noqa: E402
from kernel_assertions import KernelReportAssertions  # noqa: E402
from sized_images import build_image_with_file_size, unpadded_file_size  # noqa: E402

RAM_BASE = 0x40000000
RAM_TOP = RAM_BASE + (128 << 20)     # virt's default 128 MiB
PLACEMENT_ALIGNMENT = 2 << 20
FILE_ALIGNMENT = 0x200
DESTINATION = RAM_BASE + 0x8000
# Away from the image at the top and from the kernel at the bottom.
TREE_ADDR = 0x44000000
LOADER_ADDR = 0x44100000


def xen_placement(file_size, top=RAM_TOP):
    """Where Xen loads an image of file_size bytes below top."""
    return (top - file_size) & ~(PLACEMENT_ALIGNMENT - 1)


def working_memory(image):
    """Bytes the boot program uses past the end of its file."""
    return image.symbol("__boot_heap_end") - image.symbol("__image_end")


class TopOfRamPlacement(KernelReportAssertions):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="top-of-ram-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def test_images_at_xen_placement_reach_the_kernel(self):
        cases = [  # unpadded file size, below the rounded top, padded
            (0x1ff200, 0xe00, True),
            (0x1f8200, 0x7e00, True),
            (0x180200, 0x7fe00, False),
        ]
        for unpadded, room, padded in cases:
            with self.subTest(file_size=hex(unpadded)):
                image = build_image_with_file_size(unpadded, self.scratch / ("%x" % unpadded))
                self.assertEqual(unpadded_file_size(image), unpadded)
                at = xen_placement(unpadded)
                self.assertEqual(RAM_TOP - (at + unpadded), room)
                # The premise: unpadded, the working memory of an at-risk file
                # would reach past the top of RAM; the other has room.
                self.assertEqual(room < working_memory(image), padded)

                size = image.path.stat().st_size
                if padded:
                    boundary = -(-unpadded // PLACEMENT_ALIGNMENT) * PLACEMENT_ALIGNMENT
                    self.assertEqual(size, boundary + FILE_ALIGNMENT, "just past the boundary")
                else:
                    self.assertEqual(size, unpadded, "a file not at risk does not grow")
                load = xen_placement(size)
                self.assertLessEqual(load + image.symbol("__boot_heap_end"), RAM_TOP)

                run = boot_with_loader(image.path, load, r1=0xFFFFFFFF, r2=TREE_ADDR,
                                       dtb=placeholder_dtb(), dtb_addr=TREE_ADDR,
                                       loader_addr=LOADER_ADDR, timeout=20)
                report = self.assert_reached_kernel(run)
                self.assertEqual(report["sum"], "ok", report.line)
                self.assertEqual(report.hex("entry"), DESTINATION, report.line)


if __name__ == "__main__":
    unittest.main()
