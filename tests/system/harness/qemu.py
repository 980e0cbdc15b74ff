"""Running qemu-system-arm with a time limit and capturing both channels.

The board's serial port goes to stdout (-nographic), semihosting output to
stderr.  Every run gets -nographic -semihosting -nic none and
QEMU_AUDIO_DRV=none; -icount shift=0,sleep=off makes guest time exact
(CNTVCT then runs at 62.5 MHz, one tick per 16 instructions).
"""

import os
import re
import subprocess
import threading
import time
from dataclasses import dataclass, field

from .paths import QEMU
from .report import find_reports

DEFAULT_TIMEOUT = 30.0
ICOUNT_ARGS = ["-icount", "shift=0,sleep=off"]
LOADER_MESSAGE_PREFIX = "HALVO-TEST-LOADER"


def machine_args(machine="virt", cpu="cortex-a15", memory=None):
    """-M/-cpu/-m arguments; machine may carry options ("virt,virtualization=on")."""
    args = ["-M", machine]
    if cpu:
        args += ["-cpu", cpu]
    if memory:
        args += ["-m", str(memory)]
    return args


def qemu_command(args, icount=False):
    """The full command line for the given board and boot arguments."""
    cmd = [QEMU, "-nographic", "-semihosting", "-nic", "none"]
    if icount:
        cmd += ICOUNT_ARGS
    return cmd + list(args)


def qemu_environment():
    env = dict(os.environ)
    env["QEMU_AUDIO_DRV"] = "none"
    return env


@dataclass
class QemuRun:
    """What one QEMU run left behind."""
    argv: list
    returncode: int          # QEMU's exit status (None if it was killed)
    stdout: str              # serial port
    stderr: str              # semihosting output and QEMU's own messages
    timed_out: bool
    stopped_early: bool      # ended because stop_when matched
    duration: float          # wall-clock seconds
    uart_reports: list = field(default_factory=list)
    host_reports: list = field(default_factory=list)
    answered: list = field(default_factory=list)    # texts typed on the console

    @property
    def report(self):
        """The kernel's report: the semihosting one, else the serial one."""
        if len(self.host_reports) == 1:
            return self.host_reports[0]
        if len(self.uart_reports) == 1:
            return self.uart_reports[0]
        return None

    @property
    def reports_agree(self):
        """Exactly one report on each channel, and the same line on both."""
        return (len(self.uart_reports) == 1 and len(self.host_reports) == 1
                and self.uart_reports[0].line == self.host_reports[0].line)

    @property
    def loader_messages(self):
        return [line for line in self.stderr.splitlines()
                if line.startswith(LOADER_MESSAGE_PREFIX)]

    def describe(self):
        """A summary for assertion messages."""
        return "argv: %s\nexit: %s%s\n--- stdout ---\n%s\n--- stderr ---\n%s" % (
            " ".join(self.argv), self.returncode,
            " (timed out)" if self.timed_out else "", self.stdout[-3000:], self.stderr[-3000:])


def _pump(stream, chunks, event):
    for chunk in iter(lambda: stream.read1(4096), b""):
        chunks.append(chunk)
        event.set()
    stream.close()


# Cursor and colour sequences of the firmware's console.
_TERMINAL_CONTROL = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


def plain_text(text):
    """Console output without the terminal's cursor and colour sequences."""
    return _TERMINAL_CONTROL.sub("", text)


def start_qemu(args, icount=False, interactive=False):
    """Starts QEMU with the given arguments; the caller owns the process.
    An interactive QEMU reads its serial console from stdin."""
    return subprocess.Popen(qemu_command(args, icount),
                            stdin=subprocess.PIPE if interactive else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=qemu_environment())


class CapturedQemu:
    """A started QEMU whose serial (out) and semihosting (err) output is
    collected by two threads; event is set whenever output arrives."""

    def __init__(self, args, icount=False, interactive=False):
        self.proc = start_qemu(args, icount, interactive)
        self.out, self.err = [], []
        self.event = threading.Event()
        self.threads = [
            threading.Thread(target=_pump, args=(self.proc.stdout, self.out, self.event), daemon=True),
            threading.Thread(target=_pump, args=(self.proc.stderr, self.err, self.event), daemon=True)]
        for t in self.threads:
            t.start()

    def type_text(self, text):
        """Types text on the serial console of an interactive QEMU."""
        try:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError):
            pass

    def finish(self):
        """Kills QEMU if it still runs; returns (stdout, stderr) as text."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for t in self.threads:
            t.join(5)
        if self.proc.stdin is not None:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        return (b"".join(self.out).decode("utf-8", "replace"),
                b"".join(self.err).decode("utf-8", "replace"))


def run_qemu(args, timeout=DEFAULT_TIMEOUT, icount=False, stop_when=None, answers=None):
    """Runs QEMU until it exits, timeout seconds pass, or stop_when (a regex)
    matches the serial output; returns a QemuRun.

    With answers, a list of (pattern, text), QEMU reads its serial console
    and each text is typed once, in order, when its pattern first shows on
    the output after the previous answer; patterns (stop_when too) are then
    matched against the output without terminal control sequences."""
    argv = qemu_command(args, icount)
    stop = re.compile(stop_when) if stop_when else None
    interactive = answers is not None
    pending = [(re.compile(p), text) for p, text in (answers or ())]
    answered, searched_from = [], 0
    start = time.monotonic()
    qemu = CapturedQemu(args, icount, interactive)
    proc, out, event = qemu.proc, qemu.out, qemu.event
    timed_out = stopped = False
    deadline = start + timeout
    while proc.poll() is None:
        if time.monotonic() >= deadline:
            timed_out = True
            break
        event.wait(0.05)
        event.clear()
        text = b"".join(out).decode("utf-8", "replace")
        if interactive:
            text = plain_text(text)
        if pending:
            match = pending[0][0].search(text, searched_from)
            if match:
                qemu.type_text(pending[0][1])
                answered.append(pending.pop(0)[1])
                searched_from = match.end()
        if stop and stop.search(text):
            stopped = True
            break
    stdout, stderr = qemu.finish()
    return QemuRun(argv=argv, returncode=None if (timed_out or stopped) else proc.returncode,
                   stdout=stdout, stderr=stderr, timed_out=timed_out, stopped_early=stopped,
                   duration=time.monotonic() - start,
                   uart_reports=find_reports(stdout), host_reports=find_reports(stderr),
                   answered=answered)
