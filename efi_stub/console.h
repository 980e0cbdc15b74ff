// Text output to the firmware console (ConOut of the system table that
// firmware_root_table holds).
#ifndef HALVO_EFI_STUB_CONSOLE_H
#define HALVO_EFI_STUB_CONSOLE_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

#pragma GCC visibility push(hidden)

// Hands one UTF-16 string, ended by a 0 unit, to ConOut's OutputString
// and returns its status unchanged. Without a system table or a ConOut
// the text is dropped and EFI_UNSUPPORTED returned.
EFI_STATUS console_write_utf16(const CHAR16* text);

// Writes UTF-8 text, ended by a 0 byte, as UTF-16 with a carriage return
// before each line feed, in pieces of at most 127 units. A byte that does
// not begin a valid, shortest-form UTF-8 sequence is shown as the
// character of the same value. An empty text makes no firmware call.
void console_write_utf8(const char* text);

#pragma GCC visibility pop

#endif
