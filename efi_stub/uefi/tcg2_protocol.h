// The TCG2 protocol through which the firmware hands out its TPM event
// log, and the configuration table of events logged after that hand-out
// (the final-events table).
#ifndef HALVO_EFI_STUB_UEFI_TCG2_PROTOCOL_H
#define HALVO_EFI_STUB_UEFI_TCG2_PROTOCOL_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

// 607f766c-7455-42be-930b-e4d76db2720f
constexpr EFI_GUID EFI_TCG2_PROTOCOL_GUID = {
    0x607f766c, 0x7455, 0x42be, {0x93, 0x0b, 0xe4, 0xd7, 0x6d, 0xb2, 0x72, 0x0f}};

// 1e2ed096-30e2-4254-bd89-863bbef82325
constexpr EFI_GUID EFI_TCG2_FINAL_EVENTS_TABLE_GUID = {
    0x1e2ed096, 0x30e2, 0x4254, {0xbd, 0x89, 0x86, 0x3b, 0xbe, 0xf8, 0x23, 0x25}};

typedef UINT32 EFI_TCG2_EVENT_LOG_FORMAT;

// The log as TCG 1.2 defined it: SHA-1 digests only.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 = 0x00000001;
// The crypto-agile log: one digest per active PCR bank in each event.
constexpr EFI_TCG2_EVENT_LOG_FORMAT EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 = 0x00000002;

struct EFI_TCG2_PROTOCOL;

// Gives the address of the log's first event and of its last event (0
// when the log holds no event); for a format the firmware does not keep,
// an error or a zero location.
typedef EFI_STATUS (*EFI_TCG2_GET_EVENT_LOG)(EFI_TCG2_PROTOCOL* This,
                                             EFI_TCG2_EVENT_LOG_FORMAT EventLogFormat,
                                             EFI_PHYSICAL_ADDRESS* EventLogLocation,
                                             EFI_PHYSICAL_ADDRESS* EventLogLastEntry,
                                             BOOLEAN* EventLogTruncated);

struct EFI_TCG2_PROTOCOL {
    void* GetCapability;
    EFI_TCG2_GET_EVENT_LOG GetEventLog;
    void* HashLogExtendEvent;
    void* SubmitCommand;
    void* GetActivePcrBanks;
    void* SetActivePcrBanks;
    void* GetResultOfSetActivePcrBanks;
};

static_assert(sizeof(void*) != 4 || sizeof(EFI_TCG2_PROTOCOL) == 28, "TCG2 protocol layout");

// The final-events table: a UINT64 Version, a UINT64 NumberOfEvents, and
// then the crypto-agile events themselves, packed.
constexpr UINTN TCG2_FINAL_EVENTS_NUMBER_OFFSET = 8;
constexpr UINTN TCG2_FINAL_EVENTS_FIRST_EVENT_OFFSET = 16;

#endif
