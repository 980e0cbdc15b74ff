"""Xen, Debian's armhf hypervisor, under QEMU: booted itself (directly or
through a boot image) and as the loader of a first guest (dom0).

Xen needs HYP mode (virt,virtualization=on).  It takes its own options from
/chosen "xen,xen-bootargs" and its dom0 kernel from a /chosen child with
compatible "multiboot,kernel", "multiboot,module" and "reg"; the file itself
is put in memory by QEMU's generic loader.  Xen keeps the serial port for
itself, so its console is QEMU's stdout; a guest's semihosting calls still
reach QEMU (stderr).
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass

from .boots import dump_dtb, kernel_args, raw_load_args
from .paths import BUILD_DIR, HARNESS_BUILD_DIR, REPO_ROOT
from .qemu import machine_args, run_qemu

FETCH_XEN = REPO_ROOT / "tools" / "fetch-xen"
XEN_MACHINE = "virt,virtualization=on"
XEN_CPU = "cortex-a15"
XEN_MEMORY = 1024
XEN_CONSOLE_OPTIONS = "console=dtuart loglvl=all"
# Xen's last words when no dom0 kernel was given.
XEN_STOP_NO_DOM0 = "Missing kernel boot module?"
# Xen reaches its stop, or starts its dom0, within a few seconds; the limit
# only bounds a hang.  Its panics would reboot: QEMU runs with -no-reboot.
XEN_TIMEOUT = 30
# What Xen prints when its dom0 faulted or could not be built.
XEN_DOM0_FAILED = r"d0v0 Unable to decode instruction|d0v0 unhandled|Panic on CPU"
# Where the dom0 file is put: clear of Xen (RAM base + 0x10000), of QEMU's
# tree (RAM base + 128 MiB) and of U-Boot's ramdisk_addr_r (0x44000000),
# which U-Boot's bootz names to Xen as an initial RAM disk.
DOM0_MODULE_ADDR = 0x46000000

_XEN_LINE = re.compile(r"^\(XEN\)")


def xen_hypervisor():
    """Path of Xen's image (fetched and checked by tools/fetch-xen, which
    is quick once it is there)."""
    path = BUILD_DIR / "xen" / "xen-4.17-armhf"
    subprocess.run([str(FETCH_XEN), str(path)], check=True)
    return path


def xen_tree(memory=XEN_MEMORY, xen_options=XEN_CONSOLE_OPTIONS, dom0=None):
    """QEMU's tree for the Xen board with Xen's options in /chosen and, with
    dom0 = (address, size), a dom0 kernel module there; cached, returns its
    path."""
    base = dump_dtb(XEN_MACHINE, XEN_CPU, memory)
    # fdtput's options, then (after the file) its node, property and values.
    edits = [(["-t", "s"], ["/chosen", "xen,xen-bootargs", xen_options])]
    if dom0 is not None:
        address, size = dom0
        node = "/chosen/module@%x" % address
        # The module's "reg" is read with /chosen's own cells: one each.
        edits += [(["-t", "x"], ["/chosen", "#address-cells", "1"]),
                  (["-t", "x"], ["/chosen", "#size-cells", "1"]),
                  (["-c"], [node]),
                  (["-t", "s"], [node, "compatible", "multiboot,kernel", "multiboot,module"]),
                  (["-t", "x"], [node, "reg", "%x" % address, "%x" % size])]
    key = hashlib.sha256(base.read_bytes() + repr(edits).encode()).hexdigest()[:16]
    path = HARNESS_BUILD_DIR / ("xen-%s.dtb" % key)
    if not path.exists():
        fd, tmp = tempfile.mkstemp(dir=HARNESS_BUILD_DIR, suffix=".dtb")
        os.close(fd)
        shutil.copyfile(base, tmp)
        for options, rest in edits:
            subprocess.run(["fdtput"] + options + [tmp] + rest, check=True, capture_output=True)
        os.replace(tmp, path)
    return path


def xen_console(stdout, stop=XEN_STOP_NO_DOM0):
    """Xen's console lines (those it prefixes with "(XEN)"), carriage
    returns removed, up to and including the first one holding stop."""
    lines = []
    for line in stdout.replace("\r", "").split("\n"):
        if _XEN_LINE.match(line):
            lines.append(line)
            if stop in line:
                break
    return lines


def xen_board_args(memory=XEN_MEMORY):
    return machine_args(XEN_MACHINE, XEN_CPU, memory) + ["-no-reboot"]


def boot_xen(start_args, memory=XEN_MEMORY, stop=XEN_STOP_NO_DOM0, timeout=XEN_TIMEOUT):
    """Boots the Xen board with start_args (the way of starting: kernel_args
    of Xen itself or of a boot image around it, uboot_args, ...) and Xen's
    tree, until Xen prints stop; returns a QemuRun."""
    args = xen_board_args(memory) + list(start_args) + ["-dtb", str(xen_tree(memory))]
    return run_qemu(args, timeout, stop_when=re.escape(stop))


@dataclass
class Dom0Placement:
    """Where Xen put dom0, from its console."""
    bank_start: int       # dom0's first RAM bank
    bank_end: int
    image_start: int      # the image as Xen copied it
    image_end: int
    tree: int             # the device tree Xen wrote for dom0


_BANK = re.compile(r"BANK\[0\] 0x([0-9a-f]+)-0x([0-9a-f]+)")
_IMAGE = re.compile(r"Loading zImage from [0-9a-f]+ to ([0-9a-f]+)-([0-9a-f]+)")
_TREE = re.compile(r"Loading d0 DTB to 0x([0-9a-f]+)-")


def dom0_placement(stdout):
    """The Dom0Placement Xen reported, or None when a line is missing."""
    found = [pattern.search(stdout) for pattern in (_BANK, _IMAGE, _TREE)]
    if not all(found):
        return None
    bank, image, tree = found
    return Dom0Placement(int(bank.group(1), 16), int(bank.group(2), 16),
                         int(image.group(1), 16), int(image.group(2), 16),
                         int(tree.group(1), 16))


def boot_xen_dom0(image, memory, dom0_memory_mib, timeout=XEN_TIMEOUT):
    """Boots Xen directly with image as its dom0 kernel; returns a QemuRun,
    stopped early when Xen reports that dom0 failed."""
    size = os.path.getsize(image)
    tree = xen_tree(memory, "%s dom0_mem=%dM" % (XEN_CONSOLE_OPTIONS, dom0_memory_mib),
                    dom0=(DOM0_MODULE_ADDR, size))
    args = (xen_board_args(memory) + kernel_args(xen_hypervisor(), dtb=tree)
            + raw_load_args(image, DOM0_MODULE_ADDR))
    return run_qemu(args, timeout, stop_when=XEN_DOM0_FAILED)
