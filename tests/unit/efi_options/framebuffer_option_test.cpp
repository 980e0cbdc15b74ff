// The items of "video=efifb:" values and what each leaves in
// framebuffer_request.
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "framebuffer_option.h"

namespace {

// A copy of framebuffer_request's fields for comparing and printing. All five members are four
// bytes wide, so the struct has no padding, which the bytewise comparison below relies on; a
// narrower member could break that.
struct request_fields {
    uint32_t request_kind;
    uint32_t mode_number;  // also the width
    uint32_t pixel_height;
    int32_t pixel_format;
    uint32_t bit_depth;
};

// Compares raw bytes, so one EXPECT_EQ covers the whole record, including fields that an item
// should have left alone.
bool operator==(const request_fields& left, const request_fields& right) {
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// GoogleTest prints a failed comparison through this operator. It has to stay in the namespace of
// request_fields, where argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& out, const request_fields& fields) {
    return out << "{kind " << fields.request_kind << ", mode/width " << fields.mode_number
               << ", height " << fields.pixel_height << ", format " << fields.pixel_format
               << ", depth " << fields.bit_depth << "}";
}

request_fields current_request() {
    return request_fields{framebuffer_request.request_kind, framebuffer_request.mode_number,
                          framebuffer_request.pixel_height, framebuffer_request.pixel_format,
                          framebuffer_request.bit_depth};
}

// Every case starts from this record, so that fields an item must not
// write show when they change.
constexpr request_fields EARLIER = {REQUEST_KEEP_MODE, 77, 88, 5, 9};

// Overwrites all five fields of the global request, which outlives a test case, so nothing from an
// earlier case leaks into the next. The depth is cut to eight bits; the starting value 9 fits.
void set_request(const request_fields& fields) {
    framebuffer_request.request_kind = fields.request_kind;
    framebuffer_request.mode_number = fields.mode_number;
    framebuffer_request.pixel_height = fields.pixel_height;
    framebuffer_request.pixel_format = fields.pixel_format;
    framebuffer_request.bit_depth = static_cast<uint8_t>(fields.bit_depth);
}

// expected is the whole record after parsing, not just the changed part: "mode=0x10" sets the kind
// and 16, while 88, 5 and 9 are carried over from EARLIER.
struct option_case {
    const char* text;
    request_fields expected;
};

constexpr uint32_t BY_NUMBER = REQUEST_BY_NUMBER;
constexpr uint32_t BY_RESOLUTION = REQUEST_BY_RESOLUTION;

// clang-format off
const option_case OPTION_CASES[] = {
    {"",                 EARLIER},
    {",,,",              EARLIER},

    {"mode=0x10",        {BY_NUMBER, 16, 88, 5, 9}},
    {"mode=010",         {BY_NUMBER, 8, 88, 5, 9}},
    {"mode=",            {BY_NUMBER, 0, 88, 5, 9}},
    {"mode=,",           {BY_NUMBER, 0, 88, 5, 9}},
    {"mode=4294967299",  {BY_NUMBER, 3, 88, 5, 9}},
    {"mode=08",          EARLIER},
    {"mode=5x",          EARLIER},
    {"mode=0x",          EARLIER},
    {"mode",             EARLIER},
    {"Mode=1",           EARLIER},

    {"1024x768",         {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_ANY, 0}},
    {"1024x768-rgb",     {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_RGB, 0}},
    {"1024x768-bgr",     {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_BGR, 0}},
    {"1024x768-24",      {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_ANY, 24}},
    {"0x768",            {BY_RESOLUTION, 0, 768, PIXEL_FORMAT_ANY, 0}},
    {"1024x768-256",     {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_ANY, 0}},
    {"1024x768-288",     {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_ANY, 32}},
    {"4294967297x2",     {BY_RESOLUTION, 1, 2, PIXEL_FORMAT_ANY, 0}},
    {"1024X768",         EARLIER},
    {"1024x768-",        EARLIER},
    {"1024x768-RGB",     EARLIER},
    {"1024x768-rgb24",   EARLIER},
    {"1024x768-32bpp",   EARLIER},
    {"1024x",            EARLIER},
    {"1024",             EARLIER},
    {"1024xa",           EARLIER},
    {"1024x768x",        EARLIER},
    {"1024x768-rg",      EARLIER},

    {"auto",             {REQUEST_LARGEST, 77, 88, 5, 9}},
    {"auto,",            {REQUEST_LARGEST, 77, 88, 5, 9}},
    {"list",             {REQUEST_LIST_MODES, 77, 88, 5, 9}},
    {"autox",            EARLIER},
    {"lists",            EARLIER},
    {"au",               EARLIER},

    // Several items: the last accepted one decides the kind, and fields it
    // does not write keep what earlier ones left.
    {"list,mode=3",      {BY_NUMBER, 3, 88, 5, 9}},
    {"mode=3,auto",      {REQUEST_LARGEST, 3, 88, 5, 9}},
    {"1024x768,junk",    {BY_RESOLUTION, 1024, 768, PIXEL_FORMAT_ANY, 0}},
    {"junk,auto",        {REQUEST_LARGEST, 77, 88, 5, 9}},
    {"mode=5x,list",     {REQUEST_LIST_MODES, 77, 88, 5, 9}},
    {"1024x768-rgb,mode=2", {BY_NUMBER, 2, 768, PIXEL_FORMAT_RGB, 0}},
    {"auto,1024x",       {REQUEST_LARGEST, 77, 88, 5, 9}},
};
// clang-format on

TEST(parse_framebuffer_option_test, items_and_the_fields_they_write) {
    // Oversized numbers in the table wrap instead of being refused: 4294967299 is 2^32 + 3 and
    // gives mode 3, and depth 288 is 256 + 32 and gives 32. A width is read as decimal, so "0x768"
    // means width 0 and height 768, not a hexadecimal number.
    for (const option_case& test : OPTION_CASES) {
        SCOPED_TRACE(std::string("text: ") + test.text);
        // Without this reset a rejected item would be compared with what the previous row left,
        // and rows expecting EARLIER would fail.
        set_request(EARLIER);
        parse_framebuffer_option(test.text);
        EXPECT_EQ(current_request(), test.expected);
    }
}

// Parsing does not clear the request first: a later call overrides the kind set by an earlier one,
// and a call with no known item leaves it as it was.
TEST(parse_framebuffer_option_test, calls_accumulate) {
    set_request(request_fields{REQUEST_KEEP_MODE, 0, 0, 0, 0});
    parse_framebuffer_option("list");
    parse_framebuffer_option("auto");
    EXPECT_EQ(framebuffer_request.request_kind, REQUEST_LARGEST);
    // Both items are unknown, so the kind chosen by "auto" must survive.
    parse_framebuffer_option("nothing,known");
    EXPECT_EQ(framebuffer_request.request_kind, REQUEST_LARGEST);
}

// The second argument is the prefix. Text that ends inside the prefix does not match, text equal
// to it does, case counts, and an empty prefix matches whatever the text is.
TEST(prefix_matches_test, compares_the_prefix_bytes) {
    EXPECT_EQ(prefix_matches("mode=3", "mode="), 1);
    EXPECT_EQ(prefix_matches("mode=", "mode="), 1);
    EXPECT_EQ(prefix_matches("mod", "mode="), 0);
    EXPECT_EQ(prefix_matches("MODE=3", "mode="), 0);
    EXPECT_EQ(prefix_matches("anything", ""), 1);
}

}  // namespace
