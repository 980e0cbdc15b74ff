/*
 * Two function-local lists collect boot texts and halt messages across tests until
 * clear_boot_output empties them.
 */
#include "boot_output_doubles.h"

#include "boot_text.h"
#include "report_halt.h"

std::vector<std::string>& boot_text_written()
{
    static std::vector<std::string> texts;
    return texts;
}

std::vector<std::string>& halt_messages()
{
    static std::vector<std::string> messages;
    return messages;
}

void clear_boot_output()
{
    boot_text_written().clear();
    halt_messages().clear();
}

void write_boot_text(const char* text)
{
    boot_text_written().push_back(text);
}

void report_and_halt(const char* message)
{
    // Recorded before the throw, so a test can still count halts after catching boot_halted.
    halt_messages().push_back(message);
    throw boot_halted{message};
}
