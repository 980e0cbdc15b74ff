// A fake firmware console for host tests: a system table whose ConOut
// records the UTF-16 units of every OutputString call.
#ifndef HALVO_TESTS_EFI_STUB_FAKE_CONSOLE_H
#define HALVO_TESTS_EFI_STUB_FAKE_CONSOLE_H

#include <string>
#include <vector>

#include "uefi/system_table.h"

struct fake_console {
    EFI_SYSTEM_TABLE system_table;
    EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL con_out;
    // One entry per OutputString call: the units before its 0 unit.
    std::vector<std::u16string> calls;
    // Set when a call passed a protocol pointer other than ConOut.
    bool wrong_this;
    EFI_STATUS status_to_return;
};

// Points firmware_root_table at the fake's system table; the fake must
// outlive its use. remove_fake_console restores a null table.
void install_fake_console(fake_console* console);
void remove_fake_console();

// Everything written, all calls joined.
std::u16string all_output(const fake_console& console);

// Widens bytes to units one by one (for ASCII and Latin-1 expectations).
std::u16string widen(const std::string& bytes);

#endif
