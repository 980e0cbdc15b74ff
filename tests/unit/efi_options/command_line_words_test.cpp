// Cutting words out of a writable line, whole list items, white space and
// the character classes behind them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "char_class_table.h"
#include "command_line_words.h"

namespace {

// A line between guard bytes, so that a write outside it shows.
class guarded_line {
public:
    // The layout is guard, text, NUL, guard, and end_ is the index of the first guard byte behind
    // the NUL. For "quiet" the storage has 16 + 5 + 1 + 16 = 38 bytes and end_ is 22. end_ must be
    // taken last, when the storage has its final size.
    explicit guarded_line(const std::string& text) : storage_(GUARD, GUARD_BYTE) {
        storage_.insert(storage_.end(), text.begin(), text.end());
        storage_.push_back(0);
        storage_.insert(storage_.end(), GUARD, GUARD_BYTE);
        end_ = storage_.size() - GUARD;
    }

    // Points into storage_, so it is valid only while this object lives. The text is writable
    // because the parser ends words in place.
    char* text() { return storage_.data() + GUARD; }

    bool guards_intact() const {
        for (size_t i = 0; i < GUARD; ++i) {
            if (storage_[i] != GUARD_BYTE || storage_[end_ + i] != GUARD_BYTE) {
                return false;
            }
        }
        return true;
    }

private:
    static constexpr size_t GUARD = 16;
    static constexpr char GUARD_BYTE = '#';
    std::vector<char> storage_;
    size_t end_;
};

// What one call of take_next_param must yield for a line: the word's name, its value, and the text
// still to be parsed.
struct word_case {
    const char* line;
    const char* param;
    // nullptr when the word has no value.
    const char* value;
    // Starts at the next word, with the white space between already skipped; empty when the word
    // was the last.
    const char* rest;
};

// clang-format off
const word_case WORD_CASES[] = {
    {"quiet",              "quiet",     nullptr, ""},
    {"quiet   next",       "quiet",     nullptr, "next"},
    {"a=b \t c",           "a",         "b",     "c"},
    {"a=",                 "a",         "",      ""},
    {"=quiet",             "=quiet",    nullptr, ""},
    {"a==b",               "a",         "=b",    ""},
    {"=a=b",               "=a",        "b",     ""},
    {"efi=\"debug\"",      "efi",       "debug", ""},
    {"\"quiet\" x",        "quiet",     nullptr, "x"},
    {"p\"q r\"s t",        "p\"q r\"s", nullptr, "t"},
    {"x=\"a b",            "x",         "a b",   ""},
    {"\"a=b c\" d",        "a",         "b c",   "d"},
    {"x=\"\"",             "x",         "",      ""},
    {"x=\"",               "x",         "",      ""},
    {"x=\" y",             "x",         " y",    ""},
    {"\"\"",               "",          nullptr, ""},
    {"\"",                 "",          nullptr, ""},
    {"\" \" z",            " ",         nullptr, "z"},
    // Only the opening quotes go, each with a quote that ends the word.
    {"a\"b=c\" d",         "a\"b",      "c\"",   "d"},
    {"a=\"b\"c d",         "a",         "b\"c",  "d"},
    {"\"a\"b",             "a\"b",      nullptr, ""},
    // 0xa0 is white space for the parser.
    {"a=b\xa0" "c",        "a",         "b",     "c"},
    {"a\xc3\xa0" "b",      "a\xc3",     nullptr, "b"},
};
// clang-format on

TEST(take_next_param_test, cuts_one_word) {
    for (const word_case& test : WORD_CASES) {
        SCOPED_TRACE(std::string("line: ") + test.line);
        // Every case gets its own copy, as the parser writes into the line it is given.
        guarded_line line(test.line);
        char* param = nullptr;
        // Starts as a non-null pointer, so that a parser which leaves value untouched cannot pass
        // for one that reports "no value". It is never read through.
        char* value = reinterpret_cast<char*>(1);

        char* rest = take_next_param(line.text(), &param, &value);

        ASSERT_NE(param, nullptr);
        EXPECT_STREQ(param, test.param);
        // A word without "=" gives null, while "a=" gives an empty string; the two must stay
        // distinct, so the null case is checked apart from the text.
        if (test.value == nullptr) {
            EXPECT_EQ(value, nullptr);
        } else {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, test.value);
        }
        EXPECT_STREQ(rest, test.rest);
        EXPECT_TRUE(line.guards_intact());
    }
}

TEST(take_next_param_test, walks_a_whole_line) {
    guarded_line line("efi=novamap,debug \"x=a b\"\tquiet");
    std::vector<std::string> words;
    // Each call returns the start of the next word, so the loop ends once the cursor stands on the
    // NUL. The check must precede the call: at the end of the line take_next_param returns the
    // same position again, and a loop without the check would not finish.
    for (char* cursor = skip_whitespace(line.text()); *cursor != 0;) {
        char* param = nullptr;
        char* value = nullptr;
        cursor = take_next_param(cursor, &param, &value);
        // A null value cannot be appended to a std::string, hence the replacement text.
        words.push_back(std::string(param) + "|" + (value ? value : "(none)"));
    }
    EXPECT_EQ(words, (std::vector<std::string>{"efi|novamap,debug", "x|a b", "quiet|(none)"}));
    EXPECT_TRUE(line.guards_intact());
}

