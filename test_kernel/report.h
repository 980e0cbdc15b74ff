/*
 * The one report line of the test kernel:
 *   HALVO-TEST-KERNEL PASS key=value key=value ...
 *   HALVO-TEST-KERNEL FAIL key=value ... why=check,check
 * Checks append their fields in order and name themselves on failure.
 * Hex values are printed without "0x" and without leading zeros.
 */
#ifndef HALVO_TEST_REPORT_H
#define HALVO_TEST_REPORT_H

#include <stdint.h>

#define REPORT_FIELDS_MAX  2048  /* every tree field, 200 bytes of bootargs in hex among them */
#define REPORT_WHY_MAX     96
#define REPORT_LINE_MAX    (REPORT_FIELDS_MAX + REPORT_WHY_MAX + 48)

struct report {
    char     fields[REPORT_FIELDS_MAX];
    uint32_t fields_len;
    char     why[REPORT_WHY_MAX];
    uint32_t why_len;
};

void report_init(struct report *rep);
void report_text(struct report *rep, const char *key, const char *value);
void report_hex(struct report *rep, const char *key, uint32_t value);
void report_hex64(struct report *rep, const char *key, uint32_t hi, uint32_t lo);
void report_failure(struct report *rep, const char *check);
int report_failed(const struct report *rep);

/* Writes the whole line, ending in "\n", NUL-terminated; truncates safely. */
void report_format_line(const struct report *rep, char *out, uint32_t size);

#endif
