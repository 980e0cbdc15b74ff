"""Boot images for the system tests: built with tools/build-image around a
kernel, with the linked ELF kept beside them so a test can find where the
boot program's symbols lie and predict where its code runs.
"""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from dataclasses import dataclass
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[2]
BUILD_IMAGE = REPO_ROOT / "tools" / "build-image"

# The start-up code's arithmetic, as the boot program does it.
KERNEL_RAM_OFFSET = 0x8000
SELF_COPY_GAP = 0x900


@dataclass
class BootImage:
    path: Path
    elf: Path
    work: Path
    kernel_size: int
    symbols: dict

    def symbol(self, name):
        return self.symbols[name]

    @property
    def stream(self):
        """The payload stream the image carries (before any test damage)."""
        return self.work / "payload.xz"

    def copy_distance(self, load_address, destination):
        """How far the image moves itself when loaded at load_address with
        the kernel going to destination (0 when it does not move)."""
        stack_top = load_address + self.symbol("__boot_stack_top")
        resume = load_address + self.symbol("resume_point")
        fixup = load_address + self.symbol("fixup_and_unpack")
        if destination >= stack_top + 0x10000 + 0x4000 or destination + self.kernel_size <= fixup:
            return 0
        copy_to = (destination + self.kernel_size + SELF_COPY_GAP) & ~0xFF
        return copy_to - (resume & ~31)

    def running_address(self, name, load_address, destination):
        """Where symbol name runs after any self-copy."""
        return load_address + self.symbol(name) + self.copy_distance(load_address, destination)


def read_symbols(elf):
    out = subprocess.run(["arm-none-eabi-nm", str(elf)], check=True, capture_output=True,
                         text=True).stdout
    table = {}
    for line in out.splitlines():
        m = re.match(r"^([0-9a-f]+)\s+\S\s+(\S+)$", line)
        if m:
            table[m.group(2)] = int(m.group(1), 16)
    return table


def build_image(kernel, directory=None, stream=None, extra_args=()):
    """Builds an image around kernel (optionally with a prepared payload
    stream) in directory (a new temporary one by default)."""
    directory = Path(directory or tempfile.mkdtemp(prefix="halvo-image-"))
    work = directory / "work"
    output = directory / "image.bin"
    args = [str(BUILD_IMAGE), "--work", str(work)]
    if stream is not None:
        args += ["--stream", str(stream)]
    subprocess.run(args + list(extra_args) + [str(kernel), str(output)], check=True)
    elf = work / "image.elf"
    return BootImage(path=output, elf=elf, work=work, kernel_size=os.path.getsize(kernel),
                     symbols=read_symbols(elf))


def build_module_image(prefix, kernel):
    """For a test module's setUpModule: a scratch folder removed when the
    module's tests are done, and an image built in it around kernel.
    Returns (folder, BootImage)."""
    work = Path(tempfile.mkdtemp(prefix=prefix))
    unittest.addModuleCleanup(shutil.rmtree, work, ignore_errors=True)
    return work, build_image(kernel, work / "image")
