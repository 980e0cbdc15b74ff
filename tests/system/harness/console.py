"""A QEMU run whose serial console can be answered.

The firmware's prompts wait for keys (the EFI shell's startup.nsh countdown,
a boot program's "Press any key"); run_qemu keeps stdin closed.  Here QEMU
reads stdin, and each (pattern, text) answer is typed once, in order, when
its pattern first shows on the serial output after the previous answer.
Patterns (answers and stop_when) are matched against the output with the
terminal's control sequences removed (plain_text).
"""

import re
import subprocess
import threading
import time

from .qemu import DEFAULT_TIMEOUT, QemuRun, _pump, qemu_command, qemu_environment
from .report import find_reports

# Cursor and colour sequences of the firmware's console.
_TERMINAL_CONTROL = re.compile(r"\x1b\[[0-9;=?]*[A-Za-z]")


def plain_text(text):
    """Console output without the terminal's cursor and colour sequences."""
    return _TERMINAL_CONTROL.sub("", text)


def run_qemu_answering(args, answers=(), timeout=DEFAULT_TIMEOUT, icount=False, stop_when=None):
    """Like run_qemu, with answers typed on the serial console; returns a
    QemuRun whose extra attribute answered lists the answers given."""
    argv = qemu_command(args, icount)
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=qemu_environment())
    out, err, event = [], [], threading.Event()
    threads = [threading.Thread(target=_pump, args=(proc.stdout, out, event), daemon=True),
               threading.Thread(target=_pump, args=(proc.stderr, err, event), daemon=True)]
    for t in threads:
        t.start()
    pending = [(re.compile(p), text) for p, text in answers]
    stop = re.compile(stop_when) if stop_when else None
    answered, searched_from = [], 0
    timed_out = stopped = False
    deadline = start + timeout
    while proc.poll() is None:
        if time.monotonic() >= deadline:
            timed_out = True
            break
        event.wait(0.05)
        event.clear()
        text = plain_text(b"".join(out).decode("utf-8", "replace"))
        if pending:
            match = pending[0][0].search(text, searched_from)
            if match:
                try:
                    proc.stdin.write(pending[0][1].encode())
                    proc.stdin.flush()
                except (BrokenPipeError, OSError):
                    pass
                answered.append(pending.pop(0)[1])
                searched_from = match.end()
        if stop and stop.search(text):
            stopped = True
            break
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    for t in threads:
        t.join(5)
    try:
        proc.stdin.close()
    except OSError:
        pass
    stdout = b"".join(out).decode("utf-8", "replace")
    stderr = b"".join(err).decode("utf-8", "replace")
    run = QemuRun(argv=argv, returncode=None if (timed_out or stopped) else proc.returncode,
                  stdout=stdout, stderr=stderr, timed_out=timed_out, stopped_early=stopped,
                  duration=time.monotonic() - start,
                  uart_reports=find_reports(stdout), host_reports=find_reports(stderr))
    run.answered = answered
    return run
