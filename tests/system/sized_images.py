"""Boot images of a chosen file size, for tests of where loaders put them.

    from sized_images import build_image_with_file_size
    image = build_image_with_file_size(0x1ff200, directory)

builds an image around the test kernel grown with incompressible bytes
until the file, before any placement padding of the build, has exactly
that many bytes.  The file is the 4 KiB header page, ".text" up to a 4 KiB
boundary and ".data" (0x200 bytes in this build), so the sizes that can be
reached are a multiple of 4 KiB plus the size of ".data"; any other size is
refused.  The kernel keeps passing its own checks: its header's size and
checksum are written again over the grown bytes.  The BootImage returned
has the file (padded as the build pads it) at .path, the grown kernel
beside it; unpadded_file_size(image) gives the size asked for.
"""

import random
from pathlib import Path

from boot_images import build_image
from harness import build_test_kernel, make_test_kernel_module

TEXT_ALIGNMENT = 0x1000
# A few builds reach the size: random bytes compress to about themselves.
MAX_BUILDS = 8


def grown_kernel(kernel, extra_bytes, seed=0x5EED):
    """The test kernel's bytes with extra_bytes (a multiple of 4) of random
    bytes behind them, its header's size and checksum written again."""
    grown = kernel + random.Random(seed).randbytes(extra_bytes)
    return make_test_kernel_module().finish_kernel(grown, 0)


def placement_padding(image):
    """Bytes the build added at the end of the file (0 for most sizes)."""
    return image.symbols.get("__placement_padding", 0)


def unpadded_file_size(image):
    return image.path.stat().st_size - placement_padding(image)


def build_image_with_file_size(unpadded_size, directory, filler_mib=1):
    """A BootImage whose file has unpadded_size bytes before placement
    padding, built in directory around the test kernel with filler_mib MiB
    of filler, grown as needed."""
    directory = Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    base = build_test_kernel(filler_mib).read_bytes()
    kernel = directory / "kernel.bin"
    extra = 0
    for _ in range(MAX_BUILDS):
        kernel.write_bytes(grown_kernel(base, extra))
        image = build_image(kernel, directory)
        if unpadded_file_size(image) == unpadded_size:
            return image
        data_bytes = image.symbol("__data_raw_size") - placement_padding(image)
        text_end = unpadded_size - data_bytes
        if text_end % TEXT_ALIGNMENT:
            raise ValueError("no image has %#x bytes: sizes are a multiple of %#x plus %#x"
                             % (unpadded_size, TEXT_ALIGNMENT, data_bytes))
        # Aim the payload's end at the middle of the 4 KiB that round up to
        # the wanted end of ".text".
        extra += (text_end - TEXT_ALIGNMENT // 2 - image.symbol("payload_end")) & ~3
        if extra < 0:
            raise ValueError("%#x bytes is smaller than an image around the test kernel with "
                             "%g MiB of filler" % (unpadded_size, filler_mib))
    raise RuntimeError("no image of %#x bytes after %d builds" % (unpadded_size, MAX_BUILDS))
