// Numbers in option values: an unsigned conversion, signed integers and
// lists of them, and sizes with a binary suffix.
#ifndef HALVO_EFI_STUB_OPTION_VALUES_H
#define HALVO_EFI_STUB_OPTION_VALUES_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// Reads digits of base at text into a 64-bit value: base 0 takes "0x" or
// "0X" followed by a hexadecimal digit as base 16 (the prefix is skipped),
// another leading "0" as base 8 and anything else as base 10; base 16
// skips such a prefix too. Bases 2 to 16 are read; any other base reads
// nothing. No sign, no white space, no overflow test (the value wraps).
// *end, when end is not null, receives the position after the last digit,
// or text when there is none (the value is then 0).
uint64_t parse_unsigned(const char* text, const char** end, uint32_t base);

// What take_int_item found after the number.
constexpr int32_t INT_ITEM_NONE = 0;   // no number; the cursor is left as it was
constexpr int32_t INT_ITEM_LAST = 1;   // the number, then neither "," nor "-"
constexpr int32_t INT_ITEM_COMMA = 2;  // a comma, which is consumed
constexpr int32_t INT_ITEM_RANGE = 3;  // a "-" (a range), left at the cursor

// Reads an optional "-" and a number (base 0, negated after "-") at
// *cursor, stores its low 32 bits through value when that is not null and
// moves the cursor past it; the result is one of the INT_ITEM_ values.
// A null cursor, or one at the NUL or before no digit, gives INT_ITEM_NONE.
int32_t take_int_item(const char** cursor, int32_t* value);

// Reads a comma-separated list of integers, in which a-b stands for every
// integer from a to b, into values[1] to values[n - 1] and stores their
// count in values[0]; returns the position after the last item read. It
// stops at an item that is no number, after a number followed by anything
// but "," or "-", at a range whose end is below its start, and when the
// array is full. With n = 0 nothing but the count is stored, so values
// must hold max(n, 1) words; the count saturates at INT32_MAX. A null
// values stores nothing at all.
const char* take_int_list(const char* text, uint32_t n, int32_t* values);

// Reads a number (base 0) and one optional suffix letter K, M, G, T, P or
// E in either case, which multiplies it by 2^10 to 2^60 (bits shifted out
// are lost). *end, when end is not null, receives the position after the
// number and the suffix.
uint64_t parse_size_with_suffix(const char* text, const char** end);

#pragma GCC visibility pop

#endif
