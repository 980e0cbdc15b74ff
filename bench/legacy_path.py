"""The legacy path: QEMU's own loader (-kernel) puts the file at RAM base +
0x10000 and enters its first byte; the time runs from reset to the
kernel's first instruction, read at a stop there (call_trace), after which
the guest runs on so that the test kernel checks its boot.  The floor, the
raw kernel's boot, is counted by single steps.

Three processors with different cache routines: ARM926 (the ARMv4 MMU
routines), Cortex-A9 and Cortex-A15 (the ARMv7 ones).  QEMU does not
model caches: the figures differ only by the instructions the routines
themselves execute.
"""

import tempfile
from dataclasses import dataclass
from pathlib import Path

import insn_stream
from boot_images import KERNEL_RAM_OFFSET
from call_trace import count_steps, trace_calls
from gdb_stub import HeldQemu
from harness import kernel_args, machine_args

QEMU_KERNEL_OFFSET = 0x10000     # where -kernel puts a file, from the RAM base
KERNEL_RUN_TIME = 120            # seconds for the test kernel's checks after the stop


@dataclass
class Processor:
    name: str
    machine: str
    cpu: str
    ram_base: int
    counter: int                 # address of the board's 24 MHz counter
    row: int                     # cpu_op_table row the boot program picks


PROCESSORS = [
    Processor("arm926", "versatilepb", None, 0x00000000, 0x1000005C, 6),
    Processor("cortex-a9", "vexpress-a9", None, 0x60000000, 0x1000005C, 18),
    Processor("cortex-a15", "vexpress-a15", "cortex-a15", 0x80000000, 0x1C01005C, 18),
]


def checked_run(path, processor, measure, extra_args=()):
    """Boots path with -kernel on processor's board (and extra QEMU
    arguments), held at reset, and returns measure(gdb) (which leaves the
    guest stopped); stops the benchmark unless the test kernel then reports
    a good boot."""
    with tempfile.TemporaryDirectory(prefix="halvo-bench-") as scratch:
        args = (machine_args(processor.machine, processor.cpu) + kernel_args(Path(path).resolve())
                + list(extra_args))
        with HeldQemu(args, scratch) as run:
            result = measure(run.gdb)
            report = run.finish(KERNEL_RUN_TIME)
            if report is None or not report.passed:
                raise SystemExit("%s: the test kernel reports no good boot of %s:\n%s"
                                 % (processor.name, path, run.host.read_text(errors="replace")))
    return result


def image_trace(image, processor, function_names=()):
    """The CallTrace of a BootImage's boot to the kernel's entry, tracing
    the named functions (those the image has) where they run after any
    self-copy."""
    load = processor.ram_base + QEMU_KERNEL_OFFSET
    destination = processor.ram_base + KERNEL_RAM_OFFSET
    functions = {image.running_address(name, load, destination): name
                 for name in function_names if name in image.symbols}
    trace = checked_run(image.path, processor, lambda gdb: trace_calls(
        gdb, functions, destination, processor.counter))
    missed = [name for name in functions.values() if trace.calls[name] == 0]
    if missed:
        raise SystemExit("%s: no stop at %s, where the self-copy arithmetic puts it"
                         % (processor.name, ", ".join(missed)))
    return trace


def image_stream(image, processor):
    """The decoder's instruction stream on a BootImage's boot (insn_stream)."""
    load = processor.ram_base + QEMU_KERNEL_OFFSET
    destination = processor.ram_base + KERNEL_RAM_OFFSET
    with tempfile.TemporaryDirectory(prefix="halvo-bench-stream-") as scratch:
        out = Path(scratch) / "stream.txt"
        checked_run(image.path, processor, lambda gdb: None,
                    insn_stream.plugin_args(image, load, destination, out))
        return insn_stream.read_stream(out)


def floor_steps(kernel, processor):
    """Instructions of the raw kernel's boot: reset to its first instruction."""
    return checked_run(kernel, processor, lambda gdb: count_steps(
        gdb, processor.ram_base + QEMU_KERNEL_OFFSET))


# The heap probe runs on virt, where QEMU's loader also puts the file at
# RAM base + 0x10000.
VIRT_RAM_BASE = 0x40000000


def heap_use(image):
    """Bytes of the boot heap in use when the decoder first releases a block
    (all three of its blocks are live then), and the number of live blocks."""
    load, destination = VIRT_RAM_BASE + QEMU_KERNEL_OFFSET, VIRT_RAM_BASE + KERNEL_RAM_OFFSET
    where = {name: image.running_address(name, load, destination)
             for name in ("boot_heap_release", "heap_cursor", "heap_start", "heap_live_blocks")}
    with tempfile.TemporaryDirectory(prefix="halvo-bench-") as scratch:
        with HeldQemu(machine_args() + kernel_args(Path(image.path).resolve()), scratch) as run:
            run.gdb.run_until(where["boot_heap_release"])
            cursor = run.gdb.read_word(where["heap_cursor"])
            start = run.gdb.read_word(where["heap_start"])
            blocks = run.gdb.read_word(where["heap_live_blocks"])
    return cursor - start, blocks