TEST(take_next_param_test, at_the_end_of_the_line_writes_nothing) {
    guarded_line line("");
    char* param = nullptr;
    char* value = reinterpret_cast<char*>(1);
    // The result and param both point at the line's own NUL, so a caller gets an empty word and
    // not a null pointer, and value is still reset to null.
    EXPECT_EQ(take_next_param(line.text(), &param, &value), line.text());
    EXPECT_EQ(param, line.text());
    EXPECT_EQ(value, nullptr);
    EXPECT_TRUE(line.guards_intact());
}

TEST(list_contains_word_test, finds_whole_items_only) {
    struct list_case {
        const char* list;
        const char* word;
        int32_t expected;
    };
    // Only a comma or an end of the list bounds an item. A plain substring search would find
    // "disable_early_pci_dma" inside "no_disable_early_pci_dma", and one that gave up after its
    // first partial hit would miss the second item of "xdebug,debug". A space separates nothing
    // here, so "a debug" is a single item.
    const list_case cases[] = {
        {"nochunk,novamap", "novamap", 1},
        {"novamap", "novamap", 1},
        {"no_disable_early_pci_dma", "disable_early_pci_dma", 0},
        {"disable_early_pci_dma", "no_disable_early_pci_dma", 0},
        {"debugx", "debug", 0},
        {"xdebug,debug", "debug", 1},
        {"deb", "debug", 0},
        {"Debug", "debug", 0},
        {"", "debug", 0},
        {",debug", "debug", 1},
        {"debug,", "debug", 1},
        {"a,,debug", "debug", 1},
        {"a debug", "debug", 0},
    };
    for (const list_case& test : cases) {
        EXPECT_EQ(list_contains_word(test.list, test.word), test.expected)
            << "list \"" << test.list << "\", word \"" << test.word << "\"";
    }
}

TEST(skip_whitespace_test, stops_at_the_first_other_byte_or_the_end) {
    // The letter x ends the escape \xa0 because it is no hexadecimal digit; a letter from a to f
    // in its place would become part of the escape.
    char spaces[] = " \t\n\v\f\r\xa0x y";
    EXPECT_STREQ(skip_whitespace(spaces), "x y");
    char only_spaces[] = " \t ";
    EXPECT_EQ(skip_whitespace(only_spaces), only_spaces + 3);
    // Neither 0x85 nor 0x1f, the byte just below the space, is skipped, so the pointer comes back
    // unchanged.
    char no_space[] = "\x85\x1fx";
    EXPECT_EQ(skip_whitespace(no_space), no_space);
}

TEST(char_class_table_test, holds_the_classes_of_each_byte_range) {
    struct class_range {
        int first;
        int last;
        uint8_t classes;
    };
    const class_range ranges[] = {
        {0x00, 0x08, 0x08}, {0x09, 0x0d, 0x28}, {0x0e, 0x1f, 0x08}, {0x20, 0x20, 0xa0},
        {0x21, 0x2f, 0x10}, {0x30, 0x39, 0x04}, {0x3a, 0x40, 0x10}, {0x41, 0x46, 0x41},
        {0x47, 0x5a, 0x01}, {0x5b, 0x60, 0x10}, {0x61, 0x66, 0x42}, {0x67, 0x7a, 0x02},
        {0x7b, 0x7e, 0x10}, {0x7f, 0x7f, 0x08}, {0x80, 0x9f, 0x00}, {0xa0, 0xa0, 0xa0},
        {0xa1, 0xbf, 0x10}, {0xc0, 0xd6, 0x01}, {0xd7, 0xd7, 0x10}, {0xd8, 0xde, 0x01},
        {0xdf, 0xf6, 0x02}, {0xf7, 0xf7, 0x10}, {0xf8, 0xff, 0x02},
    };
    // The lowest byte not yet covered. A range must start exactly there, so a gap or an overlap
    // stops the test: 0x00 to 0x08 leaves 9, where the second range starts.
    int next = 0;
    for (const class_range& range : ranges) {
        ASSERT_EQ(range.first, next) << "the ranges must cover every byte in order";
        // The counter is an int because an eight-bit one would wrap from 0xff to 0 and never pass
        // the last range's end.
        for (int byte = range.first; byte <= range.last; ++byte) {
            EXPECT_EQ(char_class_table[byte], range.classes) << "byte 0x" << std::hex << byte;
        }
        next = range.last + 1;
    }
    // Proves that the ranges reach 0xff; a list that stopped early would pass all the checks
    // above.
    EXPECT_EQ(next, 256);
}

}  // namespace
