"""U-Boot's boot of the same kernel, for comparison: the kernel as a legacy
uImage (mkimage), compressed with gzip -9 (the only compression the
installed U-Boot unpacks) or stored, loaded from fw_cfg and started with
bootm on virt (Cortex-A15).  bootm checks the image's CRC-32 over the
stored (for gzip: the compressed) bytes, unpacks it to the kernel's run
address and enters it.

The time is the test kernel's own reading of the virtual counter at its
first instruction (62.5 MHz under -icount shift=0, 16 instructions a
tick), from reset: U-Boot's start-up, the fw_cfg load and bootm.
"""

import gzip
import subprocess
from pathlib import Path

from harness import boot_uboot_legacy

KERNEL_ADDRESS = 0x40008000       # RAM base + 0x8000, where the boot image puts it too
UIMAGE_ADDRESS = 0x42000000       # clear of the unpacked kernel
INITRD_ADDRESS = 0x44000000       # qfw load wants one, though there is no initrd
INSTRUCTIONS_PER_TICK = 16
UBOOT_TIMEOUT = 120
BOOT_COMMAND = ("bootcmd=qfw load %#x %#x; bootm %#x - ${fdtcontroladdr}"
                % (UIMAGE_ADDRESS, INITRD_ADDRESS, UIMAGE_ADDRESS))


def make_uimage(kernel, output, compression):
    """A legacy uImage of kernel with compression "gzip" or "none"."""
    data = Path(kernel).read_bytes()
    payload = Path(output).with_suffix(".payload")
    payload.write_bytes(gzip.compress(data, 9, mtime=0) if compression == "gzip" else data)
    subprocess.run(["mkimage", "-A", "arm", "-O", "linux", "-T", "kernel", "-C", compression,
                    "-a", "%#x" % KERNEL_ADDRESS, "-e", "%#x" % KERNEL_ADDRESS,
                    "-n", "halvo-bench", "-d", str(payload), str(output)],
                   check=True, stdout=subprocess.DEVNULL)
    payload.unlink()
    return Path(output)


def uboot_boot(kernel, scratch, compression):
    """(uImage size, instructions from reset to the kernel's entry)."""
    image = make_uimage(kernel, Path(scratch) / ("kernel-%s.uimg" % compression), compression)
    run = boot_uboot_legacy(image, env_settings=[BOOT_COMMAND], icount=True,
                            timeout=UBOOT_TIMEOUT, stop_when="=> ")
    report = run.report
    if report is None or not report.passed or "cntvct" not in report:
        raise SystemExit("U-Boot boot of the %s uImage failed:\n%s" % (compression, run.describe()))
    return image.stat().st_size, report.hex("cntvct") * INSTRUCTIONS_PER_TICK
