/*
 * Which serial port a board has.  One row per board (or family of boards
 * that share the port); the first row whose RAM window holds the entry
 * address and whose MIDR pattern matches wins.  A row with midr_mask 0
 * matches any processor, also one whose MIDR could not be read (user mode).
 * Add a board by adding a row.
 */
#include "uart.h"

struct uart_board_row {
    uint32_t ram_start;   /* entry addresses in [ram_start, ram_end] */
    uint32_t ram_end;
    uint32_t midr_value;  /* (MIDR ^ midr_value) & midr_mask == 0 */
    uint32_t midr_mask;
    enum uart_kind kind;
    uint32_t base;
};

/* Implementer and primary part number, ignoring variant and revision. */
#define PART_MASK 0xff00fff0u

static const struct uart_board_row uart_board_table[] = {
    /* virt: RAM from 0x40000000 */
    { 0x40000000, 0x5fffffff, 0, 0, UART_PL011, 0x09000000 },
    /* vexpress-a9 (RAM 0x60000000) and realview-pb-a8 (RAM 0x70000000) */
    { 0x60000000, 0x7fffffff, 0, 0, UART_PL011, 0x10009000 },
    /* vexpress-a15 with a Cortex-A processor (RAM 0x80000000) */
    { 0x80000000, 0x9fffffff, 0x410fc000, 0xff0ff000, UART_PL011, 0x1c090000 },
    /* PXA25x/PXA27x boards (RAM 0xa0000000): FFUART */
    { 0xa0000000, 0xbfffffff, 0x69000000, 0xff000000, UART_NS16550, 0x40100000 },
    /* collie, SA-1110 (RAM 0xc0000000): serial port 1 */
    { 0xc0000000, 0xdfffffff, 0x69000000, 0xff000000, UART_SA11X0, 0x80010000 },
    /* Boards with RAM at 0, told apart by the processor. */
    { 0x00000000, 0x3fffffff, 0x41009260, PART_MASK, UART_PL011, 0x101f1000 }, /* versatilepb arm926 */
    { 0x00000000, 0x3fffffff, 0x4100b360, PART_MASK, UART_PL011, 0x10009000 }, /* realview-eb arm1136 */
    { 0x00000000, 0x3fffffff, 0x4100b760, PART_MASK, UART_PL011, 0x10009000 }, /* realview-eb arm1176 */
    { 0x00000000, 0x3fffffff, 0x4100b020, PART_MASK, UART_PL011, 0x10009000 }, /* realview-eb-mpcore */
    { 0x00000000, 0x3fffffff, 0x4100c070, PART_MASK, UART_PL011, 0x3f201000 }, /* raspi2b cortex-a7 */
};

struct uart_port uart_for_board(const struct entry_state *st)
{
    uint32_t midr = (st->have & HAVE_MIDR) ? st->midr : 0;
    struct uart_port none = { UART_NONE, 0 };

    for (uint32_t i = 0; i < sizeof uart_board_table / sizeof uart_board_table[0]; i++) {
        const struct uart_board_row *row = &uart_board_table[i];

        if (st->entry < row->ram_start || st->entry > row->ram_end)
            continue;
        if (row->midr_mask != 0 && !(st->have & HAVE_MIDR))
            continue;
        if (((midr ^ row->midr_value) & row->midr_mask) != 0)
            continue;
        struct uart_port port = { row->kind, row->base };
        return port;
    }
    return none;
}
