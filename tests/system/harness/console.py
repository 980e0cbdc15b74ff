"""A QEMU run whose serial console can be answered.

The firmware's prompts wait for keys (the EFI shell's startup.nsh countdown,
a boot program's "Press any key"); run_qemu keeps stdin closed.  Here QEMU
reads stdin, and each (pattern, text) answer is typed once, in order, when
its pattern first shows on the serial output after the previous answer.
Patterns (answers and stop_when) are matched against the output with the
terminal's control sequences removed (plain_text).
"""

from .qemu import DEFAULT_TIMEOUT, plain_text, run_qemu

__all__ = ["plain_text", "run_qemu_answering"]


def run_qemu_answering(args, answers=(), timeout=DEFAULT_TIMEOUT, icount=False, stop_when=None):
    """Like run_qemu, with answers typed on the serial console; the QemuRun's
    answered lists the answers given."""
    return run_qemu(args, timeout, icount, stop_when, answers=list(answers))
