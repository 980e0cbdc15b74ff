// Word-level helpers of the command-line parser: white space, cutting one
// "name=value" word out of a writable line, and whole items of a
// comma-separated list.
#ifndef HALVO_EFI_STUB_COMMAND_LINE_WORDS_H
#define HALVO_EFI_STUB_COMMAND_LINE_WORDS_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// The first position at or after text whose byte is not white space
// (CLASS_SPACE); the terminating NUL is not, so the scan ends there.
char* skip_whitespace(char* text);

// Cuts the word at text out of its writable, NUL-terminated line and
// returns where the next word begins (at the final NUL when none does).
// *param receives the name, *value the text after the first "=" that is
// not the word's first byte, or null without one. A word's opening double
// quote, and a value's, is dropped with a double quote that ends the
// word; the word ends at unquoted white space or at the NUL. Called at the
// NUL it returns the NUL with an empty name and no value.
char* take_next_param(char* text, char** param, char** value);

// 1 when the comma-separated list holds word as one whole item, else 0.
int32_t list_contains_word(const char* list, const char* word);

#pragma GCC visibility pop

#endif
