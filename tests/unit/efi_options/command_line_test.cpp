// From UTF-16 load options to the UTF-8 command line: the count with its
// ends and its cut, the pool buffer of exactly the counted size, and the
// conversion.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot_options.h"
#include "command_line.h"
#include "firmware_fixture.h"

namespace {

// One call of load_options_to_command_line: the UTF-16 input, the size the firmware claims for it,
// and what must come back.
struct conversion_case {
    const char* name;
    std::u16string options;
    // LoadOptionsSize in bytes; -1 for the whole of options.
    int32_t size_in_bytes;
    // The expected UTF-8 text without its NUL. It can be shorter than length - 1 only if the
    // conversion drops something that was counted, which no case in the table does.
    std::string command_line;
    // Size of the pool buffer and of the length word: the count plus one.
    int32_t length;
    // The cut reported by the too-long message, or -1 for no message.
    int32_t reported_cut;
};

std::u16string units(size_t count, char16_t unit) {
    return std::u16string(count, unit);
}

std::string bytes(size_t count, char byte) {
    return std::string(count, byte);
}

std::vector<conversion_case> conversion_cases() {
    return {
        {"plain ASCII", u"quiet nokaslr", -1, "quiet nokaslr", 14, -1},
        {"empty options", u"", -1, "", 1, -1},
        {"size of one byte", u"q", 1, "", 1, -1},
        {"odd size loses its last byte", u"ab", 3, "a", 2, -1},
        {"size covers fewer units than the text", u"abcdef", 6, "abc", 4, -1},
        {"line feed ends the text", u"abc\ndef quiet", -1, "abc", 4, -1},
        {"0 unit ends the text", std::u16string(u"ab\0quiet", 8), -1, "ab", 3, -1},
        {"a trailing 0 unit is not text", std::u16string(u"quiet\0", 6), -1, "quiet", 6, -1},
        {"two- and three-byte characters", u"\u00e9\u20ac", -1, "\xc3\xa9\xe2\x82\xac", 6, -1},
        {"surrogate pair is one 4-byte character", u"a\xd83d\xde00z", -1, "a\xf0\x9f\x98\x80z", 7,
         -1},
        {"lone low surrogate amid the text", u"a\xdc00z", -1, "a\xef\xbf\xbdz", 6, -1},
        {"high surrogate before an ordinary character", u"\xd800" u"A", -1, "\xef\xbf\xbd" "A", 5,
         -1},
        {"high surrogate as the last unit is dropped", u"ab\xd800", -1, "ab", 3, -1},
        {"high surrogate cut off by an odd size", u"a\xd83d\xde00", 5, "a", 2, -1},

        // The 1024-byte limit.
        {"1023 bytes stay whole", units(1023, u'a'), -1, bytes(1023, 'a'), 1024, -1},
        {"1023 bytes then a line feed", units(1023, u'a') + u"\n" + units(50, u'b'), -1,
         bytes(1023, 'a'), 1024, -1},
        {"1024 bytes without white space become empty", units(1024, u'a'), -1, "", 1, 0},
        {"cut at the last unquoted space", units(900, u'a') + u" " + units(300, u'b'), -1,
         bytes(900, 'a'), 901, 900},
        {"cut at the last of several spaces",
         u"x " + units(600, u'a') + u" " + units(600, u'b'), -1, "x " + bytes(600, 'a'), 603,
         602},
        {"a tab is a cut too", units(900, u'a') + u"\t" + units(300, u'b'), -1, bytes(900, 'a'),
         901, 900},
        {"space as the 1024th byte", units(1023, u'a') + u" b", -1, bytes(1023, 'a'), 1024, 1023},
        {"space inside double quotes is no cut",
         u"x \"" + units(500, u'a') + u" " + units(600, u'b') + u"\"", -1, "x", 2, 1},
        {"no-break space is no cut",
         u"x " + units(500, u'a') + u"\u00a0" + units(600, u'b'), -1, "x", 2, 1},
        {"three-byte character reaching byte 1024",
         units(1000, u'a') + u" " + units(20, u'a') + u"\u20ac", -1, bytes(1000, 'a'), 1001,
         1000},
        {"three-byte character ending at byte 1023",
         units(1000, u'a') + u" " + units(19, u'a') + u"\u20ac", -1,
         bytes(1000, 'a') + " " + bytes(19, 'a') + "\xe2\x82\xac", 1024, -1},
        {"surrogate pair reaching byte 1024",
         units(1000, u'a') + u" " + units(19, u'a') + u"\xd83d\xde00", -1, bytes(1000, 'a'), 1001,
         1000},
    };
}

class load_options_test : public firmware_fixture {
protected:
    // The options lie in a vector of exactly their size, so that a read
    // past them shows under the sanitizers.
    EFI_LOADED_IMAGE_PROTOCOL image_with(std::vector<char16_t>* options, int32_t size_in_bytes) {
        // The image only borrows the vector's memory, so the vector must outlive every use of the
        // image and must not be resized meanwhile.
        EFI_LOADED_IMAGE_PROTOCOL image{};
        image.LoadOptions = options->data();
        // LoadOptionsSize counts bytes, not units: the 13 units of "quiet nokaslr" give 26. An
        // explicit size may end inside a unit, as 3 does for u"ab", where only the first unit is
        // complete.
        image.LoadOptionsSize = size_in_bytes < 0
                                    ? static_cast<UINT32>(options->size() * sizeof(char16_t))
                                    : static_cast<UINT32>(size_in_bytes);
        return image;
    }
};

TEST_F(load_options_test, converts_counts_and_cuts) {
    for (conversion_case& test : conversion_cases()) {
        SCOPED_TRACE(test.name);
        // All cases run in one test body, so console and pool are installed anew for each;
        // otherwise output and allocations of earlier cases would add up and the checks for
        // exactly one allocation would fail. The pool puts its boot services into this console's
        // system table.
        install_fake_console(&console);
        install_fake_boot_pool(&pool, &console.system_table);
        std::vector<char16_t> options(test.options.begin(), test.options.end());
        EFI_LOADED_IMAGE_PROTOCOL image = image_with(&options, test.size_in_bytes);

        // No case expects -7, so a length that was never written shows.
        int32_t length = -7;
        char* command_line = load_options_to_command_line(&image, &length);

        ASSERT_NE(command_line, nullptr);
        // The std::string is built up to the first NUL, so this also proves that the text ends
        // where it should inside the buffer.
        EXPECT_EQ(std::string(command_line), test.command_line);
        EXPECT_EQ(length, test.length);
        ASSERT_EQ(pool.allocations.size(), 1u);
        EXPECT_EQ(pool.allocations[0].buffer, command_line);
        EXPECT_EQ(pool.allocations[0].type, EfiLoaderData);
        // The buffer is exactly as large as the reported length. A larger one would hide an
        // overrun from the guard bytes, which start right behind the requested size.
        EXPECT_EQ(pool.allocations[0].size, static_cast<UINTN>(test.length));
        EXPECT_FALSE(pool.allocations[0].freed) << "the caller owns the command line";
        EXPECT_TRUE(pool_guards_intact(pool));

        const std::u16string output = all_output(console);
        if (test.reported_cut < 0) {
            EXPECT_TRUE(output.empty());
        } else {
            // The message counts text bytes without the NUL, so length 901 goes with "truncated to
            // 900 bytes".
            EXPECT_EQ(output, widen("EFI stub: ERROR: Command line is too long: truncated to " +
                                    std::to_string(test.reported_cut) + " bytes\r\n"));
        }
        // Frees the command line, which this test owns, and checks the guards once more. It has to
        // happen within the loop: the next install empties the allocation list and the buffer
        // could no longer be found through it.
        EXPECT_TRUE(release_fake_boot_pool(&pool));
    }
}

TEST_F(load_options_test, no_options_give_the_empty_line) {
    EFI_LOADED_IMAGE_PROTOCOL image{};
    image.LoadOptions = nullptr;
    // The size claims 20 units behind a null pointer, so code that looked at the size alone would
    // read through null.
    image.LoadOptionsSize = 40;

    int32_t length = -7;
    char* command_line = load_options_to_command_line(&image, &length);

    ASSERT_NE(command_line, nullptr);
    EXPECT_STREQ(command_line, "");
    EXPECT_EQ(length, 1);
    ASSERT_EQ(pool.allocations.size(), 1u);
    EXPECT_EQ(pool.allocations[0].size, 1u);
    // Converting a line applies none of its options; that is left to apply_boot_options.
    EXPECT_EQ(read_option_state(), image_load_state());
}

TEST_F(load_options_test, failed_allocation_gives_null_and_leaves_the_length) {
    std::vector<char16_t> options(2000, u'a');
    EFI_LOADED_IMAGE_PROTOCOL image = image_with(&options, -1);
    // Calls are counted from 1, so the very first allocation fails. The 2000 letters contain no
    // white space, which is why the message below reports a cut to 0 bytes.
    pool.failing_call = 1;

    int32_t length = -7;
    EXPECT_EQ(load_options_to_command_line(&image, &length), nullptr);
    EXPECT_EQ(length, -7);
    EXPECT_TRUE(pool.allocations.empty());
    // The too-long message comes from the count, before the allocation;
    // the failure itself is the caller's to report.
    EXPECT_EQ(all_output(console),
              widen("EFI stub: ERROR: Command line is too long: truncated to 0 bytes\r\n"));
}

// The formatter takes a high surrogate only when 4 bytes of its limit
// remain, while the count gives an unpaired one 3 bytes. An unpaired high
// surrogate that ends the counted text is therefore left out: the text is
// shorter than the buffer, which keeps the counted size and its NUL.
TEST_F(load_options_test, unpaired_high_surrogate_at_the_end_of_the_text) {
    // The line feed behind the surrogate makes the difference to the table's case where it is the
    // last unit: there it is not counted and the length is 3, while here it is counted with 3
    // bytes, giving 2 + 3 + 1 = 6.
    const std::u16string text = u"ab\xd800\nquiet";
    std::vector<char16_t> options(text.begin(), text.end());
    EFI_LOADED_IMAGE_PROTOCOL image = image_with(&options, -1);

    int32_t length = 0;
    char* command_line = load_options_to_command_line(&image, &length);

    ASSERT_NE(command_line, nullptr);
    EXPECT_EQ(length, 6);
    EXPECT_STREQ(command_line, "ab");
}

TEST_F(load_options_test, options_after_a_line_feed_do_not_apply) {
    const std::u16string text = u"noinitrd efi=novamap\nquiet nokaslr";
    std::vector<char16_t> options(text.begin(), text.end());
    EFI_LOADED_IMAGE_PROTOCOL image = image_with(&options, -1);
    // efi_option_flag starts at 1 because an "efi=" value clears it; starting from 0, the clearing
    // would not show.
    write_option_state(option_state{7, 0, 0, 0, 0, 0, 1, 0});

    int32_t length = 0;
    char* command_line = load_options_to_command_line(&image, &length);
    ASSERT_NE(command_line, nullptr);
    EXPECT_EQ(apply_boot_options(command_line), EFI_SUCCESS);

    // "noinitrd" sets skip_initrd, and "efi=novamap" sets keep_physical_map and clears
    // efi_option_flag. Had the text behind the line feed applied too, log_threshold would be 4 and
    // no_randomize 1.
    EXPECT_EQ(read_option_state(), (option_state{7, 0, 1, 0, 1, 0, 0, 0}));
    EXPECT_STREQ(command_line, "noinitrd efi=novamap");
    // The first allocation is the command line, still owned by the test; the second is the
    // parser's working copy, already freed. Both take 21 bytes: 20 of text and the NUL.
    ASSERT_EQ(pool.allocations.size(), 2u);
    EXPECT_FALSE(pool.allocations[0].freed);
    EXPECT_TRUE(pool.allocations[1].freed);
    EXPECT_EQ(pool.allocations[1].size, pool.allocations[0].size);
    EXPECT_TRUE(all_output(console).empty());
}

TEST(load_options_hook_test, leaves_the_options_as_they_are) {
    char16_t text[] = u"dtb=a.dtb";
    void* options = text;
    // The size includes the closing 0 unit, so 10 units are passed. Both arguments go in by
    // address, which would let the hook replace them; the checks compare the pointer and the size,
    // not the text.
    UINT32 size = sizeof text;
    load_options_hook(&options, &size);
    EXPECT_EQ(options, text);
    EXPECT_EQ(size, sizeof text);
}

}  // namespace
