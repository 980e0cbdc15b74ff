// The key wait with a time limit: how it ends, what it reports, and that
// its timer never outlives it.
#include "key_wait.h"

#include <gtest/gtest.h>

#include "firmware_fixture.h"

namespace {

using KeyWait = FirmwareTest;

// Every timer that was created was closed again.
void expect_timer_closed(const fake_firmware& firmware) {
    // Only successful calls are counted. When CreateEvent itself fails there is no timer to close,
    // and the check holds as 0 == 0.
    unsigned created = 0;
    unsigned closed = 0;
    for (const fake_call& call : firmware.calls()) {
        if (call.service == fake_service::CreateEvent && call.status == EFI_SUCCESS)
            ++created;
        if (call.service == fake_service::CloseEvent && call.status == EFI_SUCCESS)
            ++closed;
    }
    EXPECT_EQ(closed, created);
}

TEST_F(KeyWait, AWaitingKeyEndsTheWaitAtOnceAndIsRead) {
    firmware->push_key(0, u'y');
    // Filled with 0xffff because the expected scan code is 0: a key that started out as zero would
    // hide a field that was never written.
    EFI_INPUT_KEY key{0xffff, 0xffff};
    EXPECT_EQ(await_key_or_timer(10000000, &key), EFI_SUCCESS);
    EXPECT_EQ(key.UnicodeChar, u'y');
    EXPECT_EQ(key.ScanCode, 0u);
    EXPECT_EQ(firmware->elapsed_microseconds(), 0u);
    expect_timer_closed(*firmware);
}

TEST_F(KeyWait, WithoutAKeyTheTimerEndsItAfterTheTimeGiven) {
    EFI_INPUT_KEY key{};
    EXPECT_EQ(await_key_or_timer(10000000, &key), EFI_TIMEOUT);
    EXPECT_EQ(firmware->elapsed_microseconds(), 10000000u);
    expect_timer_closed(*firmware);
}

// The limit is given in microseconds and the timer counts 100 ns units, hence the factor 10.
// 0xffffffff * 10 is 42,949,672,950; a 32-bit product would wrap to 4,294,967,286 and end the wait
// after about 7 minutes instead of 71.
TEST_F(KeyWait, TheTimerIsRelativeIn100NanosecondUnitsWithout32BitOverflow) {
    EFI_INPUT_KEY key{};
    EXPECT_EQ(await_key_or_timer(0xffffffff, &key), EFI_TIMEOUT);
    bool found = false;
    for (const fake_call& call : firmware->calls()) {
        if (call.service != fake_service::SetTimer)
            continue;
        found = true;
        EXPECT_EQ(call.args[1], static_cast<uint64_t>(TimerRelative));
        EXPECT_EQ(call.args[2], 0xffffffffull * 10);
    }
    // Without this the test would pass when no SetTimer call was made, as the checks in the loop
    // would not run.
    EXPECT_TRUE(found);
}

// The missing console input is noticed before the timer is created, so there is nothing to clean
// up.
TEST_F(KeyWait, WithoutConInItIsUnsupportedAndCallsNothing) {
    firmware->system_table()->ConIn = nullptr;
    EFI_INPUT_KEY key{};
    EXPECT_EQ(await_key_or_timer(1000, &key), EFI_UNSUPPORTED);
    EXPECT_TRUE(firmware->calls().empty());
}

// The key is queued for the last two services because ReadKeyStroke is reached only once a key has
// ended the wait; without one the timer would end it with EFI_TIMEOUT.
TEST_F(KeyWait, AFailingServiceGivesItsStatusAndTheTimerIsStillClosed) {
    struct failure_case {
        fake_service service;
        bool key_waiting;
    };
    const failure_case cases[] = {
        {fake_service::CreateEvent, false},
        {fake_service::SetTimer, false},
        {fake_service::WaitForEvent, true},
        {fake_service::ReadKeyStroke, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(fake_service_name(c.service));
        TearDown();
        SetUp();
        if (c.key_waiting)
            firmware->push_key(0, u'x');
        firmware->fail_call(c.service, 1, EFI_DEVICE_ERROR);
        EFI_INPUT_KEY key{};
        EXPECT_EQ(await_key_or_timer(5000, &key), EFI_DEVICE_ERROR);
        expect_timer_closed(*firmware);
    }
}

}  // namespace
