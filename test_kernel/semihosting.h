/*
 * ARM semihosting: "svc 0x123456" in ARM state with the operation in r0 and
 * its argument in r1.  QEMU answers it from any privileged mode when run with
 * -semihosting; from user mode it is an ordinary supervisor call.
 */
#ifndef HALVO_TEST_SEMIHOSTING_H
#define HALVO_TEST_SEMIHOSTING_H

#define SEMIHOSTING_SVC_IMM        0x123456
#define SYS_WRITE0                 0x04  /* r1 = NUL-terminated text */
#define SYS_ENTER_SVC              0x17  /* ask a debug monitor for SVC mode */
#define SYS_EXIT_EXTENDED          0x20  /* r1 -> { reason, exit code } */
#define ADP_STOPPED_APPLICATION_EXIT 0x20026

#endif
