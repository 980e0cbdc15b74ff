#!/usr/bin/env python3
"""Boot benchmark: guest time from reset to kernel entry, with and without
the boot image, and the decoder's heap use.

Runs QEMU's virt board (Cortex-A15) under -icount shift=0,sleep=off, where
guest time counts instructions exactly (the generic timer runs at 62.5 MHz,
one tick per 16 instructions), so the figures repeat run after run.  The
test kernel reads the virtual counter as its first act and reports it.

The same payload is also unpacked on three processors with different
cache routines (ARM926 with the ARMv4 MMU routines, Cortex-A9 and
Cortex-A15 with the ARMv7 ones).  Those boards have no generic timer, so
their guest time is read from the board's free-running 24 MHz system
counter through QEMU's gdb stub, stopped at the kernel's first instruction.
QEMU does not model caches: the figures differ only by the instructions the
routines themselves execute.

The firmware path runs the image as a UEFI application of EDK2 (Debian's
32-bit ARM build, -kernel, empty load options) on the same board, also under -icount, and splits
the guest time from the firmware's call of firmware_boot_main to the
kernel's first instruction at the return from the successful
ExitBootServices.  How those instants are read is told at
firmware_path_ticks.

    bench/boot_benchmark.py [--filler-mib N]

Prints figures; it is not a test and has no pass mark.
"""

import argparse
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "system"))

from boot_images import build_image  # noqa: E402
from harness import (boot_kernel, build_test_kernel, edk2_args, edk2_kernel_args,  # noqa: E402
                     fresh_vars, kernel_args, machine_args)
from harness.qemu import qemu_command, qemu_environment  # noqa: E402

COUNTER_HZ = 62_500_000
LOAD_ADDRESS = 0x40010000      # QEMU's -kernel on virt
DESTINATION = 0x40008000
DESTINATION_OFFSET = 0x8000    # kernel_ram_offset


def entry_ticks(image):
    run = boot_kernel(image, icount=True, timeout=120)
    report = run.report
    if report is None or not report.passed or "cntvct" not in report:
        raise SystemExit("benchmark boot failed:\n" + run.describe())
    return report.hex("cntvct")


PC = 15                        # the gdb stub's number of the program counter


class GdbStub:
    """The few commands of QEMU's gdb remote protocol that the heap probe needs."""

    def __init__(self, port):
        for _ in range(100):
            try:
                self.sock = socket.create_connection(("127.0.0.1", port))
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise SystemExit("no gdb stub on port %d" % port)
        self.buffer = b""

    def _packet(self, body):
        checksum = sum(body.encode()) & 0xFF
        self.sock.sendall(b"$%s#%02x" % (body.encode(), checksum))

    def _reply(self):
        while True:
            start = self.buffer.find(b"$")
            end = self.buffer.find(b"#", start + 1) if start >= 0 else -1
            if start >= 0 and end >= 0 and len(self.buffer) >= end + 3:
                body = self.buffer[start + 1:end].decode()
                self.buffer = self.buffer[end + 3:]
                self.sock.sendall(b"+")
                return body
            self.buffer += self.sock.recv(4096)

    def command(self, body):
        self._packet(body)
        return self._reply()

    def read_word(self, address):
        reply = self.command("m%x,4" % address)
        return struct.unpack("<I", bytes.fromhex(reply))[0]

    def expect_ok(self, body):
        reply = self.command(body)
        if reply != "OK":
            raise SystemExit("gdb stub refused %r: %r" % (body, reply))

    def enable_registers(self):
        """QEMU answers the single-register packets (p, P) only once the
        client has read the target description."""
        self.command("qSupported:xmlRegisters=arm")
        self.command("qXfer:features:read:target.xml:0,ffb")

    def read_register(self, number):
        reply = self.command("p%02x" % number)
        if len(reply) != 8:
            raise SystemExit("gdb stub: no register %d (%r)" % (number, reply))
        return struct.unpack("<I", bytes.fromhex(reply))[0]

    def run_until(self, address):
        """Continues until execution reaches address (a breakpoint there,
        removed again on the stop); returns the stop reply."""
        self.expect_ok("Z1,%x,4" % address)
        stop = self.command("c")
        self.expect_ok("z1,%x,4" % address)
        if not stop.startswith("T05") or self.read_register(PC) != address:
            raise SystemExit("no stop at %#x (%s)" % (address, stop))
        return stop

    def monitor(self, text):
        """Runs a QEMU monitor command; returns its output."""
        self._packet("qRcmd," + text.encode().hex())
        output = b""
        while True:
            reply = self._reply()
            if reply.startswith("O") and reply != "OK":
                output += bytes.fromhex(reply[1:])
                continue
            if reply != "OK":
                raise SystemExit("monitor command %r failed: %r" % (text, reply))
            return output.decode(errors="replace")


