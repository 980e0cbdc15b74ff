#include "page_table_check.h"

#include <stdint.h>

#include "cp15.h"

#define TABLE_ENTRIES        4096u
#define TABLE_BYTES          0x4000u
/* Bits 11:0 outside the cacheable window: section, AP full access, bit 4. */
#define SECTION_UNCACHED     0xc12u
#define SECTION_FULL_ACCESS  0xc02u
#define SECTION_B            0x4u
/* Window attributes: B, C and bit 4 before ARMv7; B and C (no XN) on ARMv7. */
#define ATTRIBUTES_PRE_V7    0x1eu
#define ATTRIBUTES_V7        0x0eu
#define WINDOW_ALIGN_MASK    0xfffc0000u  /* 256 KiB */
#define WINDOW_BYTES         0x10000000u  /* 256 MiB */
#define NO_INDEX             0xffffffffu

static uint32_t read_ttbr0(void)
{
    uint32_t value;
    __asm__ volatile("mrc p15, 0, %0, c2, c0, 0" : "=r"(value));
    return value;
}

static uint32_t read_dacr(void)
{
    uint32_t value;
    __asm__ volatile("mrc p15, 0, %0, c3, c0, 0" : "=r"(value));
    return value;
}

void check_page_table(struct report *rep, const struct entry_state *st)
{
    if (!(st->have & HAVE_MIDR))
        return;

    uint32_t ttbr0 = read_ttbr0();
    report_hex(rep, "ttbr0", ttbr0);
    report_hex(rep, "dacr", read_dacr());

    uint32_t table_addr = (st->entry - TABLE_BYTES) & ~(TABLE_BYTES - 1);
    if ((ttbr0 & ~(TABLE_BYTES - 1)) != table_addr) {
        report_text(rep, "ptable", "none");
        return;
    }

    /* Processors that describe themselves through the ID registers get the ARMv7 attributes. */
    uint32_t attributes =
        (st->midr & MIDR_ARCH_MASK) == MIDR_ARCH_CPUID ? ATTRIBUTES_V7 : ATTRIBUTES_PRE_V7;
    uint32_t window = table_addr & WINDOW_ALIGN_MASK;
    uint32_t window_end = window + WINDOW_BYTES;  /* wraps: then nothing is inside */
    const volatile uint32_t *table = (const volatile uint32_t *)table_addr;

    uint32_t code = NO_INDEX;  /* first entry in the running code's form */
    uint32_t bad = NO_INDEX;
    for (uint32_t i = 0; i < TABLE_ENTRIES && bad == NO_INDEX; i++) {
        uint32_t base = i << 20;
        int inside = base >= window && base < window_end;
        uint32_t want = base | (inside ? SECTION_FULL_ACCESS | attributes : SECTION_UNCACHED);
        uint32_t entry = table[i];
        if (entry == want)
            continue;
        /* At most two neighbouring entries may take the code's form. */
        int code_form = entry == (base | 0xc00u | attributes | SECTION_B);
        if (code_form && (code == NO_INDEX || i == code + 1)) {
            if (code == NO_INDEX)
                code = i;
            continue;
        }
        bad = i;
    }

    report_text(rep, "ptable", bad == NO_INDEX ? "ok" : "bad");
    if (code != NO_INDEX)
        report_hex(rep, "ptcode", code);
    if (bad != NO_INDEX) {
        report_hex(rep, "ptbad", bad);
        report_hex(rep, "ptentry", table[bad]);
        report_failure(rep, "ptable");
    }
}
