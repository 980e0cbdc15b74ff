// Levelled messages of the EFI stub.
//
// A message format may begin with a two-byte mark, written by string
// concatenation: log_message(MSG_ERROR "ERROR: Failed to ...\n").
// A levelled message is shown only when its level is below log_threshold,
// and then after the prefix "EFI stub: ". A continuation, and a format
// without a mark, is shown without prefix whenever log_threshold is 0 or
// more.
#ifndef HALVO_EFI_STUB_LOG_MESSAGE_H
#define HALVO_EFI_STUB_LOG_MESSAGE_H

#include <stdint.h>

// The marks are the byte 0x01 and a character. Octal escapes keep the
// character separate: "\x01" "3" would do too, but "\x013" would not.
#define MSG_ERROR "\001" "3"
#define MSG_WARNING "\001" "4"
#define MSG_INFO "\001" "6"
#define MSG_DEBUG "\001" "7"
#define MSG_CONTINUE "\001" "c"

#pragma GCC visibility push(hidden)

// Formats the message (directives as for format_to_buffer) into a 256-byte
// buffer and writes it to the console. Returns 0 when the message is not
// shown, else the length of the formatted text (prefix not counted), or -1
// when it did not fit in 255 bytes; the first 255 bytes are shown then,
// followed by "[Message truncated]\n".
int32_t log_message(const char* format, ...);

#pragma GCC visibility pop

#endif