# (processor, machine, -cpu, RAM base, address of the board's 24 MHz
# counter (SYS_24MHZ of the system registers), cpu_op_table row).
PROCESSORS = [
    ("arm926", "versatilepb", None, 0x00000000, 0x1000005C, 6),
    ("cortex-a9", "vexpress-a9", None, 0x60000000, 0x1000005C, 18),
    ("cortex-a15", "vexpress-a15", "cortex-a15", 0x80000000, 0x1C01005C, 18),
]
SYSTEM_COUNTER_HZ = 24_000_000
QEMU_KERNEL_OFFSET = 0x10000   # where -kernel puts a file, from the RAM base
GDB_TIMEOUT = 300


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def system_counter_at(path, machine, cpu, stop_address, counter_address):
    """The board's 24 MHz counter when execution first reaches stop_address,
    booting path with -kernel under -icount."""
    port = free_port()
    argv = qemu_command(machine_args(machine, cpu) + kernel_args(path), icount=True) + [
        "-S", "-gdb", "tcp:127.0.0.1:%d" % port]
    qemu = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=qemu_environment())
    try:
        gdb = GdbStub(port)
        gdb.sock.settimeout(GDB_TIMEOUT)
        # A hardware breakpoint: the kernel's bytes are written after it is set.
        gdb.command("Z1,%x,4" % stop_address)
        stop = gdb.command("c")
        if not stop.startswith("T05"):
            raise SystemExit("%s: no stop at %#x (%s)" % (machine, stop_address, stop))
        return gdb.read_word(counter_address)
    finally:
        qemu.kill()
        qemu.wait()


def per_processor(image, kernel):
    """(processor, row, boot program's ticks of the 24 MHz counter) for each
    processor: time to the kernel's entry with the image, less the time to
    the raw kernel's entry."""
    results = []
    for name, machine, cpu, ram_base, counter, row in PROCESSORS:
        with_image = system_counter_at(image, machine, cpu, ram_base + DESTINATION_OFFSET, counter)
        raw = system_counter_at(kernel, machine, cpu, ram_base + QEMU_KERNEL_OFFSET, counter)
        results.append((name, row, with_image - raw))
    return results


def heap_use(image):
    """Bytes of the boot heap in use when the decoder first releases a block:
    all three of its blocks are live then."""
    distance = image.copy_distance(LOAD_ADDRESS, DESTINATION)
    where = {name: LOAD_ADDRESS + image.symbol(name) + distance
             for name in ("boot_heap_release", "heap_cursor", "heap_start", "heap_live_blocks")}
    port = 21234
    argv = qemu_command(machine_args() + kernel_args(image.path), icount=True) + [
        "-S", "-gdb", "tcp:127.0.0.1:%d" % port]
    qemu = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=qemu_environment())
    try:
        gdb = GdbStub(port)
        gdb.command("Z0,%x,4" % where["boot_heap_release"])
        gdb.command("c")
        cursor = gdb.read_word(where["heap_cursor"])
        start = gdb.read_word(where["heap_start"])
        blocks = gdb.read_word(where["heap_live_blocks"])
        return cursor - start, blocks
    finally:
        qemu.kill()
        qemu.wait()


# --- The firmware path --------------------------------------------------------

EDK2_RAM_BASE = 0x40000000
EDK2_RAM_SIZE = 512 << 20          # harness.edk2.EDK2_MEMORY MiB
EDK2_KERNEL_ENTRY = 0x40008000     # where the stub places the kernel on this board
BOOT_HEADER_SIZE = 64
PAGE = 0x1000
NS_PER_TICK = 16                   # the generic timer's period under -icount shift=0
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


