// The fixed reports end in report_and_halt with their own texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boot_output_doubles.h"
#include "report_halt.h"

namespace {

TEST(HaltReports, EachHookHaltsWithItsMessage)
{
    struct row {
        void (*hook)();
        const char* message;
    };
    // Captureless lambdas convert to plain function pointers. The "strnlen" and null rows expect
    // the same text, so the argument must not show in the message.
    const std::vector<row> rows = {
        {report_zero_divisor, "Attempting division by 0!"},
        {[] { report_buffer_overflow("strnlen"); }, "detected buffer overflow"},
        {[] { report_buffer_overflow(nullptr); }, "detected buffer overflow"},
        {report_stack_guard_failure, "stack-protector: Kernel stack is corrupted\n"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        // The list outlives a row: without this, the second row would end with 2 messages, not 1.
        clear_boot_output();
        try {
            r.hook();
            // Reached only when nothing was thrown; the failure is non-fatal, so later rows still
            // run.
            ADD_FAILURE() << "the hook returned";
        } catch (const boot_halted& halted) {
            EXPECT_EQ(halted.message, r.message);
        }
        EXPECT_EQ(halt_messages().size(), 1u);
    }
}

}  // namespace
