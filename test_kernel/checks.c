#include "checks.h"
#include "cp15.h"
#include "psr.h"
#include "image_integrity.h"
#include "page_table_check.h"
#include "boot_tree.h"

/* r0 must be 0; r1 and r2 are reported for the caller's test to judge. */
static void check_boot_registers(struct report *rep, const struct entry_state *st)
{
    report_hex(rep, "r0", st->r0);
    report_hex(rep, "r1", st->r1);
    report_hex(rep, "r2", st->r2);
    if (st->r0 != 0)
        report_failure(rep, "r0");
}

static const char *mode_name(uint32_t mode)
{
    switch (mode) {
    case PSR_MODE_USR: return "usr";
    case PSR_MODE_FIQ: return "fiq";
    case PSR_MODE_IRQ: return "irq";
    case PSR_MODE_SVC: return "svc";
    case PSR_MODE_MON: return "mon";
    case PSR_MODE_ABT: return "abt";
    case PSR_MODE_HYP: return "hyp";
    case PSR_MODE_UND: return "und";
    case PSR_MODE_SYS: return "sys";
    default:           return "unknown";
    }
}

/* The kernel must start in SVC mode, or in HYP mode when booted in HYP. */
static void check_processor_mode(struct report *rep, const struct entry_state *st)
{
    uint32_t mode = st->cpsr & PSR_MODE_MASK;

    report_hex(rep, "cpsr", st->cpsr);
    report_text(rep, "mode", mode_name(mode));
    if (mode != PSR_MODE_SVC && mode != PSR_MODE_HYP)
        report_failure(rep, "mode");
}

/* MMU and data cache off (and the HYP MMU off in HYP mode). */
static void check_system_control(struct report *rep, const struct entry_state *st)
{
    if (st->have & HAVE_MIDR)
        report_hex(rep, "midr", st->midr);
    if (st->have & HAVE_SCTLR) {
        report_hex(rep, "sctlr", st->sctlr);
        if (st->sctlr & (SCTLR_M | SCTLR_C))
            report_failure(rep, "sctlr");
    }
    if (st->have & HAVE_HSCTLR) {
        report_hex(rep, "hsctlr", st->hsctlr);
        if (st->hsctlr & SCTLR_M)
            report_failure(rep, "hsctlr");
    }
}

/* Every byte of the image arrived as the build wrote it. */
static void check_image(struct report *rep, const struct entry_state *st)
{
    struct image_verdict v = verify_image(st->entry);

    report_hex(rep, "entry", st->entry);
    report_hex(rep, "size", v.size);
    report_text(rep, "sum", v.checksum_ok ? "ok" : "bad");
    if (!v.size_ok)
        report_failure(rep, "size");
    if (!v.checksum_ok)
        report_failure(rep, "sum");
}

/* The virtual count at entry, for boot-time measurements. */
static void report_counter(struct report *rep, const struct entry_state *st)
{
    if (st->have & HAVE_CNTVCT)
        report_hex64(rep, "cntvct", st->cntvct_hi, st->cntvct_lo);
}

/* The device tree at r2, when there is one, and what it points at. */
static void run_tree_checks(struct report *rep, const struct entry_state *st)
{
    struct boot_tree tree;

    open_boot_tree(&tree, st);
    check_tree_marker(rep, &tree);
    check_bootargs(rep, &tree);
    check_initrd(rep, &tree);
    check_uefi_handover(rep, &tree);
    check_pci_bridge(rep, &tree);
}

void run_checks(struct report *rep, const struct entry_state *st)
{
    check_boot_registers(rep, st);
    check_processor_mode(rep, st);
    check_system_control(rep, st);
    check_image(rep, st);
    check_page_table(rep, st);
    report_counter(rep, st);
    run_tree_checks(rep, st);
}
