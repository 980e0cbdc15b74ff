/* The semihosting services the test kernel uses. */
#ifndef HALVO_TEST_HOST_H
#define HALVO_TEST_HOST_H

#include <stdint.h>

uint32_t semihosting_call(uint32_t op, uint32_t arg);  /* semihosting.S */

void host_write_text(const char *text);
void host_enter_svc(void);
void host_exit(uint32_t code) __attribute__((noreturn));

#endif
