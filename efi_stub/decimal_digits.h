// Decimal digits of a 64-bit value without division: the EFI stub has no
// division routine and may run where the processor has no divide
// instruction.
#ifndef HALVO_EFI_STUB_DECIMAL_DIGITS_H
#define HALVO_EFI_STUB_DECIMAL_DIGITS_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// Writes the decimal digits of a non-zero value, most significant first,
// ending just before end (at most 20 digits); returns the first digit.
char* put_decimal_digits(uint64_t value, char* end);

#pragma GCC visibility pop

#endif