class Edk2UnderGdb:
    """EDK2 booting image through its kernel loader under -icount, held at
    reset for a gdb-stub client (QEMU runs in scratch, where monitor
    commands write their files)."""

    def __init__(self, image, scratch):
        self.scratch = scratch
        port = free_port()
        argv = qemu_command(edk2_args(fresh_vars(scratch)) + edk2_kernel_args(image), icount=True) + [
            "-S", "-gdb", "tcp:127.0.0.1:%d" % port]
        self.qemu = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=qemu_environment(), cwd=scratch)
        try:
            self.gdb = GdbStub(port)
            self.gdb.sock.settimeout(GDB_TIMEOUT)
            self.gdb.enable_registers()
        except BaseException:
            self.close()
            raise

    def close(self):
        self.qemu.kill()
        self.qemu.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def guest_clock(self):
        """(instructions executed, idle bias) in ns of guest time, with the
        guest stopped: read from a migration of the stopped machine, whose
        stream carries both.  The guest's virtual counter is their sum over
        NS_PER_TICK; nothing runs in the guest to read them.  The machine
        cannot go on afterwards."""
        self.gdb.monitor('migrate "exec:cat > state.bin"')
        deadline = time.monotonic() + MIGRATION_WAIT
        while True:
            info = self.gdb.monitor("info migrate")
            status = re.search(r"Migration status: (\w+)", info)
            if status and status.group(1) == "completed":
                break
            if (status and status.group(1) == "failed") or time.monotonic() > deadline:
                raise SystemExit("migration of the stopped machine failed:\n" + info)
            time.sleep(0.05)
        stream = (self.scratch / "state.bin").read_bytes()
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
    """Virtual-counter ticks at the firmware's call of firmware_boot_main,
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
        with Edk2UnderGdb(image.path, Path(scratch)) as run:
            run.gdb.run_until(EDK2_KERNEL_ENTRY)
            kernel_executed, kernel_bias = run.guest_clock()
            base = loaded_image_address(run, image)

    with tempfile.TemporaryDirectory(prefix="halvo-edk2-") as scratch:
        with Edk2UnderGdb(image.path, Path(scratch)) as run:
            run.gdb.run_until(base + exit_return)
            status = run.gdb.read_register(0)
            if status != 0:
                raise SystemExit("leave_boot_services returned %#x" % status)
            exit_executed, exit_bias = run.guest_clock()

    with tempfile.TemporaryDirectory(prefix="halvo-edk2-") as scratch:
        with Edk2UnderGdb(image.path, Path(scratch)) as run:
            run.gdb.run_until(base + entry)
            entry_executed, _disturbed_bias = run.guest_clock()

    return {"load_address": base,
            "entry": (entry_executed + exit_bias) // NS_PER_TICK,
            "exit": (exit_executed + exit_bias) // NS_PER_TICK,
            "kernel": (kernel_executed + kernel_bias) // NS_PER_TICK,
            "exact": exit_bias == 0}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--filler-mib", type=float, default=8)
    args = parser.parse_args()

    kernel = build_test_kernel(args.filler_mib)
    size = kernel.stat().st_size
    with tempfile.TemporaryDirectory(prefix="halvo-bench-") as scratch:
        image = build_image(kernel, scratch)
        packed = image.path.stat().st_size
        with_image = entry_ticks(image.path)
        raw = entry_ticks(kernel)
        used, blocks = heap_use(image)
        processors = per_processor(image.path, kernel)
        firmware = firmware_path_ticks(image)

    unpack = with_image - raw
    print("unpacked kernel size        %10d bytes" % size)
    print("boot image size             %10d bytes (%.2f:1)" % (packed, size / packed))
    print("reset to kernel, image      %10.3f ms (%d ticks)" % (with_image * 1e3 / COUNTER_HZ, with_image))
    print("reset to kernel, raw kernel %10.3f ms (%d ticks)" % (raw * 1e3 / COUNTER_HZ, raw))
    print("boot program's share        %10.3f ms" % (unpack * 1e3 / COUNTER_HZ))
    print("time per unpacked byte      %10.2f ns (%.2f instructions)"
          % (unpack * 1e9 / COUNTER_HZ / size, unpack * 16 / size))
    print("decoder heap use            %10d bytes in %d blocks, of %d" % (used, blocks, 0x10000))
    print("time per unpacked byte by processor (boot program's share, 24 MHz system counter):")
    for name, row, ticks in processors:
        print("  %-10s (row %2d)        %10.2f ns (%.3f ms in all)"
              % (name, row, ticks * 1e9 / SYSTEM_COUNTER_HZ / size, ticks * 1e3 / SYSTEM_COUNTER_HZ))
    print("firmware path (EDK2 -kernel, image run at %#x):" % firmware["load_address"])
    spans = [("entry to ExitBootServices", firmware["exit"] - firmware["entry"]),
             ("ExitBootServices to kernel", firmware["kernel"] - firmware["exit"]),
             ("entry to kernel", firmware["kernel"] - firmware["entry"])]
    for label, ticks in spans:
        print("  %-26s%10.3f ms (%d ticks)" % (label, ticks * 1e3 / COUNTER_HZ, ticks))
    if not firmware["exact"]:
        print("  (the firmware idled before ExitBootServices: the entry's time assumes"
              " it did not between the entry and ExitBootServices)")


if __name__ == "__main__":
    main()
