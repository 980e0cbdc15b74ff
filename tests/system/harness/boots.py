"""The ways of starting an image in QEMU.

Each *_args function returns the QEMU arguments for one way of booting
(after machine_args); the boot_* functions run them.  Keeping the two apart
lets halt_probe and icount runs reuse any of them.
"""

import hashlib
import os
import struct
import subprocess
import tempfile
from pathlib import Path

from .artifacts import build_test_loader
from .paths import HARNESS_BUILD_DIR, UBOOT_BIN
from .qemu import DEFAULT_TIMEOUT, machine_args, qemu_environment, QEMU, run_qemu
from .uboot_env import uboot_env_flash

# The test loader (test_loader/loader.h): code at A, parameter block at
# A + 0x1000, stack and scratch up to A + 0x4000.  The default A lies in the
# last 64 KiB of virt's default 128 MiB, away from where images go.
LOADER_ADDR = 0x47FF0000
LOADER_PARAM_OFFSET = 0x1000
LOADER_FOOTPRINT = 0x4000
PARAM_MAGIC = 0x424C5448          # "HTLB"
LOADER_MODES = {"usr": 0x10, "fiq": 0x11, "irq": 0x12, "svc": 0x13,
                "abt": 0x17, "hyp": 0x1A, "und": 0x1B, "sys": 0x1F}

# Exit statuses of the test loader.
LOADER_EXIT_PL1_VECTOR = 0x80     # + vector number (1 undef, 2 svc, 3 pabt, 4 dabt, ...)
LOADER_EXIT_HYP_VECTOR = 0x88     # + vector number
LOADER_EXIT_BAD_MAGIC = 0x90
LOADER_EXIT_BAD_FLAGS = 0x91
LOADER_EXIT_BAD_MODE = 0x92

UBOOT_KERNEL_ADDR = 0x40400000    # kernel_addr_r of U-Boot's default environment


def kernel_args(image, dtb=None, append=None, initrd=None):
    """QEMU's own loader: the image at RAM base + 0x10000, entered in SVC
    (HYP on virt,virtualization=on) with r1/r2 set by QEMU."""
    args = ["-kernel", str(image)]
    if dtb:
        args += ["-dtb", str(dtb)]
    if append is not None:
        args += ["-append", append]
    if initrd:
        args += ["-initrd", str(initrd)]
    return args


def uboot_args(image, uboot_bin=UBOOT_BIN, env_settings=()):
    """U-Boot's legacy boot: its default boot command loads the image at
    0x40400000 and starts it with r0 = 0, r1 = 0, r2 = its device tree."""
    flash = uboot_env_flash(uboot_bin, env_settings)
    return ["-bios", str(uboot_bin), "-kernel", str(image),
            "-drive", "if=pflash,unit=1,format=raw,readonly=on,file=%s" % flash]


def parameter_block(entry, r0=0, r1=0, r2=0, mode="svc", flags=0):
    """The test loader's parameter block as bytes."""
    mode_value = LOADER_MODES[mode] if isinstance(mode, str) else mode
    return struct.pack("<7I", PARAM_MAGIC, flags, entry, r0, r1, r2, mode_value)


def _cached_file(data, suffix):
    """A file holding data, named by its content (safe for parallel runs)."""
    directory = HARNESS_BUILD_DIR / "files"
    directory.mkdir(parents=True, exist_ok=True)
    path = directory / ("%s%s" % (hashlib.sha256(data).hexdigest()[:16], suffix))
    if not path.exists():
        fd, tmp = tempfile.mkstemp(dir=directory)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.replace(tmp, path)
    return path


def raw_load_args(path, addr):
    """Loads a file's bytes at addr with QEMU's generic loader."""
    return ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (path, addr)]


# The "compatible" of every tree the tests write by hand: a name of the
# project's own, which no real board or binding uses.
TEST_BOARD_COMPATIBLE = "halvo,test-board"

# Without -kernel, virt still writes its generated tree at the RAM base as a
# 1 MiB block, and QEMU refuses any file loaded over it (for instance an
# image at RAM base + 0x8000).  Handing it this tiny tree instead shrinks
# that block to about 20 KiB (QEMU keeps (size + 10000) * 2 bytes).
PLACEHOLDER_DTS = """/dts-v1/;
/ {
    #address-cells = <2>;
    #size-cells = <2>;
    compatible = "%s";
    chosen { };
    memory@40000000 {
        device_type = "memory";
        reg = <0 0x40000000 0 0x8000000>;
    };
};
""" % TEST_BOARD_COMPATIBLE


