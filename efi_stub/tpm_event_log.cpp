// The TPM event log table: find the log, measure it, copy it.
//
// The log's addresses and sizes come from the firmware. They are trusted
// as far as the copy goes (the copy reads from the first event to the end
// of the last one as computed), but a size that does not fit the 32-bit
// arithmetic of the table is taken as no log: allowing it to wrap would
// allocate a tiny block and then copy far more than it holds into it.
#include "tpm_event_log.h"

#include <string.h>

#include "configuration_tables.h"
#include "crypto_agile_event.h"
#include "log_message.h"
#include "stub_globals.h"
#include "uefi/system_table.h"
#include "uefi/tcg2_protocol.h"
#include "uefi/tcg_event_log.h"
#include "unaligned_reads.h"

namespace {

struct event_log_location {
    EFI_TCG2_EVENT_LOG_FORMAT format;
    EFI_PHYSICAL_ADDRESS first;
    EFI_PHYSICAL_ADDRESS last;
};

// Asks the firmware for the log in one format. True when it gives one:
// success with a first event somewhere (all 64 bits looked at).
bool get_event_log(EFI_TCG2_PROTOCOL* tcg2, EFI_TCG2_EVENT_LOG_FORMAT format,
                   event_log_location* log) {
    EFI_PHYSICAL_ADDRESS first = 0;
    EFI_PHYSICAL_ADDRESS last = 0;
    BOOLEAN truncated = 0;
    if (tcg2->GetEventLog(tcg2, format, &first, &last, &truncated) != EFI_SUCCESS || first == 0) {
        return false;
    }
    *log = {format, first, last};
    return true;
}

// The number of bytes from the first event to the end of the last. False
// when the log cannot be copied: it lies above 4 GiB, where this 32-bit
// program cannot reach it (its low 32 bits would name other memory), its
// last event lies below its first, or the table for it would be larger
// than 32 bits can count.
bool measure_event_log(const event_log_location& log, uint32_t* log_size) {
    constexpr uint64_t FOUR_GIB = 0x100000000ULL;
    if (log.first >= FOUR_GIB || log.last >= FOUR_GIB) {
        return false;
    }
    if (log.last == 0) {
        *log_size = 0;
        return true;
    }
    if (log.last < log.first) {
        return false;
    }

    const uint8_t* first = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(log.first));
    const uint8_t* last = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(log.last));
    uint64_t size = log.last - log.first;
    if (log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2) {
        size += TCG_PCR_EVENT_HEADER_SIZE + read_le32(last + TCG_PCR_EVENT_EVENT_SIZE_OFFSET);
    } else {
        // A last event that fails a check measures 0 and is left out.
        size += crypto_agile_event_size(last, first);
    }
    if (size > UINT32_MAX - sizeof(tpm_event_log_table)) {
        return false;
    }
    *log_size = static_cast<uint32_t>(size);
    return true;
}

// The bytes of the events in the firmware's final-events table, measured
// with the log's header event; 0 when there is no such table or no event.
uint32_t count_final_event_bytes(const uint8_t* header_event) {
    const uint8_t* table =
        static_cast<const uint8_t*>(lookup_configuration_table(EFI_TCG2_FINAL_EVENTS_TABLE_GUID));
    if (table == nullptr) {
        return 0;
    }
    // The count is taken as a signed 32-bit number: a negative one means
    // no events.
    const int32_t count =
        static_cast<int32_t>(static_cast<uint32_t>(read_le64(table + TCG2_FINAL_EVENTS_NUMBER_OFFSET)));
    const uint8_t* events = table + TCG2_FINAL_EVENTS_FIRST_EVENT_OFFSET;
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t size = crypto_agile_event_size(events + sum, header_event);
        // An event that cannot be measured ends the walk: the next pass
        // would measure the same event again, so the sum could not grow,
        // and a large count would only hold up the boot. A sum that would
        // wrap ends it too, before it names the wrong place.
        if (size == 0 || size > UINT32_MAX - sum) {
            break;
        }
        sum += size;
    }
    return sum;
}

}  // namespace

void save_tpm_event_log() {
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    EFI_TCG2_PROTOCOL* tcg2 = nullptr;
    if (boot->LocateProtocol(&EFI_TCG2_PROTOCOL_GUID, nullptr, reinterpret_cast<void**>(&tcg2)) !=
        EFI_SUCCESS) {
        return;
    }

    event_log_location log = {};
    if (!get_event_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_2, &log) &&
        !get_event_log(tcg2, EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2, &log)) {
        return;
    }

    uint32_t log_size = 0;
    if (!measure_event_log(log, &log_size)) {
        return;
    }

    tpm_event_log_table* table = nullptr;
    if (boot->AllocatePool(EfiLoaderData, sizeof(tpm_event_log_table) + log_size,
                           reinterpret_cast<void**>(&table)) != EFI_SUCCESS) {
        log_message(MSG_ERROR "ERROR: Unable to allocate memory for event log\n");
        return;
    }

    const uint8_t* first = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(log.first));
    const uint32_t preboot_event_bytes =
        log.format == EFI_TCG2_EVENT_LOG_FORMAT_TCG_2 ? count_final_event_bytes(first) : 0;

    memset(table, 0, sizeof(tpm_event_log_table) + log_size);
    table->log_size = log_size;
    table->preboot_event_bytes = preboot_event_bytes;
    table->log_format = static_cast<UINT8>(log.format);
    memcpy(table->log_bytes, first, log_size);

    if (boot->InstallConfigurationTable(&TPM_LOG_TABLE_GUID, table) != EFI_SUCCESS) {
        boot->FreePool(table);
    }
}
