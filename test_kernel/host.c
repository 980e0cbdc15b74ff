#include "host.h"
#include "semihosting.h"

void host_write_text(const char *text)
{
    semihosting_call(SYS_WRITE0, (uint32_t)text);
}

/*
 * From user mode QEMU does not serve semihosting itself; a debug monitor
 * (the test boot loader) answers this request by returning in SVC mode.
 */
void host_enter_svc(void)
{
    semihosting_call(SYS_ENTER_SVC, 0);
}

void host_exit(uint32_t code)
{
    volatile uint32_t block[2] = { ADP_STOPPED_APPLICATION_EXIT, code };

    semihosting_call(SYS_EXIT_EXTENDED, (uint32_t)block);
    /* No semihosting host: nothing can end the run, so stop here. */
    for (;;)
        ;
}
