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

    bench/boot_benchmark.py [--filler-mib N]

Prints figures; it is not a test and has no pass mark.
"""

import argparse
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
from harness import boot_kernel, build_test_kernel, kernel_args, machine_args  # noqa: E402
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


if __name__ == "__main__":
    main()
