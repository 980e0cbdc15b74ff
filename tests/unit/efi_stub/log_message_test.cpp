// Tests of the levelled message printer: marks and thresholds, the prefix,
// the result, and the 255-byte limit with its note.
#include <gtest/gtest.h>

#include <string>

#include "fake_console.h"
#include "log_message.h"
#include "stub_globals.h"

namespace {

// What the console receives for ASCII text: a carriage return before
// each line feed.
std::u16string as_console_units(const std::string& text) {
    std::u16string units;
    for (char byte : text) {
        if (byte == '\n') {
            units += u'\r';
        }
        units += static_cast<char16_t>(static_cast<unsigned char>(byte));
    }
    return units;
}

class LogMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_fake_console(&console);
        saved_threshold = log_threshold;
    }
    void TearDown() override {
        log_threshold = saved_threshold;
        remove_fake_console();
    }
    fake_console console;
    int32_t saved_threshold = 0;
};

TEST(StubGlobals, StartValues) {
    // Read before any test changes them (each test restores its change).
    EXPECT_EQ(log_threshold, 7);
    EXPECT_EQ(firmware_root_table, nullptr);
}

struct threshold_case {
    int32_t threshold;
    const char* format;
    bool shown;
};

TEST_F(LogMessageTest, MarkAndThresholdDecideWhetherAMessageIsShown) {
    const threshold_case cases[] = {
        // the start value 7: errors, warnings and information
        {7, MSG_ERROR "ERROR: e\n", true},
        {7, MSG_WARNING "WARNING: w\n", true},
        {7, MSG_INFO "i\n", true},
        {7, MSG_DEBUG "DEBUG: d\n", false},
        // after "quiet" (4): errors only
        {4, MSG_ERROR "ERROR: e\n", true},
        {4, MSG_WARNING "WARNING: w\n", false},
        {4, MSG_INFO "i\n", false},
        // after "debug" (10): everything
        {10, MSG_DEBUG "DEBUG: d\n", true},
        // the levels nobody uses still compare by their digit
        {1, "\001" "0x\n", true},
        {1, "\001" "1x\n", false},
        {0, "\001" "0x\n", false},
        // a negative threshold silences everything
        {-1, MSG_ERROR "ERROR: e\n", false},
        {-1, "\001" "0x\n", false},
        {-1, "plain\n", false},
        {-1, MSG_CONTINUE "more\n", false},
    };
    for (const threshold_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.threshold) + " " + (c.format + 1));
        console.calls.clear();
        log_threshold = c.threshold;
        const int32_t result = log_message(c.format);
        if (c.shown) {
            ASSERT_EQ(console.calls.size(), 2u);
            EXPECT_EQ(console.calls[0], u"EFI stub: ");
            EXPECT_EQ(console.calls[1], as_console_units(c.format + 2));
            EXPECT_EQ(result, static_cast<int32_t>(std::string(c.format + 2).size()));
        } else {
            EXPECT_TRUE(console.calls.empty());
            EXPECT_EQ(result, 0);
        }
    }
}

TEST_F(LogMessageTest, UnmarkedAndContinuedTextHasNoPrefixAtAnyOptionThreshold) {
    for (int32_t threshold : {0, 4, 7, 10}) {
        SCOPED_TRACE(threshold);
        log_threshold = threshold;
        console.calls.clear();
        EXPECT_EQ(log_message("Available graphics modes are 0-%u\n", 3u), 33);
        EXPECT_EQ(log_message(MSG_CONTINUE "%s", "tail"), 4);
        // 0x01 followed by anything but a level or "c" is no mark.
        EXPECT_EQ(log_message("\001" "9x"), 3);
        ASSERT_EQ(console.calls.size(), 3u);
        EXPECT_EQ(console.calls[0], u"Available graphics modes are 0-3\r\n");
        EXPECT_EQ(console.calls[1], u"tail");
        EXPECT_EQ(console.calls[2], u"\x0001" u"9x");
    }
}

TEST_F(LogMessageTest, ResultCountsTheFormattedTextOnly) {
    EXPECT_EQ(log_message(MSG_INFO "Exiting boot services...\n"), 25);
    EXPECT_EQ(all_output(console), u"EFI stub: Exiting boot services...\r\n");

    console.calls.clear();
    EXPECT_EQ(log_message(MSG_ERROR "ERROR: status %lx at %s\n", 0x8000000eu, "step"), 31);
    EXPECT_EQ(all_output(console), u"EFI stub: ERROR: status 8000000e at step\r\n");
}

TEST_F(LogMessageTest, EmptyTextAfterTheMarkWritesOnlyThePrefix) {
    EXPECT_EQ(log_message(MSG_INFO), 0);
    ASSERT_EQ(console.calls.size(), 1u);
    EXPECT_EQ(console.calls[0], u"EFI stub: ");
}

TEST_F(LogMessageTest, TextOf255BytesFitsAnd256IsCutWithANote) {
    const std::string fits(255, 'm');
    EXPECT_EQ(log_message("%s", fits.c_str()), 255);
    EXPECT_EQ(all_output(console), widen(fits));

    console.calls.clear();
    const std::string too_long = fits + "X";
    EXPECT_EQ(log_message(MSG_WARNING "%s", too_long.c_str()), -1);
    EXPECT_EQ(all_output(console), u"EFI stub: " + widen(fits) + u"[Message truncated]\r\n");

    // A cut UTF-16 argument shows only whole characters.
    console.calls.clear();
    const std::u16string accents(200, u'\u00e9');
    EXPECT_EQ(log_message("%ls", accents.c_str()), -1);
    EXPECT_EQ(all_output(console), std::u16string(127, u'\u00e9') + u"[Message truncated]\r\n");
}

TEST_F(LogMessageTest, UnsupportedDirectiveEndsTheText) {
    EXPECT_EQ(log_message(MSG_ERROR "ERROR: %d%% done %f then\n", 50), 16);
    EXPECT_EQ(all_output(console), u"EFI stub: ERROR: 50% done ");
}

}  // namespace