def placeholder_dtb():
    """Path of the tiny tree (compiled with dtc, cached)."""
    path = HARNESS_BUILD_DIR / "placeholder.dtb"
    if not path.exists():
        HARNESS_BUILD_DIR.mkdir(parents=True, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=HARNESS_BUILD_DIR, suffix=".dtb")
        os.close(fd)
        subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-o", tmp, "-"],
                       input=PLACEHOLDER_DTS.encode(), check=True, capture_output=True)
        os.replace(tmp, path)
    return path


def loader_args(image, image_addr, mode="svc", r0=0, r1=0, r2=0, dtb=None, dtb_addr=None,
                flags=0, entry=None, loader_addr=LOADER_ADDR, block=None, shrink_qemu_dtb=True):
    """Boot through the test loader: image loaded raw at image_addr (None:
    load nothing, e.g. to jump into something loaded otherwise), entered at
    entry (default image_addr) with r0-r2 in the given mode; an optional dtb
    file is loaded at dtb_addr.  block replaces the parameter block bytes.
    shrink_qemu_dtb hands virt the placeholder tree (see PLACEHOLDER_DTS),
    so that RAM from base + 0x8000 up is free for files."""
    if loader_addr % 32:
        raise ValueError("the loader's vector tables need a 32-byte aligned load address")
    if dtb is not None and dtb_addr is None:
        raise ValueError("a dtb needs dtb_addr")
    if block is None:
        block = parameter_block(image_addr if entry is None else entry, r0, r1, r2, mode, flags)
    args = ["-dtb", str(placeholder_dtb())] if shrink_qemu_dtb else []
    args += raw_load_args(build_test_loader(), loader_addr)
    args += raw_load_args(_cached_file(block, ".pblk"), loader_addr + LOADER_PARAM_OFFSET)
    if image is not None:
        args += raw_load_args(image, image_addr)
    if dtb is not None:
        args += raw_load_args(dtb, dtb_addr)
    return args + ["-device", "loader,addr=0x%x,cpu-num=0" % loader_addr]


def boot_kernel(image, machine="virt", cpu="cortex-a15", memory=None, dtb=None, append=None,
                initrd=None, extra=(), timeout=DEFAULT_TIMEOUT, icount=False):
    """Boots image with QEMU's -kernel; returns a QemuRun."""
    args = machine_args(machine, cpu, memory) + kernel_args(image, dtb, append, initrd)
    return run_qemu(args + list(extra), timeout, icount)


def boot_uboot_legacy(image, machine="virt", cpu="cortex-a15", memory=None, env_settings=(),
                      extra=(), timeout=DEFAULT_TIMEOUT, icount=False, stop_when=None):
    """Boots image through U-Boot's default boot command; returns a QemuRun."""
    args = machine_args(machine, cpu, memory) + uboot_args(image, env_settings=env_settings)
    return run_qemu(args + list(extra), timeout, icount, stop_when)


def boot_with_loader(image, image_addr, mode="svc", r0=0, r1=0, r2=0, dtb=None, dtb_addr=None,
                     flags=0, entry=None, loader_addr=LOADER_ADDR, machine="virt",
                     cpu="cortex-a15", memory=None, extra=(), timeout=DEFAULT_TIMEOUT,
                     icount=False, block=None):
    """Boots image through the test loader; returns a QemuRun."""
    args = machine_args(machine, cpu, memory) + loader_args(
        image, image_addr, mode, r0, r1, r2, dtb, dtb_addr, flags, entry, loader_addr, block)
    return run_qemu(args + list(extra), timeout, icount)


def dump_dtb(machine="virt", cpu="cortex-a15", memory=None):
    """The device tree QEMU generates for the board (-M machine,dumpdtb=FILE),
    cached under build/harness/; returns its path."""
    key = hashlib.sha256(repr((machine, cpu, memory)).encode()).hexdigest()[:16]
    path = HARNESS_BUILD_DIR / ("qemu-%s.dtb" % key)
    if not path.exists():
        HARNESS_BUILD_DIR.mkdir(parents=True, exist_ok=True)
        fd, tmp = tempfile.mkstemp(dir=HARNESS_BUILD_DIR, suffix=".dtb")
        os.close(fd)
        cmd = [QEMU, "-nographic", "-nic", "none"] + machine_args(
            "%s,dumpdtb=%s" % (machine, tmp), cpu, memory)
        subprocess.run(cmd, check=True, capture_output=True, env=qemu_environment())
        os.replace(tmp, path)
    return path
