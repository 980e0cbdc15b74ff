// The fixed reports that run-time and library hooks end in.
#include "report_halt.h"

void report_zero_divisor(void)
{
    report_and_halt("Attempting division by 0!");
}

void report_buffer_overflow(const char* /* routine */)
{
    report_and_halt("detected buffer overflow");
}

void report_stack_guard_failure(void)
{
    report_and_halt("stack-protector: Kernel stack is corrupted\n");
}
