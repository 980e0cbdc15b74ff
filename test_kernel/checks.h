/*
 * The checks the test kernel makes on its entry state.  Each check adds its
 * key=value fields to the report and names itself on failure; run_checks
 * calls them in the order their fields appear in the line.
 */
#ifndef HALVO_TEST_CHECKS_H
#define HALVO_TEST_CHECKS_H

#include "entry_state.h"
#include "report.h"

void run_checks(struct report *rep, const struct entry_state *st);

#endif
