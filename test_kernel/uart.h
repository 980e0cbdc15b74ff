/*
 * The board's serial port, chosen from where the kernel was entered (the RAM
 * region of its entry address) and, where boards share a region, from the
 * main ID register.
 */
#ifndef HALVO_TEST_UART_H
#define HALVO_TEST_UART_H

#include <stdint.h>
#include "entry_state.h"

enum uart_kind {
    UART_NONE,
    UART_PL011,    /* ARM PrimeCell PL011 */
    UART_SA11X0,   /* StrongARM SA-1100/SA-1110 serial port */
    UART_NS16550,  /* 16550-style, registers UART_NS16550_STRIDE apart */
};

struct uart_port {
    enum uart_kind kind;
    uint32_t base;
};

struct uart_port uart_for_board(const struct entry_state *st);

/* Writes NUL-terminated text, turning "\n" into "\r\n". */
void uart_write_text(struct uart_port port, const char *text);

#endif
