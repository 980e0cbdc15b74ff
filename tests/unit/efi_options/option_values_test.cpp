// Numbers in option values: the unsigned conversion, integers and integer
// lists, sizes with suffixes.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "option_values.h"

namespace {

// Base 0 takes the base from the text: "0x" before a hex digit means 16, another leading 0 means
// 8, and the rest is decimal. Parsing stops at the first character that is no digit of that base,
// so "08" yields 0 after one character, and "0x" without a hex digit is just the 0. Signs and
// spaces are not skipped.
TEST(parse_unsigned_test, bases_prefixes_and_ends) {
    struct number_case {
        const char* text;
        uint32_t base;
        uint64_t value;
        // Bytes read, the position stored through end.
        size_t consumed;
    };
    // Values wrap modulo 2^64 while all digits are still consumed: 18446744073709551617 is 2^64 +
    // 1 and gives 1. Bases 1 and 17 lie outside the accepted range and read nothing. The byte 0xc1
    // is 'A' with the top bit set and must not count as a hex digit.
    const number_case cases[] = {
        {"0x1f,", 0, 31, 4},
        {"0X1F", 0, 31, 4},
        {"0x", 0, 0, 1},
        {"0xg", 0, 0, 1},
        {"017", 0, 15, 3},
        {"08", 0, 0, 1},
        {"0", 0, 0, 1},
        {"19a", 0, 19, 2},
        {"", 0, 0, 0},
        {"-5", 0, 0, 0},
        {" 5", 0, 0, 0},
        {"+5", 0, 0, 0},
        {"0x10", 10, 0, 1},
        {"0768", 10, 768, 4},
        {"ff", 16, 255, 2},
        {"0xff", 16, 255, 4},
        {"\xc1", 16, 0, 0},
        {"18446744073709551615", 10, UINT64_MAX, 20},
        {"18446744073709551617", 10, 1, 20},
        {"0x10000000000000001", 0, 1, 19},
        {"12", 1, 0, 0},
        {"12", 17, 0, 0},
        {"102", 2, 2, 2},
    };
    for (const number_case& test : cases) {
        SCOPED_TRACE(std::string("text: ") + test.text + ", base " + std::to_string(test.base));
        const char* end = nullptr;
        EXPECT_EQ(parse_unsigned(test.text, &end, test.base), test.value);
        EXPECT_EQ(end, test.text + test.consumed);
        // A null end pointer is allowed and must not change the value.
        EXPECT_EQ(parse_unsigned(test.text, nullptr, test.base), test.value);
    }
}

// The result tells what follows the number. A comma is consumed, so "5,6" moves the cursor by 2 to
// the next item; a hyphen is left in place, so "5-6" moves it by 1 and the caller still sees the
// range sign.
TEST(take_int_item_test, numbers_and_what_follows_them) {
    struct item_case {
        const char* text;
        int32_t result;
        int32_t value;  // written only when result is not 0
        size_t cursor_moved;
    };
    // One leading minus is accepted, and the number is reduced to 32 bits: 4294967295 becomes -1
    // and 4294967296 becomes 0. When no number follows, even a minus already seen is given back
    // and the cursor stays at the start.
    const item_case cases[] = {
        {"5", INT_ITEM_LAST, 5, 1},
        {"5x", INT_ITEM_LAST, 5, 1},
        {"5,6", INT_ITEM_COMMA, 5, 2},
        {"5-6", INT_ITEM_RANGE, 5, 1},
        {"-5", INT_ITEM_LAST, -5, 2},
        {"-0x10,", INT_ITEM_COMMA, -16, 6},
        {"4294967295", INT_ITEM_LAST, -1, 10},
        {"4294967296", INT_ITEM_LAST, 0, 10},
        {"", INT_ITEM_NONE, 0, 0},
        {"x", INT_ITEM_NONE, 0, 0},
        {"-", INT_ITEM_NONE, 0, 0},
        {"--5", INT_ITEM_NONE, 0, 0},
        {",5", INT_ITEM_NONE, 0, 0},
    };
    for (const item_case& test : cases) {
        SCOPED_TRACE(std::string("text: ") + test.text);
        const char* cursor = test.text;
        // A marker that no row expects, so a write on INT_ITEM_NONE would show.
        int32_t value = 12345;
        EXPECT_EQ(take_int_item(&cursor, &value), test.result);
        EXPECT_EQ(value, test.result == INT_ITEM_NONE ? 12345 : test.value);
        EXPECT_EQ(cursor, test.text + test.cursor_moved);

        // The first call may have moved the cursor, so it is rewound before the same text is read
        // without a place for the value.
        cursor = test.text;
        EXPECT_EQ(take_int_item(&cursor, nullptr), test.result);
    }

    // Null text and a null cursor pointer both count as no number.
    const char* null_cursor = nullptr;
    EXPECT_EQ(take_int_item(&null_cursor, nullptr), INT_ITEM_NONE);
    EXPECT_EQ(take_int_item(nullptr, nullptr), INT_ITEM_NONE);
}

// values[0] holds the count, so an array of n words has room for n - 1 integers. A range adds each
// integer from its start to its end, both included.
TEST(take_int_list_test, lists_ranges_and_where_they_stop) {
    struct list_case {
        const char* text;
        uint32_t n;
        // values[0] (the count) and the integers after it.
        std::vector<int32_t> values;
        size_t consumed;
    };
    // A reversed or unfinished range is dropped whole and the end goes back to its first number:
    // "1,4-2" keeps the 1 and stops at offset 2. When the array fills inside a range, the end
    // still lies past that range and its comma, as in "1-4,7" with n = 3. The full 32-bit range
    // has 2^32 integers, so its count is held at INT32_MAX.
    const list_case cases[] = {
        {"1,2,3", 10, {3, 1, 2, 3}, 5},
        {"1-4,7", 10, {5, 1, 2, 3, 4, 7}, 5},
        {"-3--1", 10, {3, -3, -2, -1}, 5},
        {"5-5", 10, {1, 5}, 3},
        {"1,x", 10, {1, 1}, 2},
        {"1 2", 10, {1, 1}, 1},
        {"1,", 10, {1, 1}, 2},
        {"4-2,5", 10, {0}, 0},
        {"1,4-2", 10, {1, 1}, 2},
        {"1-x", 10, {0}, 0},
        {"1-3-5", 10, {3, 1, 2, 3}, 3},
        {"", 10, {0}, 0},
        // A full array ends the list, also inside a range.
        {"1,2,3", 3, {2, 1, 2}, 4},
        {"1-4,7", 3, {2, 1, 2}, 4},
        {"0-2147483647", 4, {3, 0, 1, 2}, 12},
        {"1,2", 1, {0}, 0},
        // n = 0 only counts, ranges included.
        {"1-3,7", 0, {4}, 5},
        {"-2147483648-2147483647,1", 0, {INT32_MAX}, 24},
    };
    for (const list_case& test : cases) {
        SCOPED_TRACE(std::string("text: ") + test.text + ", n " + std::to_string(test.n));
        // Room for the words the call may write and guards behind them.
        const size_t room = test.n == 0 ? 1 : test.n;
        // Even with n = 0 the count needs one word. The filler -99 appears in no expected list, so
        // a changed guard stands out.
        std::vector<int32_t> values(room + 4, -99);

        const char* end = take_int_list(test.text, test.n, values.data());

        EXPECT_EQ(end, test.text + test.consumed);
        // Compares the count and the integers it covers; unused words between them and the guards
        // are not checked.
        EXPECT_EQ(std::vector<int32_t>(values.begin(), values.begin() + test.values.size()),
                  test.values);
        for (size_t i = room; i < values.size(); ++i) {
            EXPECT_EQ(values[i], -99) << "written past the array at " << i;
        }
    }
}

// With a null array the list is still parsed to its end, and null text is returned as null.
TEST(take_int_list_test, without_an_array_only_reads) {
    const char text[] = "1,2,3";
    EXPECT_EQ(take_int_list(text, 4, nullptr), text + 5);
    EXPECT_EQ(take_int_list(nullptr, 4, nullptr), nullptr);
}

// One suffix letter in either case shifts the number left by 10 bits for K up to 60 for E, and is
// consumed; in "12KB" the B remains. The shift can overflow: 17E is 2^64 + 2^60 and leaves 2^60. A
// letter without digits is consumed too, with value 0.
TEST(parse_size_with_suffix_test, suffixes_shift_the_value) {
    struct size_case {
        const char* text;
        uint64_t value;
        size_t consumed;
    };
    const size_case cases[] = {
        {"4K", 4096, 2},
        {"4k,", 4096, 2},
        {"3M", 3ull << 20, 2},
        {"2g", 2ull << 30, 2},
        {"1T", 1ull << 40, 2},
        {"5p", 5ull << 50, 2},
        {"1E", 1ull << 60, 2},
        {"17E", 1ull << 60, 3},
        {"0x10k", 16384, 5},
        {"010M", 8ull << 20, 4},
        {"12", 12, 2},
        {"12x", 12, 2},
        {"12KB", 12288, 3},
        {"K", 0, 1},
        {"", 0, 0},
    };
    for (const size_case& test : cases) {
        SCOPED_TRACE(std::string("text: ") + test.text);
        const char* end = nullptr;
        EXPECT_EQ(parse_size_with_suffix(test.text, &end), test.value);
        EXPECT_EQ(end, test.text + test.consumed);
        EXPECT_EQ(parse_size_with_suffix(test.text, nullptr), test.value);
    }
}

}  // namespace
