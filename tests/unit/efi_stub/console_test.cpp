// Tests of the console writer: UTF-8 decoding, the carriage return before
// each line feed, and the cutting into pieces of at most 127 units.
#include <gtest/gtest.h>

#include <string>

#include "console.h"
#include "fake_console.h"

namespace {

// Each test starts with a freshly installed fake. The check of the protocol pointer sits in
// TearDown so that it covers every test of the fixture without being repeated.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { install_fake_console(&console); }
    void TearDown() override {
        EXPECT_FALSE(console.wrong_this) << "OutputString must get ConOut as its first argument";
        remove_fake_console();
    }
    fake_console console;
};

TEST_F(ConsoleTest, Utf16GoesToOutputStringWithItsStatus) {
    console.status_to_return = EFI_DEVICE_ERROR;
    // The last two units before the 0 are the surrogate pair of U+1F600. They must arrive
    // unchanged, since this entry point takes UTF-16 and has nothing to decode.
    const CHAR16 text[] = {'h', 0xe9, 0xd83d, 0xde00, 0};
    EXPECT_EQ(console_write_utf16(text), EFI_DEVICE_ERROR);
    ASSERT_EQ(console.calls.size(), 1u);
    EXPECT_EQ(console.calls[0], u"h\u00e9\U0001F600");
}

struct decoding_case {
    const char* name;
    std::string text;
    std::u16string units;
};

TEST_F(ConsoleTest, DecodesUtf8AndShowsInvalidBytesAsTheirOwnValue) {
    // Each byte of a rejected sequence is expected as a unit of its own, and decoding resumes at
    // the very next byte: c3 c3 a9 gives c3, then e9 from the valid pair. Some literals are split,
    // as in "\x82" "A", because a hex escape would otherwise swallow the following letter as
    // another digit.
    const decoding_case cases[] = {
        {"ASCII", "abc", u"abc"},
        {"two bytes", "\xc3\xa9", u"\u00e9"},
        {"three bytes", "\xe2\x82\xac", u"\u20ac"},
        {"four bytes", "\xf0\x9f\x98\x80", {0xd83d, 0xde00}},
        {"largest value", "\xf4\x8f\xbf\xbf", {0xdbff, 0xdfff}},
        {"smallest of each length", "\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", {0x80, 0x800, 0xd800, 0xdc00}},
        {"overlong two bytes", "\xc0\x80", {0xc0, 0x80}},
        {"overlong three bytes", "\xe0\x9f\xbf", {0xe0, 0x9f, 0xbf}},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", {0xf0, 0x8f, 0xbf, 0xbf}},
        {"encoded surrogate", "\xed\xa0\x80", {0xed, 0xa0, 0x80}},
        {"above U+10FFFF", "\xf4\x90\x80\x80", {0xf4, 0x90, 0x80, 0x80}},
        {"missing continuation", "\xe2\x82" "A", {0xe2, 0x82, 'A'}},
        {"lone continuation", "\x80" "a", {0x80, 'a'}},
        {"five-byte lead", "\xf8\x88\x80\x80\x80", {0xf8, 0x88, 0x80, 0x80, 0x80}},
        {"lone 0xff", "\xff", {0xff}},
        {"lead just before the end", "a\xc3", {'a', 0xc3}},
        {"four-byte lead cut by the end", "\xf0\x9f\x98", {0xf0, 0x9f, 0x98}},
        {"valid after invalid", "\xc3\xc3\xa9", {0xc3, 0xe9}},
        {"mark byte", "\x01" "9x", {0x01, '9', 'x'}},
    };
    for (const decoding_case& c : cases) {
        SCOPED_TRACE(c.name);
        console.calls.clear();
        console_write_utf8(c.text.c_str());
        // The texts are far shorter than a piece, so each must arrive in a single call.
        ASSERT_EQ(console.calls.size(), 1u);
        EXPECT_EQ(console.calls[0], c.units);
    }
}

