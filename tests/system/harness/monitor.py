"""Halt probe: where does the processor sit after a while?

Starts QEMU with its human monitor on a unix socket, lets the guest run for
a moment, stops it, reads the registers and the instruction word at the PC,
and quits.  A boot program that detected a fault spins in "b ." (0xeafffffe)
at a known address; a crash or a reached kernel looks different.
"""

import re
import shutil
import socket
import tempfile
import time
from dataclasses import dataclass, field

from .qemu import CapturedQemu, qemu_command
from .report import find_reports

BRANCH_TO_SELF = 0xEAFFFFFE
PROMPT = b"(qemu) "


@dataclass
class HaltProbe:
    exited: bool               # QEMU ended before it could be probed
    returncode: int
    pc: int = None
    instruction: int = None    # the word at pc (physical address)
    cpsr: int = None
    registers: dict = field(default_factory=dict)   # "R00".."R15", "PSR"
    memory: dict = field(default_factory=dict)      # address -> bytes read there
    stdout: str = ""
    stderr: str = ""
    argv: list = field(default_factory=list)

    @property
    def halted_in_loop(self):
        return self.instruction == BRANCH_TO_SELF

    @property
    def uart_reports(self):
        return find_reports(self.stdout)

    @property
    def host_reports(self):
        return find_reports(self.stderr)


class _Monitor:
    def __init__(self, path, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.settimeout(timeout)
        self._read_to_prompt()

    def _read_to_prompt(self):
        data = b""
        while not data.endswith(PROMPT):
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            data += chunk
        # Drop the terminal's escape sequences from the monitor's echo.
        return re.sub(rb"\x1b\[[0-9;]*[A-Za-z]", b"", data).decode("utf-8", "replace")

    def command(self, text):
        self.sock.sendall(text.encode() + b"\n")
        return self._read_to_prompt()

    def quit(self):
        # Wait for QEMU to close the connection, so the quit has been seen.
        try:
            self.sock.sendall(b"quit\n")
            while self.sock.recv(65536):
                pass
        except OSError:
            pass
        self.sock.close()


def _read_memory(mon, address, length):
    """length bytes (a multiple of 4) of physical memory from address."""
    text = mon.command("xp /%dwx 0x%x" % (length // 4, address))
    words = []
    for line in text.splitlines():
        if ":" in line:
            words += [int(w, 16) for w in re.findall(r"0x([0-9a-fA-F]{8})\b", line.split(":", 1)[1])]
    return b"".join(w.to_bytes(4, "little") for w in words)


def halt_probe(args, settle=1.0, timeout=10.0, icount=False, memory=()):
    """Runs QEMU with args for settle seconds, then reads PC, CPSR, the
    word at PC and each (address, length) range of memory.  Returns a
    HaltProbe (exited=True if QEMU ended first)."""
    tmp = tempfile.mkdtemp(prefix="halvo-mon-")
    path = tmp + "/hmp.sock"
    full = list(args) + ["-monitor", "unix:%s,server=on,wait=off" % path]
    qemu = CapturedQemu(full, icount)
    proc = qemu.proc
    probe = HaltProbe(exited=False, returncode=None, argv=qemu_command(full, icount))
    try:
        end = time.monotonic() + settle
        while time.monotonic() < end and proc.poll() is None:
            time.sleep(0.02)
        if proc.poll() is not None:
            probe.exited = True
        else:
            mon = _Monitor(path, timeout)
            mon.command("stop")
            regs = mon.command("info registers")
            for name, value in re.findall(r"\b(R\d\d|PSR)=([0-9a-fA-F]{8})", regs):
                probe.registers.setdefault(name, int(value, 16))
            probe.pc = probe.registers.get("R15")
            probe.cpsr = probe.registers.get("PSR")
            if probe.pc is not None:
                word = mon.command("xp /1wx 0x%x" % probe.pc)
                m = re.search(r":\s*0x([0-9a-fA-F]{8})", word)
                if m:
                    probe.instruction = int(m.group(1), 16)
            for address, length in memory:
                probe.memory[address] = _read_memory(mon, address, length)
            mon.quit()
        try:
            proc.wait(timeout)
        except Exception:
            pass
    finally:
        probe.stdout, probe.stderr = qemu.finish()
        shutil.rmtree(tmp, ignore_errors=True)
    probe.returncode = proc.returncode
    return probe
