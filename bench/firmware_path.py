"""The firmware path: the image run as a UEFI application of EDK2 (Debian's
32-bit ARM build, -kernel, empty load options) on virt under -icount, timed
from the firmware's call of firmware_boot_main to the kernel's first
instruction at the return from the successful ExitBootServices.  How those
instants are read is told at firmware_path_ticks.
"""

import re
import struct
import subprocess
import tempfile
import time
from pathlib import Path

from gdb_stub import HeldQemu
from harness import boot_edk2_kernel, edk2_args, edk2_kernel_args, fresh_vars

EDK2_RAM_BASE = 0x40000000
EDK2_RAM_SIZE = 512 << 20          # harness.edk2.EDK2_MEMORY MiB
EDK2_KERNEL_ENTRY = 0x40008000     # where the stub places the kernel on this board
BOOT_HEADER_SIZE = 64
PAGE = 0x1000
# The device-state subsection of QEMU's migration stream with the
# instruction counter and the bias that idle time adds to it.
ICOUNT_SUBSECTION = b"\x05\x0ctimer/icount"
MIGRATION_WAIT = 60


def function_offset(image, name):
    """Link address (= offset in the loaded image) of a function, by its
    plain or its C++ name."""
    if name in image.symbols:
        return image.symbol(name)
    prefix = "_Z%d%s" % (len(name), name)
    found = [value for symbol, value in image.symbols.items() if symbol.startswith(prefix)]
    if len(found) != 1:
        raise SystemExit("no single function %s in %s" % (name, image.elf))
    return found[0]


def return_site(image, caller, callee):
    """Offset of the instruction after caller's one call of callee: where
    callee returns to, whichever way it leaves (it may end in a tail call)."""
    start, target = function_offset(image, caller), function_offset(image, callee)
    listing = subprocess.run(["arm-none-eabi-objdump", "-d", "--start-address=%#x" % start,
                              str(image.elf)], check=True, capture_output=True, text=True).stdout
    calls = []
    for line in listing.splitlines():
        if re.match(r"^[0-9a-f]+ <", line) and int(line.split()[0], 16) != start:
            break
        m = re.match(r"^\s*([0-9a-f]+):\s+[0-9a-f]{8}\s+bl\s+([0-9a-f]+)\b", line)
        if m and int(m.group(2), 16) == target:
            calls.append(int(m.group(1), 16))
    if len(calls) != 1:
        raise SystemExit("%s does not call %s exactly once" % (caller, callee))
    return calls[0] + 4


def edk2_under_gdb(image, scratch):
    """EDK2 booting image through its kernel loader, held at reset for a
    gdb-stub client."""
    scratch = Path(scratch)
    return HeldQemu(edk2_args(fresh_vars(scratch)) + edk2_kernel_args(Path(image).resolve()), scratch)


def guest_clock(run):
    """(instructions executed, idle bias) in ns of guest time, with the
    guest stopped: read from a migration of the stopped machine, whose
    stream carries both.  Guest time is their sum (the virtual counter
    ticks once per 16 ns); nothing runs in the guest to read them.  The machine
    cannot go on afterwards."""
    run.gdb.monitor('migrate "exec:cat > state.bin"')
    deadline = time.monotonic() + MIGRATION_WAIT
    while True:
        info = run.gdb.monitor("info migrate")
        status = re.search(r"Migration status: (\w+)", info)
        if status and status.group(1) == "completed":
            break
        if (status and status.group(1) == "failed") or time.monotonic() > deadline:
            raise SystemExit("migration of the stopped machine failed:\n" + info)
        time.sleep(0.05)
    stream = (run.scratch / "state.bin").read_bytes()
    at = stream.rfind(ICOUNT_SUBSECTION)
    if at < 0:
        raise SystemExit("no instruction counter in the migration stream")
    at += len(ICOUNT_SUBSECTION)
    _version, bias, executed = struct.unpack(">Iqq", stream[at:at + 20])
    return executed, bias


