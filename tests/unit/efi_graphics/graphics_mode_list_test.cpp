// The mode list: its lines, its marks, and the key wait that follows it.
#include <gtest/gtest.h>

#include <string>

#include "firmware_fixture.h"
#include "graphics_run.h"

namespace {

using GraphicsModeList = FirmwareTest;

// Microseconds, the unit of both elapsed_microseconds() and the argument of Stall, so 10 *
// 1,000,000.
constexpr uint64_t TEN_SECONDS = 10000000;

// Builds modes 0 to 8 with mode 1 current. Between them they reach each form of line in LIST_TEXT:
// named formats, a depth computed from masks, the unusable mark, and a mode that gets no line.
std::unique_ptr<fake_graphics_device> listed_device() {
    fake_mode odd_low = rgb_mode(320, 200);
    odd_low.format = 7;
    fake_mode odd_high = rgb_mode(320, 240);
    odd_high.format = 0x80000000;
    auto device = make_graphics_device(
        {
            rgb_mode(1024, 768),
            bgr_mode(800, 600),
            mask_mode(640, 480, 0xf800, 0x07e0, 0x001f),
            blt_mode(1920, 1080),
            rgb_mode(1, 1),  // its query fails: no line
            odd_low,
            odd_high,
            mask_mode(10, 10, 0, 0, 0),
            mask_mode(12, 12, 0xf000, 0x00f0, 0x000f),
        },
        1);
    // Number 4 is the 1x1 mode. The heading still counts it (0-8), but the lines jump from 3 to 5.
    device->failing_queries.insert(4);
    return device;
}

// The text after the dash is a depth for bit-mask modes. Mode 2 has masks that cover bits 0 to 15,
// giving 16; mode 8 leaves bits 8 to 11 clear yet spans the same 16. Mode 7 has empty masks, so
// nothing follows the dash, and it still carries no unusable mark.
const char* const LIST_TEXT =
    "Available graphics modes are 0-8\n"
    "  * = current mode\n"
    "  - = unusable mode\n"
    "Mode   0   : Resolution 1024x768-rgb\n"
    "Mode   1 * : Resolution 800x600-bgr\n"
    "Mode   2   : Resolution 640x480-16\n"
    "Mode   3  -: Resolution 1920x1080-blt\n"
    "Mode   5  -: Resolution 320x200-xxx\n"
    "Mode   6  -: Resolution 320x240-xxx\n"
    "Mode   7   : Resolution 10x10-\n"
    "Mode   8   : Resolution 12x12-16\n"
    "\n"
    "Press any key to continue (or wait 10 seconds)\n";

const char* const KEY_ERROR = "EFI stub: ERROR: Unable to read key, continuing in 10 seconds\n";

enum class key_input { pressed, none, no_con_in, wait_fails };

struct list_case {
    const char* name;
    key_input input;
    int32_t threshold;
    std::string after_list;
    uint64_t elapsed;
    unsigned stalls;
};

TEST_F(GraphicsModeList, ListsEveryModeThenWaitsForAKeyOrTenSeconds) {
    const list_case cases[] = {
        {"key pressed", key_input::pressed, 7, "", 0, 0},
        {"no key", key_input::none, 7, "", TEN_SECONDS, 0},
        // The list has no level: it shows at any threshold the options set.
        {"no key, threshold 0", key_input::none, 0, "", TEN_SECONDS, 0},
        {"no console input", key_input::no_con_in, 7, KEY_ERROR, TEN_SECONDS, 1},
        {"wait fails", key_input::wait_fails, 7, KEY_ERROR, TEN_SECONDS, 1},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls, console text and elapsed time add up within one fake, so each row needs a new
        // one. TearDown goes first because it also puts back the threshold that SetUp then saves
        // again.
        TearDown();
        SetUp();
        log_threshold = c.threshold;
        auto device = listed_device();
        install_graphics_device(*firmware, device.get());
        framebuffer_request.request_kind = REQUEST_LIST_MODES;
        if (c.input == key_input::pressed)
            firmware->push_key(0, u' ');
        if (c.input == key_input::no_con_in)
            firmware->system_table()->ConIn = nullptr;
        if (c.input == key_input::wait_fails)
            firmware->fail_call(fake_service::WaitForEvent, 1, EFI_DEVICE_ERROR);

        const graphics_run run = run_graphics_setup(*firmware);
        EXPECT_EQ(run.status, EFI_SUCCESS);
        EXPECT_EQ(firmware->console_text(), std::string(LIST_TEXT) + c.after_list);
        // Both ways of waiting must last equally long: the timer in the "no key" rows, and one
        // Stall in the rows where the key cannot be read.
        EXPECT_EQ(firmware->elapsed_microseconds(), c.elapsed);
        EXPECT_EQ(firmware->count_calls(fake_service::Stall), c.stalls);
        for (const fake_call& call : firmware->calls()) {
            if (call.service == fake_service::Stall) {
                EXPECT_EQ(call.args[0], TEN_SECONDS);
            }
        }
        // The list never changes the mode; the record shows the current one.
        EXPECT_TRUE(device->set_calls.empty());
        // 800 is the width of mode 1, the current one.
        EXPECT_EQ(run.record->pixels_wide, 800);
        expect_only_record_left(*firmware, run.record);
    }
}

TEST_F(GraphicsModeList, LinesEndWithCarriageReturnAndLineFeedOnTheConsole) {
    auto device = make_graphics_device({rgb_mode(640, 480)}, 0);
    install_graphics_device(*firmware, device.get());
    framebuffer_request.request_kind = REQUEST_LIST_MODES;
    // A waiting key ends the wait, so no error text is added to the output compared below.
    firmware->push_key(0, u'q');
    run_graphics_setup(*firmware);
    // With true the text keeps its carriage returns; the list test above compares the same kind of
    // output with bare line feeds.
    EXPECT_EQ(firmware->console_text(true),
              "Available graphics modes are 0-0\r\n"
              "  * = current mode\r\n"
              "  - = unusable mode\r\n"
              "Mode   0 * : Resolution 640x480-rgb\r\n"
              "\r\n"
              "Press any key to continue (or wait 10 seconds)\r\n");
}

}  // namespace
