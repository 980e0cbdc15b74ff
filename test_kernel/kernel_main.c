/*
 * After the entry code has recorded the processor state: run the checks,
 * print the one report line on the board's serial port and through
 * semihosting, and end the emulator with 0 for PASS and 1 for FAIL.
 */
#include "checks.h"
#include "host.h"
#include "psr.h"
#include "uart.h"

void kernel_main(const struct entry_state *st) __attribute__((noreturn));

void kernel_main(const struct entry_state *st)
{
    struct report rep;
    char line[REPORT_LINE_MAX];

    report_init(&rep);
    run_checks(&rep, st);
    report_format_line(&rep, line, sizeof line);

    /* The serial line goes out first: it needs no help from a host. */
    uart_write_text(uart_for_board(st), line);

    if ((st->cpsr & PSR_MODE_MASK) == PSR_MODE_USR)
        host_enter_svc();
    host_write_text(line);
    host_exit(report_failed(&rep) ? 1 : 0);
}
