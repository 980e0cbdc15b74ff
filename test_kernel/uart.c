/*
 * Polled transmit for the serial ports the board table names.  The ports are
 * used as the boot environment configured them; only the SA-11x0 port's
 * transmitter is switched on, as QEMU drops its output otherwise.
 */
#include "uart.h"

#define PL011_DR            0x00
#define PL011_FR            0x18
#define PL011_FR_TXFF       (1u << 5)   /* transmit FIFO full */

#define SA11X0_UTCR3        0x0c
#define SA11X0_UTCR3_TXE    (1u << 1)   /* transmitter enable */
#define SA11X0_UTDR         0x14
#define SA11X0_UTSR1        0x20
#define SA11X0_UTSR1_TNF    (1u << 2)   /* transmit FIFO not full */

#define UART_NS16550_STRIDE 4
#define NS16550_THR         (0 * UART_NS16550_STRIDE)
#define NS16550_LSR         (5 * UART_NS16550_STRIDE)
#define NS16550_LSR_THRE    (1u << 5)   /* holding register empty */

static inline uint32_t mmio_read(uint32_t addr)
{
    return *(volatile uint32_t *)addr;
}

static inline void mmio_write(uint32_t addr, uint32_t value)
{
    *(volatile uint32_t *)addr = value;
}

/*
 * How many times a wait polls for room before the port counts as dead: a
 * port whose status never clears (no device there, reads of all ones) must
 * not keep the kernel from its report through semihosting.
 */
#define UART_POLL_LIMIT     0x100000u

/* Polls addr until (value & mask) == want; 0 when the limit ran out first. */
static int uart_wait(uint32_t addr, uint32_t mask, uint32_t want)
{
    for (uint32_t polls = 0; polls < UART_POLL_LIMIT; polls++) {
        if ((mmio_read(addr) & mask) == want)
            return 1;
    }
    return 0;
}

/* Sends c; 0 when the port never had room for it. */
static int uart_put(struct uart_port port, char c)
{
    switch (port.kind) {
    case UART_PL011:
        if (!uart_wait(port.base + PL011_FR, PL011_FR_TXFF, 0))
            return 0;
        mmio_write(port.base + PL011_DR, (uint8_t)c);
        break;
    case UART_SA11X0:
        if (!uart_wait(port.base + SA11X0_UTSR1, SA11X0_UTSR1_TNF, SA11X0_UTSR1_TNF))
            return 0;
        mmio_write(port.base + SA11X0_UTDR, (uint8_t)c);
        break;
    case UART_NS16550:
        if (!uart_wait(port.base + NS16550_LSR, NS16550_LSR_THRE, NS16550_LSR_THRE))
            return 0;
        mmio_write(port.base + NS16550_THR, (uint8_t)c);
        break;
    case UART_NONE:
        break;
    }
    return 1;
}

void uart_write_text(struct uart_port port, const char *text)
{
    if (port.kind == UART_NONE)
        return;
    if (port.kind == UART_SA11X0)
        mmio_write(port.base + SA11X0_UTCR3,
                   mmio_read(port.base + SA11X0_UTCR3) | SA11X0_UTCR3_TXE);
    /* A port that never has room gets none of the rest of the text. */
    for (; *text != '\0'; text++) {
        if (*text == '\n' && !uart_put(port, '\r'))
            return;
        if (!uart_put(port, *text))
            return;
    }
}
