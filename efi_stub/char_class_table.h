// Character classes of the command-line code and the number parser: one
// byte of class bits for each byte value, read as Latin-1.
#ifndef HALVO_EFI_STUB_CHAR_CLASS_TABLE_H
#define HALVO_EFI_STUB_CHAR_CLASS_TABLE_H

#include <stdint.h>

constexpr uint8_t CLASS_UPPER = 0x01;       // upper-case letter
constexpr uint8_t CLASS_LOWER = 0x02;       // lower-case letter
constexpr uint8_t CLASS_DIGIT = 0x04;       // decimal digit
constexpr uint8_t CLASS_CONTROL = 0x08;     // control character
constexpr uint8_t CLASS_PUNCT = 0x10;       // punctuation and symbols
constexpr uint8_t CLASS_SPACE = 0x20;       // white space
constexpr uint8_t CLASS_HEX = 0x40;         // letters A-F and a-f (not the digits)
constexpr uint8_t CLASS_HARD_SPACE = 0x80;  // space and no-break space

#pragma GCC visibility push(hidden)

extern const uint8_t char_class_table[256];

#pragma GCC visibility pop

inline bool has_char_class(char byte, uint8_t classes) {
    return (char_class_table[static_cast<uint8_t>(byte)] & classes) != 0;
}

#endif
