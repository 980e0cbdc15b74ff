// The mode that the setup leaves the chosen device in for each kind of
// request, the messages when a request cannot be met, and the record that
// describes the outcome.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "graphics_run.h"

namespace {

using GraphicsModeRequest = FirmwareTest;

// The empty braces zero the fields not set here, so a request carries nothing but its kind and
// number.
framebuffer_mode_request by_number(uint32_t number) {
    framebuffer_mode_request request{};
    request.request_kind = REQUEST_BY_NUMBER;
    request.mode_number = number;
    return request;
}

// With the defaults, format and depth place no demand: a plain 800x600 request accepts an rgb or a
// bgr mode, whichever has the lower number.
framebuffer_mode_request by_resolution(uint32_t width, uint32_t height,
                                       int32_t format = PIXEL_FORMAT_ANY, uint8_t depth = 0) {
    framebuffer_mode_request request{};
    request.request_kind = REQUEST_BY_RESOLUTION;
    request.pixel_width = width;
    request.pixel_height = height;
    request.pixel_format = format;
    request.bit_depth = depth;
    return request;
}

// The leftovers are chosen to do harm if they were read. In the keep and unknown-kind rows mode 1
// exists and is usable, so a setup that heeded mode_number would leave mode 0 and fail the row.
framebuffer_mode_request of_kind(uint32_t kind) {
    framebuffer_mode_request request{};
    request.request_kind = kind;
    // Fields that the kind does not use hold leftovers that must not count.
    request.mode_number = 1;
    request.pixel_height = 600;
    return request;
}

// One row of a table: the device to build, the request to make, and the expected outcome. The
// fields current, failing_queries and final_mode are all indexes into modes.
struct request_case {
    const char* name;
    std::vector<fake_mode> modes;
    uint32_t current;
    framebuffer_mode_request request;
    std::vector<uint32_t> failing_queries;
    uint32_t final_mode;  // the mode the device is left in
    std::string message;  // what the console shows
};

// These are compared with the whole console text, so a row that expects one of them also proves
// that nothing else was printed.
const char* const INVALID = "EFI stub: ERROR: Requested mode is invalid\n";
const char* const NO_INFO = "EFI stub: ERROR: Couldn't get mode information\n";
const char* const BAD_FORMAT = "EFI stub: ERROR: Invalid PixelFormat\n";
const char* const NOT_FOUND = "EFI stub: ERROR: Couldn't find requested mode\n";

// Plays one row against a fake that has no device yet. Whatever the request, even an invalid one,
// the setup must succeed and fill the record, because the device still has a usable current mode
// to describe.
void run_case(fake_firmware& firmware, const request_case& c) {
    auto device = make_graphics_device(c.modes, c.current);
    for (uint32_t number : c.failing_queries)
        device->failing_queries.insert(number);
    install_graphics_device(firmware, device.get());
    // This is a global that the fixture does not reset, so a test must assign it before running
    // the setup or it would inherit the request of an earlier one.
    framebuffer_request = c.request;

    const graphics_run run = run_graphics_setup(firmware);
    EXPECT_EQ(run.status, EFI_SUCCESS);
    // Where several modes share a size, the width and height checks below cannot tell them apart;
    // this number can.
    EXPECT_EQ(device->mode.Mode, c.final_mode);
    // SetMode only when the mode changes, and then once.
    if (c.final_mode == c.current)
        EXPECT_TRUE(device->set_calls.empty());
    else
        EXPECT_EQ(device->set_calls, std::vector<uint32_t>{c.final_mode});
    // The record describes the mode the device is left in.
    EXPECT_EQ(run.record->pixels_wide, c.modes[c.final_mode].width);
    EXPECT_EQ(run.record->pixels_high, c.modes[c.final_mode].height);
    EXPECT_EQ(firmware.console_text(), c.message);
    expect_only_record_left(firmware, run.record);
}

// Runs a table of rows, each on its own fake firmware, so that console text, calls and live
// allocations of one row cannot reach the checks of the next.
class RequestTable : public FirmwareTest {
protected:
    void run_all(const std::vector<request_case>& cases) {
        for (const request_case& c : cases) {
            SCOPED_TRACE(c.name);
            // SetUp alone would save the threshold again without restoring it first, so the pair
            // is kept in this order.
            TearDown();
            SetUp();
            run_case(*firmware, c);
        }
    }
};

// The device has modes 0 to 3, which makes 4 the first number out of range. A number in range can
// still be refused, for a failed query or for a format without a framebuffer, and each reason has
// its own message. In all of these the device stays in mode 0.
TEST_F(RequestTable, ByNumber) {
    const std::vector<fake_mode> modes = {rgb_mode(640, 480), bgr_mode(800, 600),
                                          blt_mode(1024, 768), rgb_mode(1280, 1024)};
    std::vector<fake_mode> odd = modes;
    // As a signed 32-bit value this word is negative, so a signed "less than" check against the
    // known formats would let it through.
    odd[2].format = 0x80000000;
    run_all({
        {"another mode", modes, 0, by_number(3), {}, 3, ""},
        {"the current mode", modes, 1, by_number(1), {}, 1, ""},
        {"MaxMode", modes, 0, by_number(4), {}, 0, INVALID},
        {"far beyond", modes, 0, by_number(0xffffffff), {}, 0, INVALID},
        {"query fails", modes, 0, by_number(3), {3}, 0, NO_INFO},
        {"blt only", modes, 0, by_number(2), {}, 0, BAD_FORMAT},
        {"format word with top bit set", odd, 0, by_number(2), {}, 0, BAD_FORMAT},
    });
}

// Current mode first, then the lowest matching number. The first row has matches at 0 and 2 with 2
// current, and stays at 2; the second has matches at 1 and 2 with neither current, and takes 1.
TEST_F(RequestTable, ByResolution) {
    const fake_mode rgb800 = rgb_mode(800, 600);
    const fake_mode bgr800 = bgr_mode(800, 600);
    // The joint span of the masks is bits 0 to 15, so this mode has depth 16. The next one spans
    // bits 0 to 23 and has depth 24, while the rgb and bgr modes count as 32. A request for depth
    // 24 therefore passes over rgb800 at 1 and m565 at 2 and takes m888 at 3.
    const fake_mode m565 = mask_mode(800, 600, 0xf800, 0x07e0, 0x001f);
    const fake_mode m888 = mask_mode(800, 600, 0xff0000, 0x00ff00, 0x0000ff);
    const fake_mode blt800 = blt_mode(800, 600);
    const fake_mode small = rgb_mode(640, 480);
    run_all({
        {"current matches, so does a lower one", {rgb800, small, rgb800}, 2,
         by_resolution(800, 600), {}, 2, ""},
        {"first of two matches", {small, bgr800, rgb800}, 0, by_resolution(800, 600), {}, 1, ""},
        {"width and height both count", {rgb_mode(800, 480), rgb_mode(640, 600), rgb800}, 0,
         by_resolution(800, 600), {}, 2, ""},
        {"rgb asked, bit mask skipped", {small, m888, rgb800}, 0,
         by_resolution(800, 600, PIXEL_FORMAT_RGB), {}, 2, ""},
        {"rgb asked, only bit masks", {small, m888}, 0, by_resolution(800, 600, PIXEL_FORMAT_RGB),
         {}, 0, NOT_FOUND},
        {"bgr asked", {small, rgb800, bgr800}, 0, by_resolution(800, 600, PIXEL_FORMAT_BGR), {},
         2, ""},
        {"depth 32 takes rgb or bgr", {small, m565, bgr800}, 0,
         by_resolution(800, 600, PIXEL_FORMAT_ANY, 32), {}, 2, ""},
        {"depth 24 takes a 24-bit mask only", {small, rgb800, m565, m888}, 0,
         by_resolution(800, 600, PIXEL_FORMAT_ANY, 24), {}, 3, ""},
        {"depth 16 of the current mode", {small, m565}, 1,
         by_resolution(800, 600, PIXEL_FORMAT_ANY, 16), {}, 1, ""},
        {"unusable match skipped", {small, blt800, rgb800}, 0, by_resolution(800, 600), {}, 2,
         ""},
        {"failed query skipped", {small, rgb800, bgr800}, 0, by_resolution(800, 600), {1}, 2,
         ""},
        {"nothing matches", {small, rgb800}, 0, by_resolution(1024, 768), {}, 0, NOT_FOUND},
    });
}

// Modes are ranked by area, then depth; on a full tie the current mode wins, then the lower
// number. 1280x1024 at 16 bits (1,310,720 pixels) beats 1024x768 at 32 bits (786,432). 600x800 and
// 800x600 both have 480,000 pixels, so such pairs test the tie rules without being the same mode.
TEST_F(RequestTable, Largest) {
    const framebuffer_mode_request largest = of_kind(REQUEST_LARGEST);
    run_all({
        {"area wins over depth", {rgb_mode(1024, 768), mask_mode(1280, 1024, 0xf800, 0x07e0, 0x1f)},
         0, largest, {}, 1, ""},
        {"current already largest", {rgb_mode(640, 480), rgb_mode(1024, 768)}, 1, largest, {}, 1,
         ""},
        {"equal area and depth keep the current", {bgr_mode(600, 800), rgb_mode(800, 600)}, 1,
         largest, {}, 1, ""},
        {"equal area and depth: lower number", {rgb_mode(640, 480), rgb_mode(800, 600),
                                                bgr_mode(600, 800)}, 0, largest, {}, 1, ""},
        {"equal area, greater depth wins", {mask_mode(800, 600, 0xf800, 0x07e0, 0x1f),
                                            rgb_mode(800, 600)}, 0, largest, {}, 1, ""},
        {"equal area, smaller depth loses", {rgb_mode(800, 600),
                                             mask_mode(800, 600, 0xf800, 0x07e0, 0x1f)}, 0,
         largest, {}, 0, ""},
        {"unusable larger mode skipped", {rgb_mode(640, 480), blt_mode(1920, 1080)}, 0, largest,
         {}, 0, ""},
        {"failed query skipped", {rgb_mode(640, 480), rgb_mode(1920, 1080), rgb_mode(800, 600)},
         0, largest, {1}, 2, ""},
    });
}

// An unknown kind is treated like a request to keep the mode: no message, no SetMode, and a record
// that describes mode 0.
TEST_F(RequestTable, KeepModeAndUnknownKindsTouchNothing) {
    const std::vector<fake_mode> modes = {rgb_mode(640, 480), rgb_mode(1280, 1024)};
    run_all({
        {"keep", modes, 0, of_kind(REQUEST_KEEP_MODE), {}, 0, ""},
        {"unknown kind", modes, 0, of_kind(9), {}, 0, ""},
    });
}

// Mode 0 has the same size as the current mode 1, so a search that began at the lowest number
// would have to query and would show up in device->queried.
TEST_F(GraphicsModeRequest, TheCurrentModeIsJudgedWithoutAQuery) {
    // By number naming the current mode, and by resolution matching it:
    // the device is never asked about any mode.
    const framebuffer_mode_request requests[] = {by_number(1), by_resolution(800, 600)};
    for (const framebuffer_mode_request& request : requests) {
        TearDown();
        SetUp();
        auto device = make_graphics_device({rgb_mode(800, 600), rgb_mode(800, 600)}, 1);
        install_graphics_device(*firmware, device.get());
        framebuffer_request = request;
        EXPECT_EQ(run_graphics_setup(*firmware).status, EFI_SUCCESS);
        EXPECT_TRUE(device->queried.empty()) << "kind " << request.request_kind;
    }
}

// A failed SetMode does not fail the setup. The record follows the mode that the device reports
// afterwards, neither the one requested nor the one that was current before: with a fallback of 2
// the width is 800, not 1280 or 640.
TEST_F(GraphicsModeRequest, AFailedModeChangeIsReportedAndTheReportedModeDescribed) {
    struct set_failure_case {
        const char* name;
        // Signed and 64 bits wide, so that -1 can mean "stays where it was" while every 32-bit
        // mode number remains available.
        int64_t fallback;  // the mode the device reports after the failure
        uint16_t width;
    };
    const set_failure_case cases[] = {
        {"device stays", -1, 640},
        {"device lands elsewhere", 2, 800},
    };
    for (const set_failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        auto device = make_graphics_device(
            {rgb_mode(640, 480), rgb_mode(1280, 1024), bgr_mode(800, 600)}, 0);
        device->set_mode_status = EFI_DEVICE_ERROR;
        device->fallback_mode = c.fallback;
        install_graphics_device(*firmware, device.get());
        framebuffer_request = by_number(1);
        const graphics_run run = run_graphics_setup(*firmware);
        EXPECT_EQ(run.status, EFI_SUCCESS);
        // One attempt only: the failure is not followed by a second SetMode, neither a retry nor a
        // return to the old mode.
        EXPECT_EQ(device->set_calls, std::vector<uint32_t>{1});
        EXPECT_EQ(firmware->console_text(), "EFI stub: ERROR: Failed to set requested mode\n");
        EXPECT_EQ(run.record->pixels_wide, c.width);
        expect_only_record_left(*firmware, run.record);
    }
}

// The failed change drops the device into mode 2, which is blt only and so has no framebuffer to
// describe. This is the case where a failed change does end in an error status, and the record
// must stay all zero rather than hold part of a description. It remains allocated, since the setup
// does not own it.
TEST_F(GraphicsModeRequest, AModeChangeThatLeavesNoFramebufferDescribesNothing) {
    auto device = make_graphics_device({rgb_mode(640, 480), rgb_mode(1280, 1024),
                                        blt_mode(800, 600)}, 0);
    device->set_mode_status = EFI_DEVICE_ERROR;
    device->fallback_mode = 2;
    install_graphics_device(*firmware, device.get());
    framebuffer_request = by_number(1);
    const graphics_run run = run_graphics_setup(*firmware);
    EXPECT_EQ(run.status, EFI_NOT_FOUND);
    EXPECT_TRUE(record_is_blank(run.record));
    expect_only_record_left(*firmware, run.record);
}

}  // namespace
