/*
 * Replaces the firmware's text console by pointing firmware_root_table at a table inside the
 * caller's fake_console. The OutputString callback gets only a protocol pointer and the text, so
 * it finds the recording through active_console, which install sets and remove clears. One fake is
 * active at a time, and output must come between those two calls.
 */
#include "fake_console.h"

#include <cstring>

#include "stub_globals.h"

namespace {

fake_console* active_console = nullptr;

EFI_STATUS record_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    // A mismatch is only noted, and the text is recorded all the same, so the test can report
    // both.
    if (self != &active_console->con_out) {
        active_console->wrong_this = true;
    }
    std::u16string units;
    for (const CHAR16* unit = text; *unit != 0; ++unit) {
        units.push_back(static_cast<char16_t>(*unit));
    }
    active_console->calls.push_back(units);
    return active_console->status_to_return;
}

}  // namespace

void install_fake_console(fake_console* console) {
    std::memset(&console->system_table, 0, sizeof console->system_table);
    std::memset(&console->con_out, 0, sizeof console->con_out);
    console->system_table.Hdr.Signature = EFI_SYSTEM_TABLE_SIGNATURE;
    console->system_table.ConOut = &console->con_out;
    console->con_out.OutputString = record_output_string;
    console->calls.clear();
    console->wrong_this = false;
    console->status_to_return = EFI_SUCCESS;
    active_console = console;
    firmware_root_table = &console->system_table;
}

void remove_fake_console() {
    active_console = nullptr;
    firmware_root_table = nullptr;
}

std::u16string all_output(const fake_console& console) {
    std::u16string joined;
    for (const std::u16string& call : console.calls) {
        joined += call;
    }
    return joined;
}

std::u16string widen(const std::string& bytes) {
    std::u16string units;
    for (unsigned char byte : bytes) {
        units.push_back(byte);
    }
    return units;
}
