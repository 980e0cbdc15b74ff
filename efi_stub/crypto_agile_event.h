// Measuring one event of a crypto-agile TPM event log.
#ifndef HALVO_EFI_STUB_CRYPTO_AGILE_EVENT_H
#define HALVO_EFI_STUB_CRYPTO_AGILE_EVENT_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// The byte size of the TCG_PCR_EVENT2 at `event`, with the digest sizes
// that the log's header event (its first event, a TCG_PCR_EVENT holding
// the "Spec ID Event03" record) lists for each algorithm. 0 when the
// header is not such an event, when the event's digest count differs from
// the header's number of algorithms, when the event holds a digest of an
// algorithm the header does not list, when its type and its EventSize
// are both 0 (the end of the events written so far), or when the size
// does not fit in 32 bits.
uint32_t crypto_agile_event_size(const void* event, const void* header_event);

#pragma GCC visibility pop

#endif
