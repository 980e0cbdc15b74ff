"""Booting an image as a UEFI application: under EDK2 (Debian's 32-bit ARM
build, AAVMF) and under U-Boot's UEFI.

EDK2 runs on virt (cortex-a15, 512 MiB) with its code flash and a fresh copy
of its variable store.  It starts the image either through its own kernel
loader (-kernel, the -append text becoming the load options, -initrd offered
through LoadFile2) or from a FAT disk as \\EFI\\BOOT\\BOOTARM.EFI; a disk
without that file ends in the EFI shell, which runs startup.nsh once its
countdown is answered.  When the image returns to the firmware, EDK2 goes
on to its next boot option: the runs stop there (FIRMWARE_REGAINED_CONTROL)
instead of waiting for the time-out.

Optional devices: rng_device(), ramfb_device(), pcie_root_port(), and a
software TPM (SoftwareTpm, a context manager that runs swtpm).
"""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
from pathlib import Path

from .console import plain_text, run_qemu_answering
from .fat_disk import BOOT_FILE, disk_args, fat_disk
from .paths import HARNESS_BUILD_DIR, UBOOT_BIN
from .qemu import machine_args, run_qemu
from .uboot_env import uboot_env_flash

AAVMF_CODE = Path("/usr/share/AAVMF/AAVMF32_CODE.fd")
AAVMF_VARS = Path("/usr/share/AAVMF/AAVMF32_VARS.fd")
EDK2_MACHINE = "virt"
EDK2_CPU = "cortex-a15"
EDK2_MEMORY = 512

# Measured here (wall clock, to the test kernel's report): EDK2 -kernel
# 1.5-2 s, 3.5 s with a software TPM and the other devices (7 s on a busy
# machine); a FAT-disk boot 2 s, through the shell with the countdown
# answered 3 s; U-Boot's bootefi 1-1.5 s.  The limits leave room for a
# loaded machine; a hang costs no more than that.
EDK2_TIMEOUT = 20.0
UBOOT_TIMEOUT = 10.0

# What EDK2 prints when an application it started has returned: the boot
# manager moves to the next option, or the shell is up.
# (A boot option that was started and then a later one loading; a failed
# option; the shell's prompt; the exception dump of a firmware crash.)
FIRMWARE_REGAINED_CONTROL = (r"BdsDxe: starting Boot[^\n]*\n[\s\S]*BdsDxe: loading Boot"
                             r"|BdsDxe: failed to (load|start) Boot|Shell> |FS\d+:\\> "
                             r"|Data Abort Exception|Undefined Exception")
SHELL_COUNTDOWN = r"Press ESC in \d+ seconds? to skip startup\.nsh"
# What U-Boot prints when a UEFI application returned an error.
UBOOT_APPLICATION_FAILED = r"## Application failed|=> $"


def application_failure(run):
    """The status text with which EDK2's boot manager reports that the
    started application failed ("Unsupported", "Load Error", ...), or None."""
    match = re.search(r"BdsDxe: failed to start Boot[^\n]*: ([^\r\n]+)", plain_text(run.stdout))
    return match.group(1).strip() if match else None


def fresh_vars(directory=None):
    """A private copy of the variable store (the firmware writes it)."""
    directory = Path(directory or tempfile.mkdtemp(prefix="aavmf-", dir=_scratch()))
    path = directory / "vars.fd"
    shutil.copyfile(AAVMF_VARS, path)
    return path


def _scratch():
    path = HARNESS_BUILD_DIR / "scratch"
    path.mkdir(parents=True, exist_ok=True)
    return path


def edk2_firmware_args(vars_path):
    return ["-drive", "if=pflash,format=raw,readonly=on,file=%s" % AAVMF_CODE,
            "-drive", "if=pflash,format=raw,file=%s" % vars_path]


def rng_device():
    """A virtio RNG: the firmware then offers EFI_RNG_PROTOCOL."""
    return ["-device", "virtio-rng-device"]


def ramfb_device():
    """A ramfb display: an 800x600 graphics output with a linear framebuffer."""
    return ["-device", "ramfb"]


def pcie_root_port(device="virtio-rng-pci", port_id="rp1"):
    """A PCI Express root port (a PCI-to-PCI bridge on bus 0) with a device
    behind it that EDK2 drives, so that the firmware enables the port's bus
    mastering."""
    return ["-device", "pcie-root-port,id=%s,chassis=1" % port_id,
            "-device", "%s,bus=%s" % (device, port_id)]