TEST_F(ConsoleTest, PutsCarriageReturnBeforeEachLineFeed) {
    console_write_utf8("a\nb");
    ASSERT_EQ(console.calls.size(), 1u);
    EXPECT_EQ(console.calls[0], u"a\r\nb");

    // Without this the next text would be recorded as a second entry behind the first.
    console.calls.clear();
    console_write_utf8("\n\n");
    ASSERT_EQ(console.calls.size(), 1u);
    EXPECT_EQ(console.calls[0], u"\r\n\r\n");
}

TEST_F(ConsoleTest, EmptyTextMakesNoCall) {
    console_write_utf8("");
    EXPECT_TRUE(console.calls.empty());
}

struct piece_case {
    const char* name;
    std::string text;
    std::vector<size_t> piece_units;
};

TEST_F(ConsoleTest, WritesPiecesOfAtMost127Units) {
    const std::string a125(125, 'a');
    // The sizes follow from keeping room for two units before each character. At 125 units a line
    // feed or a pair still fits and gives 127. At 126 only one unit is left, so the piece ends
    // even if the next character needs just one: 127 letters become 126 and 1.
    const piece_case cases[] = {
        {"125 units", a125, {125}},
        {"126 units", std::string(126, 'a'), {126}},
        {"127 units", std::string(127, 'a'), {126, 1}},
        {"300 units", std::string(300, 'a'), {126, 126, 48}},
        {"line feed after 125", a125 + "\nmore", {127, 4}},
        {"pair after 125", a125 + "\xf0\x9f\x98\x80" "b", {127, 1}},
        {"two-byte character after 125", a125 + "\xc3\xa9" "b", {126, 1}},
    };
    for (const piece_case& c : cases) {
        SCOPED_TRACE(c.name);
        console.calls.clear();
        console_write_utf8(c.text.c_str());
        std::vector<size_t> sizes;
        for (const std::u16string& call : console.calls) {
            sizes.push_back(call.size());
        }
        EXPECT_EQ(sizes, c.piece_units);
    }
    // Nothing is lost or reordered across the piece boundaries.
    console.calls.clear();
    // Five units a round after one: the piece boundaries fall at every
    // position of the round in turn.
    std::string long_text = "y";
    // Each round adds one unit for the accented letter, two for the line end and two for the pair,
    // so the whole is 1 + 200 * 5 = 1001 units.
    std::u16string expected = u"y";
    for (int i = 0; i < 200; ++i) {
        long_text += "\xc3\xa9\n\xf0\x9f\x98\x80";
        expected += u"\u00e9\r\n\U0001F600";
    }
    console_write_utf8(long_text.c_str());
    EXPECT_EQ(all_output(console), expected);
    for (const std::u16string& call : console.calls) {
        ASSERT_FALSE(call.empty());
        EXPECT_LE(call.size(), 127u);
        // A unit from 0xd800 to 0xdbff is the first half of a pair, so at the end of a piece its
        // second half would have gone into the next call.
        EXPECT_FALSE(call.back() >= 0xd800 && call.back() <= 0xdbff) << "pair split between pieces";
        EXPECT_FALSE(call.back() == u'\r') << "line end split between pieces";
    }
}

// This stands outside the fixture because its first half needs a null system table. The UTF-8
// writer returns no status, so there the check is only that the call comes back.
TEST(ConsoleWithoutFirmwareConsole, TextIsDroppedWithoutFault) {
    remove_fake_console();
    const CHAR16 text[] = {'x', 0};
    EXPECT_EQ(console_write_utf16(text), EFI_UNSUPPORTED) << "no system table yet";
    console_write_utf8("x\n");

    fake_console console;
    install_fake_console(&console);
    // This must follow the install, which sets ConOut itself.
    console.system_table.ConOut = nullptr;
    EXPECT_EQ(console_write_utf16(text), EFI_UNSUPPORTED) << "no ConOut";
    console_write_utf8("x\n");
    EXPECT_TRUE(console.calls.empty());
    remove_fake_console();
}

}  // namespace
