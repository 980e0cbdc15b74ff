// The records of a TPM event log as the TCG PC Client platform documents lay
// them out. Events are packed one after the other, so every field may be
// unaligned: the stub reads them by offset, byte-wise, never through a
// structure.
#ifndef HALVO_EFI_STUB_UEFI_TCG_EVENT_LOG_H
#define HALVO_EFI_STUB_UEFI_TCG_EVENT_LOG_H

#include "uefi/base_types.h"

// An event that extends no PCR; the header event of a crypto-agile log is
// one.
constexpr UINT32 EV_NO_ACTION = 0x00000003;

// TCG_PCR_EVENT: the TCG 1.2 event, also the form of the first event of a
// crypto-agile log.
constexpr UINTN TCG_PCR_EVENT_PCR_INDEX_OFFSET = 0;
constexpr UINTN TCG_PCR_EVENT_EVENT_TYPE_OFFSET = 4;
constexpr UINTN TCG_PCR_EVENT_DIGEST_OFFSET = 8;
constexpr UINTN TCG_PCR_EVENT_DIGEST_SIZE = 20;
constexpr UINTN TCG_PCR_EVENT_EVENT_SIZE_OFFSET = 28;
constexpr UINTN TCG_PCR_EVENT_HEADER_SIZE = 32;

// TCG_EfiSpecIDEventStruct, the data of that first event; offsets from
// the start of the event (not of its data). digestSizes holds
// numberOfAlgorithms entries of {algorithmId u16, digestSize u16}.
constexpr UINTN SPEC_ID_EVENT_SIGNATURE_OFFSET = 32;
constexpr UINTN SPEC_ID_EVENT_SIGNATURE_SIZE = 16;
constexpr UINTN SPEC_ID_EVENT_NUMBER_OF_ALGORITHMS_OFFSET = 56;
constexpr UINTN SPEC_ID_EVENT_DIGEST_SIZES_OFFSET = 60;
constexpr UINTN SPEC_ID_EVENT_DIGEST_SIZE_ENTRY_SIZE = 4;
// The signature with its NUL, 16 bytes.
#define TCG_SPEC_ID_EVENT03_SIGNATURE "Spec ID Event03"

// TCG_PCR_EVENT2, the crypto-agile event: PCRIndex, EventType and the
// digest count, then for each digest its u16 algorithm id and its bytes,
// then a u32 EventSize and the event data.
constexpr UINTN TCG_PCR_EVENT2_EVENT_TYPE_OFFSET = 4;
constexpr UINTN TCG_PCR_EVENT2_DIGEST_COUNT_OFFSET = 8;
constexpr UINTN TCG_PCR_EVENT2_DIGESTS_OFFSET = 12;

#endif
