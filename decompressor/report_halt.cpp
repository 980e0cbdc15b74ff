// The halt routine. Target only: the loop is A32 code.
#include "report_halt.h"

#include "boot_text.h"

#if !defined(__arm__) || defined(__thumb__)
#error "report_and_halt stops the processor in an A32 loop: build it for ARM state"
#endif

// Not inlined or cloned: the loop's label must exist exactly once.
__attribute__((__noinline__, __noclone__)) void report_and_halt(const char* message)
{
    write_boot_text("\n\n");
    write_boot_text(message);
    write_boot_text("\n\n -- System halted");

    // A halted boot shows only as a processor that stops, so the branch to
    // itself carries a global label: a debugger or a test harness recognises
    // the halt by the program counter resting there.
    asm volatile(
        ".global report_halt_loop\n"
        "report_halt_loop:\n\t"
        "b .\n");
    __builtin_unreachable();
}
