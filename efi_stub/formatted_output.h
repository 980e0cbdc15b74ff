// Bounded printf-style formatting into a byte buffer.
//
// Directives: "%" [flags "-+ #0"] [width: digits or "*"]
// [precision: "." then digits, "*" or nothing] [qualifier "hh" "h" "l" "ll"]
// conversion "c" "d" "i" "o" "p" "s" "u" "x" "X"; "%%" gives one "%".
// With the "l" qualifier, "c" and "s" take UTF-16 (CHAR16) text, which is
// written as UTF-8. Any other conversion ends the output at that point.
//
// Output is stored at buffer[0 .. size - 1] only (not at all for size 0)
// and is always terminated when size is not 0. The result is the length of
// the complete output without its terminator, whatever size is: the output
// was cut exactly when the result is size or more. A multibyte character
// from UTF-16 text that does not fit whole before the last byte of the
// buffer is replaced by one 0 byte, so a cut output never ends inside a
// UTF-8 sequence.
//
// No division is executed: the stub runs without a division routine.
#ifndef HALVO_EFI_STUB_FORMATTED_OUTPUT_H
#define HALVO_EFI_STUB_FORMATTED_OUTPUT_H

#include <stdarg.h>
#include <stdint.h>

#pragma GCC visibility push(hidden)

int32_t format_to_buffer(char* buffer, uint32_t size, const char* format, va_list arguments);

// Its directives differ from the C library's in places ("%ls" takes
// CHAR16 text, "%#x" of 0 gives "0x0"), so it carries no printf format
// attribute.
int32_t format_string(char* buffer, uint32_t size, const char* format, ...);

#pragma GCC visibility pop

#endif
