"""Guest instructions spent in a few functions of the boot program, from
breakpoints on their entries and returns (QEMU's gdb stub).

A stop at a function's entry reads the clock and the link register and
puts a breakpoint on the return address; the stop there reads the clock
again.  A function's own share is the time between the two less the time
of the traced functions it called, so a part of the split stays right when
the compiler inlines the static helpers into the traced function (the
traced functions are the decoder's external entry points, which calls
between files keep).  These functions run a handful of times per boot (the
decoder runs in one call over the whole payload), so the stops cost
nothing next to the boot itself.

The clock is the board's 24 MHz system counter (SYS_24MHZ of the
Versatile and Versatile Express system registers), read from memory while
the guest is stopped.  QEMU derives it from guest time, which under
-icount shift=0 is one nanosecond per instruction: one tick is 41.67
instructions, and a figure is off by less than a tick (about 5e-6 per
unpacked byte of an 8 MiB payload).  A stop changes no guest time: no
guest timer is armed before the kernel runs, so a stopped machine is not
an idle one.
"""

from dataclasses import dataclass, field

from gdb_stub import PC

LR = 14                          # the gdb stub's number of the link register
SYSTEM_COUNTER_HZ = 24_000_000
INSTRUCTIONS_PER_SECOND = 1_000_000_000     # -icount shift=0
MAX_STOPS = 100_000              # a decoder that traced functions in a loop


def ticks_to_instructions(ticks):
    return ticks * INSTRUCTIONS_PER_SECOND / SYSTEM_COUNTER_HZ


@dataclass
class CallTrace:
    """Instructions from reset to the stop address, and each traced
    function's own share and number of calls."""
    total: float
    own: dict = field(default_factory=dict)
    calls: dict = field(default_factory=dict)


def _continue_from(gdb, address, keep):
    """Resumes the guest stopped at address.  A breakpoint that stays
    (keep) is lifted for one instruction, as a debugger does, so that the
    stop is not taken again at once."""
    if keep:
        gdb.expect_ok("z1,%x,4" % address)
        stop = gdb.command("s")
        if not stop.startswith("T05"):
            raise SystemExit("single step at %#x failed (%s)" % (address, stop))
        gdb.expect_ok("Z1,%x,4" % address)
    return gdb.command("c")


def trace_calls(gdb, functions, stop_address, counter_address):
    """Runs the held guest to stop_address with breakpoints on the entries
    of functions ({address: name}); returns a CallTrace.  The guest stays
    stopped at stop_address."""
    for address in list(functions) + [stop_address]:
        gdb.expect_ok("Z1,%x,4" % address)
    active = []            # per open call: [name, return address, start, children's ticks]
    own = {name: 0 for name in functions.values()}
    calls = {name: 0 for name in functions.values()}
    stop = gdb.command("c")
    for _ in range(MAX_STOPS):
        if not stop.startswith("T05"):
            raise SystemExit("the guest stopped for no breakpoint (%s)" % stop)
        pc = gdb.read_register(PC)
        now = gdb.read_word(counter_address)
        if active and pc == active[-1][1]:
            name, back, start, children = active.pop()
            gdb.expect_ok("z1,%x,4" % back)
            own[name] += now - start - children
            if active:
                active[-1][3] += now - start
            stop = _continue_from(gdb, pc, keep=pc in functions)
        elif pc in functions:
            back = gdb.read_register(LR) & ~1
            gdb.expect_ok("Z1,%x,4" % back)
            active.append([functions[pc], back, now, 0])
            calls[functions[pc]] += 1
            stop = _continue_from(gdb, pc, keep=True)
        elif pc == stop_address:
            if active:
                raise SystemExit("the kernel was entered inside %s" % active[-1][0])
            gdb.expect_ok("z1,%x,4" % stop_address)
            for address in functions:
                gdb.expect_ok("z1,%x,4" % address)
            return CallTrace(total=ticks_to_instructions(now),
                             own={n: ticks_to_instructions(t) for n, t in own.items()},
                             calls=calls)
        else:
            raise SystemExit("stop at %#x, where no breakpoint was set" % pc)
    raise SystemExit("more than %d stops before the kernel's entry" % MAX_STOPS)


MAX_STEPS = 100_000


def count_steps(gdb, stop_address):
    """Single-steps the held guest until it reaches stop_address; returns
    the number of instructions executed: exact, for the few instructions
    a loader runs before it enters a raw kernel.  The guest stays stopped
    at stop_address."""
    for steps in range(MAX_STEPS):
        if gdb.read_register(PC) == stop_address:
            return steps
        stop = gdb.command("s")
        if not stop.startswith("T05"):
            raise SystemExit("single step failed (%s)" % stop)
    raise SystemExit("no arrival at %#x within %d instructions" % (stop_address, MAX_STEPS))