class SoftwareTpm:
    """swtpm (TPM 2.0) on a unix socket for one QEMU run:

        with SoftwareTpm() as tpm:
            run = boot_edk2_kernel(image, devices=tpm.args)
    """

    def __init__(self):
        self.dir = None
        self.proc = None

    def __enter__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="swtpm-", dir="/tmp"))
        sock = self.dir / "ctrl.sock"
        state = self.dir / "state"
        state.mkdir()
        self.proc = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=%s" % state,
             "--ctrl", "type=unixio,path=%s" % sock, "--terminate"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 5
        while not sock.exists():
            if self.proc.poll() is not None or time.monotonic() > deadline:
                err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() else ""
                self.__exit__(None, None, None)
                raise RuntimeError("swtpm did not start: " + err)
            time.sleep(0.02)
        self.args = ["-chardev", "socket,id=tpmchr,path=%s" % sock,
                     "-tpmdev", "emulator,id=tpm0,chardev=tpmchr",
                     "-device", "tpm-tis-device,tpmdev=tpm0"]
        return self

    def __exit__(self, *exc):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None and self.proc.stderr is not None:
            self.proc.stderr.close()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False


def edk2_args(vars_path, machine=EDK2_MACHINE, cpu=EDK2_CPU, memory=EDK2_MEMORY, devices=()):
    return machine_args(machine, cpu, memory) + edk2_firmware_args(vars_path) + list(devices)


def edk2_kernel_args(image, append=None, initrd=None):
    """EDK2's own kernel loader: the image from fw_cfg, load options = append
    (plus " initrd=initrd" with an initrd)."""
    args = ["-kernel", str(image)]
    if append is not None:
        args += ["-append", append]
    if initrd is not None:
        args += ["-initrd", str(initrd)]
    return args


def boot_edk2_kernel(image, append=None, initrd=None, devices=(), machine=EDK2_MACHINE,
                     cpu=EDK2_CPU, memory=EDK2_MEMORY, timeout=EDK2_TIMEOUT, icount=False,
                     stop_when=FIRMWARE_REGAINED_CONTROL, answers=()):
    """Boots image through EDK2's kernel loader; returns a QemuRun (stopped
    early when the firmware regained control)."""
    with tempfile.TemporaryDirectory(prefix="edk2-", dir=_scratch()) as tmp:
        args = edk2_args(fresh_vars(tmp), machine, cpu, memory, devices) + \
            edk2_kernel_args(image, append, initrd)
        return run_qemu_answering(args, answers, timeout, icount, stop_when)


def boot_edk2_disk(files, devices=(), shell=False, machine=EDK2_MACHINE, cpu=EDK2_CPU,
                   memory=EDK2_MEMORY, timeout=EDK2_TIMEOUT, icount=False, stop_when=None,
                   answers=()):
    """Boots from a FAT disk holding files ({disk path: content}; put the
    image at BOOT_FILE for the removable-media boot).  With shell=True the
    run answers the shell's startup.nsh countdown (the disk must then have no
    BOOT_FILE, so the firmware falls back to its shell).  Returns a QemuRun.
    Without a stop_when the run stops when the firmware regained control;
    a shell boot regains it only after startup.nsh, at the next prompt."""
    disk = fat_disk(files)
    if stop_when is None:
        stop_when = r"(Shell|FS\d+:\\)> " if shell else FIRMWARE_REGAINED_CONTROL
    if shell:
        answers = [(SHELL_COUNTDOWN, "\r")] + list(answers)
    with tempfile.TemporaryDirectory(prefix="edk2-", dir=_scratch()) as tmp:
        args = edk2_args(fresh_vars(tmp), machine, cpu, memory, devices) + disk_args(disk) + \
            ["-boot", "menu=on,splash-time=0"]
        return run_qemu_answering(args, answers, timeout, icount, stop_when)


def startup_script(*command_lines):
    """A startup.nsh that runs the commands from the first file system."""
    return "\r\n".join(["@echo -off", "fs0:"] + list(command_lines)) + "\r\n"


# --- U-Boot's UEFI ---------------------------------------------------------

def uboot_efi_settings(bootargs=None):
    """Environment settings that start the -kernel image with bootefi: qfw
    load puts it at kernel_addr_r and sets filesize, which bootefi needs;
    the load options are ${bootargs}."""
    settings = ["bootcmd=qfw load ${kernel_addr_r} ${ramdisk_addr_r}; "
                "bootefi ${kernel_addr_r}:${filesize} ${fdtcontroladdr}"]
    if bootargs is not None:
        settings.append("bootargs=" + bootargs)
    return settings


def uboot_efi_args(image, bootargs=None, uboot_bin=UBOOT_BIN):
    flash = uboot_env_flash(uboot_bin, uboot_efi_settings(bootargs))
    return ["-bios", str(uboot_bin), "-kernel", str(image),
            "-drive", "if=pflash,unit=1,format=raw,readonly=on,file=%s" % flash]


def boot_uboot_efi(image, bootargs=None, machine="virt", cpu="cortex-a15", memory=None,
                   devices=(), timeout=UBOOT_TIMEOUT, icount=False,
                   stop_when=UBOOT_APPLICATION_FAILED):
    """Boots image as a UEFI application of U-Boot; returns a QemuRun."""
    args = machine_args(machine, cpu, memory) + uboot_efi_args(image, bootargs) + list(devices)
    return run_qemu(args, timeout, icount, stop_when)
