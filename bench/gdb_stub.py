"""A client of QEMU's gdb stub (the remote protocol over TCP), and QEMU
started held at reset for it."""

import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "system"))

from harness.qemu import qemu_command, qemu_environment  # noqa: E402
from harness.report import find_reports  # noqa: E402

GDB_TIMEOUT = 300              # seconds a stop may take to come

PC = 15                        # the gdb stub's number of the program counter


class GdbStub:
    """The few commands of QEMU's gdb remote protocol that the benchmark needs."""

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

    def command_no_reply(self, body):
        self._packet(body)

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class HeldQemu:
    """QEMU started with the given arguments (-icount shift=0,sleep=off)
    and held at reset for a gdb-stub client, with scratch as its working
    folder (monitor commands write their files there) and its serial and
    semihosting output collected in files there."""

    def __init__(self, args, scratch, timeout=GDB_TIMEOUT):
        self.scratch = Path(scratch)
        port = free_port()
        argv = qemu_command(list(args), icount=True) + ["-S", "-gdb", "tcp:127.0.0.1:%d" % port]
        self.serial = self.scratch / "serial.txt"
        self.host = self.scratch / "host.txt"
        with open(self.serial, "wb") as out, open(self.host, "wb") as err:
            self.qemu = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                         env=qemu_environment(), cwd=self.scratch)
        try:
            self.gdb = GdbStub(port)
            self.gdb.sock.settimeout(timeout)
            self.gdb.enable_registers()
        except BaseException:
            self.close()
            if self.qemu.returncode not in (None, -9):
                raise SystemExit("QEMU ended at once:\n" + self.host.read_text(errors="replace"))
            raise

    def finish(self, timeout):
        """Lets the guest run on until QEMU exits (the test kernel ends with
        a semihosting exit); returns the kernel's report, or None."""
        self.gdb.command_no_reply("c")
        try:
            self.qemu.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        reports = find_reports(self.host.read_text(errors="replace"))
        return reports[0] if len(reports) == 1 else None

    def close(self):
        if self.qemu.poll() is None:
            self.qemu.kill()
        self.qemu.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False