def loaded_image_address(run, image):
    """Where EDK2 runs the image, found in RAM with the guest stopped at
    the kernel's entry: the 4 KiB-aligned copy of the boot header whose
    global-offset table was fixed up for its address.  The firmware also
    keeps the file itself in pool buffers (not page-aligned, table
    untouched)."""
    run.gdb.monitor("pmemsave %#x %#x ram.bin" % (EDK2_RAM_BASE, EDK2_RAM_SIZE))
    dump = run.scratch / "ram.bin"
    ram = dump.read_bytes()
    dump.unlink()
    data = image.path.read_bytes()
    got_start, got_end = image.symbol("__got_start"), image.symbol("__got_end")
    count = (got_end - got_start) // 4
    file_got = struct.unpack("<%dI" % count, data[got_start:got_end])
    found = []
    for offset in range(0, len(ram) - got_end, PAGE):
        if ram[offset:offset + BOOT_HEADER_SIZE] != data[:BOOT_HEADER_SIZE]:
            continue
        address = EDK2_RAM_BASE + offset
        got = struct.unpack("<%dI" % count, ram[offset + got_start:offset + got_end])
        if all(word == (link + address) & 0xFFFFFFFF for word, link in zip(got, file_got)):
            found.append(address)
    if len(found) != 1:
        raise SystemExit("running image not found in RAM (candidates: %s)"
                         % ", ".join("%#x" % a for a in found))
    return found[0]


def firmware_path_ticks(image):
    """Guest time (instructions) at the firmware's call of firmware_boot_main,
    at the return from the successful ExitBootServices (the return from
    leave_boot_services, a few instructions later; save_exit_cpu_state
    would come only after SetVirtualAddressMap) and at the kernel's first
    instruction, and the image's load address.

    Each instant is a stop through the gdb stub in a run of its own, read
    from the stopped machine's state: guest time is the instructions
    executed plus a bias that grows when the processor idles.  A stop while
    a virtual timer is armed (the firmware's periodic tick, before
    ExitBootServices) counts as idling too: QEMU moves the bias to the next
    timer deadline, and the run is disturbed from there on.  So each run
    ends at its stop, and the entry's time is its instruction count plus
    the bias of the undisturbed run, which is known from the stop at the
    return from ExitBootServices: "exact" says that bias was still 0 there
    (the firmware never idled before it), so the entry had the same."""
    entry = function_offset(image, "firmware_boot_main")
    exit_return = return_site(image, "prepare_tree_and_leave_firmware", "leave_boot_services")

    with tempfile.TemporaryDirectory(prefix="halvo-edk2-") as scratch:
        with edk2_under_gdb(image.path, scratch) as run:
            run.gdb.run_until(EDK2_KERNEL_ENTRY)
            kernel_executed, kernel_bias = guest_clock(run)
            base = loaded_image_address(run, image)

    with tempfile.TemporaryDirectory(prefix="halvo-edk2-") as scratch:
        with edk2_under_gdb(image.path, scratch) as run:
            run.gdb.run_until(base + exit_return)
            status = run.gdb.read_register(0)
            if status != 0:
                raise SystemExit("leave_boot_services returned %#x" % status)
            exit_executed, exit_bias = guest_clock(run)

    with tempfile.TemporaryDirectory(prefix="halvo-edk2-") as scratch:
        with edk2_under_gdb(image.path, scratch) as run:
            run.gdb.run_until(base + entry)
            entry_executed, _disturbed_bias = guest_clock(run)

    return {"load_address": base,
            "entry": entry_executed + exit_bias,
            "exit": exit_executed + exit_bias,
            "kernel": kernel_executed + kernel_bias,
            "exact": exit_bias == 0}


def checked_boot(image):
    """The image's boot under EDK2 run to the end, so that the test kernel
    checks what it was handed; stops the benchmark when it fails."""
    run = boot_edk2_kernel(Path(image).resolve(), icount=True)
    if run.report is None or not run.report.passed:
        raise SystemExit("EDK2 boot of %s failed:\n%s" % (image, run.describe()))
