// A TCG2 protocol for the tests: GetEventLog answers each format as the
// test set it up, and logs the formats it was asked for.
#ifndef HALVO_TESTS_EFI_TABLES_FAKE_TCG2_H
#define HALVO_TESTS_EFI_TABLES_FAKE_TCG2_H

#include <stdint.h>

#include <vector>

#include "fake_firmware.h"
#include "uefi/tcg2_protocol.h"

struct event_log_answer {
    EFI_STATUS status = EFI_INVALID_PARAMETER;
    EFI_PHYSICAL_ADDRESS location = 0;
    EFI_PHYSICAL_ADDRESS last_entry = 0;
};

struct fake_tcg2 {
    // Must stay the first member: GetEventLog finds the fake from This.
    EFI_TCG2_PROTOCOL protocol;
    // Indexed by format: 1 (TCG 1.2) and 2 (crypto-agile). A format not
    // set up fails with EFI_INVALID_PARAMETER, as for a firmware that
    // does not keep it.
    event_log_answer answers[3];
    std::vector<EFI_TCG2_EVENT_LOG_FORMAT> asked;

    fake_tcg2();
    void install(fake_firmware& firmware);
    // A successful answer for `format` with a log in host memory.
    void give_log(EFI_TCG2_EVENT_LOG_FORMAT format, const uint8_t* first, const uint8_t* last);

    static EFI_STATUS get_event_log(EFI_TCG2_PROTOCOL* self, EFI_TCG2_EVENT_LOG_FORMAT format,
                                    EFI_PHYSICAL_ADDRESS* location,
                                    EFI_PHYSICAL_ADDRESS* last_entry, BOOLEAN* truncated);
};

#endif
