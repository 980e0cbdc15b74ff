// The firmware console: the simple text output protocol (ConOut) and the
// simple text input protocol (ConIn) of the system table.
#ifndef HALVO_EFI_STUB_UEFI_TEXT_PROTOCOLS_H
#define HALVO_EFI_STUB_UEFI_TEXT_PROTOCOLS_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL;
struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL;

struct SIMPLE_TEXT_OUTPUT_MODE {
    INT32 MaxMode;
    INT32 Mode;
    INT32 Attribute;
    INT32 CursorColumn;
    INT32 CursorRow;
    BOOLEAN CursorVisible;
};

// OutputString writes one UTF-16 string ended by a 0 unit; the firmware
// only reads it.
typedef EFI_STATUS (*EFI_TEXT_STRING)(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This,
                                      const CHAR16* String);

struct EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL {
    void* Reset;
    EFI_TEXT_STRING OutputString;
    void* TestString;
    void* QueryMode;
    void* SetMode;
    void* SetAttribute;
    void* ClearScreen;
    void* SetCursorPosition;
    void* EnableCursor;
    SIMPLE_TEXT_OUTPUT_MODE* Mode;
};

struct EFI_INPUT_KEY {
    UINT16 ScanCode;
    CHAR16 UnicodeChar;
};

typedef EFI_STATUS (*EFI_INPUT_READ_KEY)(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This,
                                         EFI_INPUT_KEY* Key);

struct EFI_SIMPLE_TEXT_INPUT_PROTOCOL {
    void* Reset;
    EFI_INPUT_READ_KEY ReadKeyStroke;
    // Signalled when a key stroke is waiting; used with WaitForEvent.
    EFI_EVENT WaitForKey;
};

static_assert(sizeof(void*) != 4 || offsetof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, OutputString) == 4,
              "OutputString is the second slot");
static_assert(sizeof(void*) != 4 || sizeof(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL) == 40,
              "simple text output protocol has nine services and Mode");
static_assert(sizeof(void*) != 4 || sizeof(EFI_SIMPLE_TEXT_INPUT_PROTOCOL) == 12,
              "simple text input protocol layout");

#endif
