// Waiting for a key stroke on the firmware console, with a time limit.
#ifndef HALVO_EFI_STUB_KEY_WAIT_H
#define HALVO_EFI_STUB_KEY_WAIT_H

#include <stdint.h>

#include "uefi/status_codes.h"
#include "uefi/text_protocols.h"

#pragma GCC visibility push(hidden)

// Waits until a key is pressed or microseconds have passed, whichever
// comes first. EFI_SUCCESS with the key read into *key; EFI_TIMEOUT when
// the time ran out; EFI_UNSUPPORTED when the system table has no ConIn;
// otherwise the status of the boot service that failed. The timer event
// is closed again in every case that created it.
EFI_STATUS await_key_or_timer(uint32_t microseconds, EFI_INPUT_KEY* key);

#pragma GCC visibility pop

#endif
