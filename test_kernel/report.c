/* Building the report line in fixed buffers (no allocation, no libc). */
#include "report.h"

/* Appends text to buf[*len..size-1], always leaving room for a NUL. */
static void append(char *buf, uint32_t *len, uint32_t size, const char *text)
{
    while (*text != '\0' && *len + 1 < size)
        buf[(*len)++] = *text++;
    buf[*len] = '\0';
}

/* Hex digits of value without leading zeros ("0" for zero). */
static void format_hex(char out[9], uint32_t value)
{
    char digits[8];
    uint32_t n = 0;

    do {
        digits[n++] = "0123456789abcdef"[value & 0xf];
        value >>= 4;
    } while (value != 0);
    for (uint32_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    out[n] = '\0';
}

void report_init(struct report *rep)
{
    rep->fields[0] = '\0';
    rep->fields_len = 0;
    rep->why[0] = '\0';
    rep->why_len = 0;
}

void report_text(struct report *rep, const char *key, const char *value)
{
    append(rep->fields, &rep->fields_len, sizeof rep->fields, " ");
    append(rep->fields, &rep->fields_len, sizeof rep->fields, key);
    append(rep->fields, &rep->fields_len, sizeof rep->fields, "=");
    append(rep->fields, &rep->fields_len, sizeof rep->fields, value);
}

void report_hex(struct report *rep, const char *key, uint32_t value)
{
    char hex[9];

    format_hex(hex, value);
    report_text(rep, key, hex);
}

void report_hex64(struct report *rep, const char *key, uint32_t hi, uint32_t lo)
{
    char hex[17];

    if (hi == 0) {
        format_hex(hex, lo);
    } else {
        /* High word without leading zeros, low word padded to 8 digits. */
        format_hex(hex, hi);
        uint32_t n = 0;
        while (hex[n] != '\0')
            n++;
        for (int shift = 28; shift >= 0; shift -= 4)
            hex[n++] = "0123456789abcdef"[(lo >> shift) & 0xf];
        hex[n] = '\0';
    }
    report_text(rep, key, hex);
}

void report_failure(struct report *rep, const char *check)
{
    if (rep->why_len != 0)
        append(rep->why, &rep->why_len, sizeof rep->why, ",");
    append(rep->why, &rep->why_len, sizeof rep->why, check);
}

int report_failed(const struct report *rep)
{
    return rep->why_len != 0;
}

void report_format_line(const struct report *rep, char *out, uint32_t size)
{
    uint32_t len = 0;

    out[0] = '\0';
    append(out, &len, size, "HALVO-TEST-KERNEL ");
    append(out, &len, size, report_failed(rep) ? "FAIL" : "PASS");
    append(out, &len, size, rep->fields);
    if (report_failed(rep)) {
        append(out, &len, size, " why=");
        append(out, &len, size, rep->why);
    }
    /* The newline survives truncation so the line always ends. */
    if (len + 2 > size)
        len = size - 2;
    out[len++] = '\n';
    out[len] = '\0';
}
