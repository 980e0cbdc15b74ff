/*
 * The boot program's section table, left behind in the 16 KiB below the
 * kernel: where an MMU enable ran, TTBR0 still names it, and its 4096
 * entries must be the flat identity map the boot program promises.
 */
#ifndef HALVO_TEST_PAGE_TABLE_CHECK_H
#define HALVO_TEST_PAGE_TABLE_CHECK_H

#include "entry_state.h"
#include "report.h"

/*
 * Adds ttbr0= and dacr=, then ptable=none when TTBR0 does not name the
 * table below the kernel (no MMU enable ran), else ptable=ok or ptable=bad
 * with ptbad=<first wrong index> (and fails "ptable"), and ptcode=<index>
 * when the entries of the boot program's own code stand out from the
 * window rule.  Nothing is read in user mode.
 */
void check_page_table(struct report *rep, const struct entry_state *st);

#endif
