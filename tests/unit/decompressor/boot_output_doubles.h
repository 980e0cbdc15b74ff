// Test doubles for the decompressor's text output and halt.
//
// write_boot_text records each text. report_and_halt records the message
// and throws boot_halted in place of stopping the processor, so that a test
// can see where a boot would have stopped.
#ifndef HALVO_BOOT_OUTPUT_DOUBLES_H
#define HALVO_BOOT_OUTPUT_DOUBLES_H

#include <string>
#include <vector>

struct boot_halted {
    std::string message;
};

std::vector<std::string>& boot_text_written();
std::vector<std::string>& halt_messages();
void clear_boot_output();

#endif
