// The key wait with a time limit (see key_wait.h).
#include "key_wait.h"

#include "stub_globals.h"

EFI_STATUS await_key_or_timer(uint32_t microseconds, EFI_INPUT_KEY* key) {
    EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input = firmware_root_table->ConIn;
    if (input == nullptr)
        return EFI_UNSUPPORTED;
    EFI_BOOT_SERVICES* boot = firmware_root_table->BootServices;

    // No notification function: the timer is only waited on.
    EFI_EVENT timer = nullptr;
    EFI_STATUS status = boot->CreateEvent(EVT_TIMER, 0, nullptr, nullptr, &timer);
    if (status != EFI_SUCCESS)
        return status;

    // The timer counts in units of 100 ns.
    status = boot->SetTimer(timer, TimerRelative, static_cast<uint64_t>(microseconds) * 10);
    if (status == EFI_SUCCESS) {
        EFI_EVENT events[2] = {input->WaitForKey, timer};
        UINTN index = 0;
        status = boot->WaitForEvent(2, events, &index);
        if (status == EFI_SUCCESS)
            status = index == 0 ? input->ReadKeyStroke(input, key) : EFI_TIMEOUT;
    }
    boot->CloseEvent(timer);
    return status;
}
