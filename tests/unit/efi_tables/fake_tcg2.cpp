/*
 * Plays the firmware's event log service for the tests. Requests arrive in a static callback that
 * turns the protocol pointer back into the fake around it, notes the format and replies from the
 * answers table, so a fake has to stay at its address while it is installed.
 */
#include "fake_tcg2.h"

fake_tcg2::fake_tcg2() : protocol{} {
    protocol.GetEventLog = &fake_tcg2::get_event_log;
}

void fake_tcg2::install(fake_firmware& firmware) {
    firmware.add_protocol(firmware.add_handle(), EFI_TCG2_PROTOCOL_GUID, &protocol);
}

void fake_tcg2::give_log(EFI_TCG2_EVENT_LOG_FORMAT format, const uint8_t* first,
                         const uint8_t* last) {
    answers[format] = {EFI_SUCCESS, reinterpret_cast<uintptr_t>(first),
                       reinterpret_cast<uintptr_t>(last)};
}

EFI_STATUS fake_tcg2::get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location,
                                    EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated) {
    fake_tcg2* tcg2 = reinterpret_cast<fake_tcg2*>(self);
    tcg2->asked.push_back(format);
    if (format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_1_2 && format != EFI_TCG2_EVENT_LOG_FORMAT_TCG_2) {
        return EFI_INVALID_PARAMETER;
    }
    // The check above leaves 1 and 2 as the only indexes. When the status is a failure, the three
    // outputs stay untouched.
    const event_log_answer& answer = tcg2->answers[format];
    if (answer.status == EFI_SUCCESS) {
        *location = answer.location;
        *last_entry = answer.last_entry;
        *truncated = 0;
    }
    return answer.status;
}
