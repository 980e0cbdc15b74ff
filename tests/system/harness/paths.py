"""Where the repository, its build directory and the system's firmware live.

HALVO_BUILD names another build tree than build/ (as for tools/build-image).
"""

import os
from pathlib import Path

REPO_ROOT = Path(__file__).resolve().parents[3]
BUILD_DIR = Path(os.environ.get("HALVO_BUILD", REPO_ROOT / "build")).resolve()
HARNESS_BUILD_DIR = BUILD_DIR / "harness"

MAKE_TEST_KERNEL = REPO_ROOT / "tools" / "make-test-kernel"
TEST_KERNEL_SOURCES = REPO_ROOT / "test_kernel"
TEST_LOADER_SOURCES = REPO_ROOT / "test_loader"

QEMU = "qemu-system-arm"
UBOOT_BIN = Path("/usr/lib/u-boot/qemu_arm/u-boot.bin")
MKENVIMAGE = "mkenvimage"
