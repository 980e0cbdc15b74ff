"""Build (when stale) and locate the test kernel and the test boot loader."""

import importlib.machinery
import importlib.util
import subprocess
from pathlib import Path

from .paths import (BUILD_DIR, MAKE_TEST_KERNEL, TEST_KERNEL_SOURCES,
                    TEST_LOADER_SOURCES)

DEFAULT_FILLER_MIB = 6


def _newest_input(*dirs):
    newest = MAKE_TEST_KERNEL.stat().st_mtime
    for d in dirs:
        for f in d.iterdir():
            if f.is_file():
                newest = max(newest, f.stat().st_mtime)
    return newest


def _stale(output, *dirs):
    return not output.exists() or output.stat().st_mtime < _newest_input(*dirs)


def _make(args):
    subprocess.run([str(MAKE_TEST_KERNEL)] + args, check=True)


def test_kernel_path(filler_mib=DEFAULT_FILLER_MIB):
    """Path of the raw test kernel with filler_mib MiB of filler."""
    if filler_mib == DEFAULT_FILLER_MIB:
        name = "test_kernel.bin"
    else:
        name = "test_kernel-%gmib.bin" % filler_mib
    return BUILD_DIR / "test_kernel" / name


def build_test_kernel(filler_mib=DEFAULT_FILLER_MIB):
    """Builds the raw test kernel if its sources changed; returns its path."""
    out = test_kernel_path(filler_mib)
    if _stale(out, TEST_KERNEL_SOURCES):
        _make([str(out), "--filler-mib", "%g" % filler_mib])
    return out


def test_loader_path():
    return BUILD_DIR / "test_loader" / "test_loader.bin"


def build_test_loader():
    """Builds the raw test boot loader if its sources changed; returns its path."""
    out = test_loader_path()
    # The loader includes the kernel's register and semihosting headers.
    if _stale(out, TEST_LOADER_SOURCES, TEST_KERNEL_SOURCES):
        _make(["--loader", str(out)])
    return out


def make_test_kernel_module():
    """tools/make-test-kernel loaded as a module, for its finish_kernel:
    the header's size and checksum written over a kernel's bytes."""
    loader = importlib.machinery.SourceFileLoader("make_test_kernel", str(MAKE_TEST_KERNEL))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module
