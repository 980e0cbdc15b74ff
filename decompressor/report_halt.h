/*
 * The decompressor's final stop: every failure it cannot get past ends here.
 */
#ifndef HALVO_REPORT_HALT_H
#define HALVO_REPORT_HALT_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Writes `message` in a frame through write_boot_text() and stops the
 * processor in a branch-to-self at the global label report_halt_loop.
 * Nothing is cleaned, disabled or reset; the interrupt masks stay as they are.
 */
void report_and_halt(const char* message) __attribute__((__noreturn__));

/* Hook of the run-time division routines for a zero divisor. */
void report_zero_divisor(void) __attribute__((__noreturn__));

/* Hook of the bounded string routines for an overrun; `routine` names the
 * routine and is not shown. */
void report_buffer_overflow(const char* routine) __attribute__((__noreturn__));

/* Hook of compiler stack-guard tests (the decompressor is built without them). */
void report_stack_guard_failure(void) __attribute__((__noreturn__));

#ifdef __cplusplus
}
#endif

#endif
