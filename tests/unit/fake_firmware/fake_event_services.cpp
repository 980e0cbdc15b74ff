// The fake's events, timers and stall: simulated time that passes only
// when a wait or a stall asks for it.
#include "fake_firmware_internal.h"

#include <algorithm>

namespace fake_firmware_detail {

// Keeps events as heap records whose address serves as the EFI_EVENT handle, and moves simulated
// time on by adding to active->elapsed_us. Handles are compared by address before anything is read
// through them, so an unknown one gives null. The key event is a member of the state, not an entry
// of the events list, and is therefore checked separately. Each service goes through refused()
// before it acts and returns through done(), which puts the final status into the call log.
event_record* find_event(EFI_EVENT event) {
    if (event == &active->key_event) {
        return &active->key_event;
    }
    for (const auto& record : active->events) {
        if (record.get() == event) {
            return record.get();
        }
    }
    return nullptr;
}

EFI_STATUS fake_create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY, void*, EFI_EVENT* event) {
    EFI_STATUS status;
    if (refused(fake_service::CreateEvent, {type}, &status)) {
        return status;
    }
    if (event == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    active->events.push_back(std::make_unique<event_record>(event_record{
        (type & EVT_TIMER) != 0, (type & EVT_NOTIFY_SIGNAL) != 0, false, false, 0}));
    *event = active->events.back().get();
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger_time) {
    EFI_STATUS status;
    if (refused(fake_service::SetTimer, {reinterpret_cast<uintptr_t>(event), type, trigger_time},
                &status)) {
        return status;
    }
    event_record* record = find_event(event);
    // TimerRelative is the highest delay type, so the comparison turns away values outside the
    // enumeration.
    if (record == nullptr || !record->is_timer || type > TimerRelative) {
        return done(EFI_INVALID_PARAMETER);
    }
    // Cancelling also stores the trigger time, but a disarmed timer is skipped by the wait.
    record->armed = type != TimerCancel;
    record->periodic = type == TimerPeriodic;
    record->trigger_100ns = trigger_time;
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
    EFI_STATUS status;
    if (refused(fake_service::WaitForEvent, {count}, &status)) {
        return status;
    }
    if (count == 0 || events == nullptr || index == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    // Every handle is checked before the wait can end, so the timer loop below may use the result
    // of find_event without a null test. A notify-signal event cannot be waited for; *index tells
    // the caller which entry was refused.
    for (UINTN i = 0; i < count; ++i) {
        const event_record* record = find_event(events[i]);
        if (record == nullptr || record->is_signal) {
            *index = i;
            return done(EFI_INVALID_PARAMETER);
        }
    }
    // A waiting key ends the wait at once; otherwise the first armed timer
    // does, after its time has passed.
    for (UINTN i = 0; i < count; ++i) {
        if (events[i] == &active->key_event && !active->keys.empty()) {
            *index = i;
            return done(EFI_SUCCESS);
        }
    }
    // The order of the array decides, not which timer is due first: armed timers of 500 and 100
    // units, in that order, give index 0 and add 50 microseconds.
    for (UINTN i = 0; i < count; ++i) {
        event_record* record = find_event(events[i]);
        if (record->is_timer && record->armed) {
            active->elapsed_us += record->trigger_100ns / 10;
            // A periodic timer stays armed for the next wait; a one-shot timer must be set again.
            record->armed = record->periodic;
            *index = i;
            return done(EFI_SUCCESS);
        }
    }
    // Nothing could ever end this wait: a real firmware would hang here.
    return done(EFI_UNSUPPORTED);
}

EFI_STATUS fake_close_event(EFI_EVENT event) {
    EFI_STATUS status;
    if (refused(fake_service::CloseEvent, {reinterpret_cast<uintptr_t>(event)}, &status)) {
        return status;
    }
    auto& events = active->events;
    auto found = std::find_if(events.begin(), events.end(),
                              [event](const auto& record) { return record.get() == event; });
    // ConIn's key event is not in this list, so an attempt to close it ends here.
    if (found == events.end()) {
        return done(EFI_INVALID_PARAMETER);
    }
    events.erase(found);
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_stall(UINTN microseconds) {
    EFI_STATUS status;
    if (refused(fake_service::Stall, {microseconds}, &status)) {
        return status;
    }
    active->elapsed_us += microseconds;
    return done(EFI_SUCCESS);
}

}  // namespace fake_firmware_detail
