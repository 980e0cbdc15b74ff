// Link-time wrappers around the entry's calls into the rest of the stub;
// see boot_step_tracker.h.
#include "boot_step_tracker.h"

#include "fake_firmware.h"
#include "display_record.h"
#include "firmware_exit.h"
#include "secure_boot_state.h"
#include "uefi/loaded_image.h"

// Keeps a global record of which boot step is running, so tests can tie each firmware call and
// allocation to a step. track_steps resets the record and hooks the fake firmware, and has to run
// before the boot under test. Each wrapper then opens a step_scope, which sets the position and
// the owner label, and calls the real function. Some wrappers also store the returned status in
// step_status, or the addresses and sizes the boot now holds in held. step_of turns a position
// into a step number, and step_owner turns that into the allocation label.
boot_step_tracker step_tracker;

namespace {

// Notes the step for the time of one wrapped call and puts the position
// back to "after this step" when it returns.
// A wrapped function that another one calls (the page release inside
// kernel placement, say) belongs to the outer step.
struct step_scope {
    // The nested flag is taken before the position is overwritten. With release_pages called
    // inside reserve_kernel_region it is true, so position and owner stay at step 8.
    explicit step_scope(int step) : nested(step_tracker.now.inside) {
        if (nested)
            return;
        step_tracker.now = {step, true};
        if (step_tracker.firmware != nullptr)
            step_tracker.firmware->set_owner(step_owner(step));
    }
    // Passes the status through unchanged. A nested call stores nothing, so it cannot write into
    // the outer step's entry.
    EFI_STATUS note(EFI_STATUS status) const {
        if (!nested)
            step_tracker.step_status[step_tracker.now.step] = status;
        return status;
    }
    // Clears only the inside flag and keeps the step number, because step_of needs it to tell what
    // follows. Once step 5 returns, for example, new allocations are labelled "step 7".
    ~step_scope() {
        if (nested)
            return;
        step_tracker.now.inside = false;
        if (step_tracker.firmware != nullptr)
            step_tracker.firmware->set_owner(step_owner(step_of(step_tracker.now)));
    }
    bool nested;
};

}  // namespace

// The reset comes first, since it would also wipe the firmware pointer. That pointer is not owned,
// so the firmware must outlive any wrapped call made before the next track_steps. Tests index
// positions in parallel with the firmware's calls(), so a test that installs its own on_call
// handler has to push the position too.
void track_steps(fake_firmware& firmware) {
    step_tracker = boot_step_tracker{};
    step_tracker.firmware = &firmware;
    firmware.set_owner(step_owner(1));
    firmware.on_call([](fake_service) { step_tracker.positions.push_back(step_tracker.now); });
}

int step_of(const step_position& position) {
    if (position.inside)
        return position.step;
    // Between wrapped calls the entry runs code of its own, which counts as a later step after
    // some calls: {5, true} gives 5, but {5, false} gives 7. Both 13 and 15 lead to 16 because the
    // random read of step 15 can be skipped.
    switch (position.step) {
    case 2:
        return 3;
    case 5:
        return 7;
    case 13:
    case 15:
        return 16;
    default:
        return position.step;
    }
}

std::string step_owner(int step) {
    return step == RELEASE_STEP ? "release" : "step " + std::to_string(step);
}

// The wrapped functions: __real_X is the stub's own, __wrap_X what the
// entry calls instead.
extern "C" {
// The linker matches these by mangled name, and extern "C" keeps the compiler from mangling them
// again. Parameter types are part of the name (j is unsigned int, y unsigned long long), so a
// changed signature needs new __real_ and __wrap_ names. The return type is not encoded, so the
// linker will not notice a mismatch there.
EFI_STATUS __real__Z31verify_cpu_and_save_entry_statev();
char* __real__Z28load_options_to_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPi(
    const EFI_LOADED_IMAGE_PROTOCOL*, int32_t*);
EFI_STATUS __real__Z18apply_boot_optionsPKc(const char*);
display_record* __real__Z20create_display_tablev();
EFI_STATUS __real__Z25configure_graphics_outputP14display_recordPK8EFI_GUIDj(display_record*,
                                                                               const EFI_GUID*,
                                                                               UINTN);
void __real__Z20remove_display_tableP14display_record(display_record*);
EFI_STATUS __real__Z21reserve_kernel_regionPjS_S_S_(uint32_t*, uint32_t*, uint32_t*, uint32_t*);
void __real__Z18save_tpm_event_logv();
secure_boot_state __real__Z23query_secure_boot_statev();
EFI_STATUS __real__Z28load_files_from_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPKtjjjPjS4_(
    const EFI_LOADED_IMAGE_PROTOCOL*, const CHAR16*, UINT32, uint32_t, uint32_t, uint32_t*,
    uint32_t*);
void* __real__Z25find_firmware_device_treePj(uint32_t*);
EFI_STATUS __real__Z29read_initrd_from_vendor_mediaPK25EFI_LOADED_IMAGE_PROTOCOLPjS2_jjS2_(
    const EFI_LOADED_IMAGE_PROTOCOL*, uint32_t*, uint32_t*, uint32_t, uint32_t, uint32_t*);
EFI_STATUS __real__Z19publish_random_seedv();
EFI_STATUS __real__Z17read_random_bytesjPh(UINTN, UINT8*);
EFI_STATUS __real__Z31prepare_tree_and_leave_firmwarePvPjyyPKcPKvj(EFI_HANDLE, uint32_t*, uint64_t,
                                                                   uint64_t, const char*,
                                                                   const void*, uint32_t);
void __real__Z13release_pagesjj(uint32_t, uint32_t);

EFI_STATUS __wrap__Z31verify_cpu_and_save_entry_statev() {
    step_scope scope(2);
    return scope.note(__real__Z31verify_cpu_and_save_entry_statev());
}
char* __wrap__Z28load_options_to_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPi(
    const EFI_LOADED_IMAGE_PROTOCOL* image, int32_t* length) {
    step_scope scope(4);
    char* text = __real__Z28load_options_to_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPi(image, length);
    // A null text is recorded as 0, meaning nothing is held.
    step_tracker.held.command_line = reinterpret_cast<uintptr_t>(text);
    return text;
}
EFI_STATUS __wrap__Z18apply_boot_optionsPKc(const char* text) {
    step_scope scope(5);
    return scope.note(__real__Z18apply_boot_optionsPKc(text));
}
display_record* __wrap__Z20create_display_tablev() {
    step_scope scope(7);
    display_record* record = __real__Z20create_display_tablev();
    step_tracker.held.display = reinterpret_cast<uintptr_t>(record);
    return record;
}
EFI_STATUS __wrap__Z25configure_graphics_outputP14display_recordPK8EFI_GUIDj(
    display_record* record, const EFI_GUID* guid, UINTN size) {
    step_scope scope(7);
    return __real__Z25configure_graphics_outputP14display_recordPK8EFI_GUIDj(record, guid, size);
}
void __wrap__Z20remove_display_tableP14display_record(display_record* record) {
    // Graphics takes its record back when setup fails; anywhere else this
    // is a release of a failed boot.
    const bool graphics = step_tracker.now.step == 7;
    // The test above must read the position before this scope replaces it. It also holds just
    // after configure_graphics_output has returned, as the step number is still 7 then. On a
    // release, held.display keeps its value.
    step_scope scope(graphics ? 7 : RELEASE_STEP);
    if (graphics)
        step_tracker.held.display = 0;
    __real__Z20remove_display_tableP14display_record(record);
}
EFI_STATUS __wrap__Z21reserve_kernel_regionPjS_S_S_(uint32_t* image_addr, uint32_t* image_size,
                                                    uint32_t* reserve_addr,
                                                    uint32_t* reserve_size) {
    step_scope scope(8);
    const EFI_STATUS status =
        __real__Z21reserve_kernel_regionPjS_S_S_(image_addr, image_size, reserve_addr, reserve_size);
    // The outputs are read only on success. The start of the reserved region is kept rather than
    // the image address, which lies higher: 0x10008000 against 0x10003000, for example.
    if (status == EFI_SUCCESS) {
        step_tracker.held.reserve_addr = *reserve_addr;
        step_tracker.held.reserve_size = *reserve_size;
    }
    return scope.note(status);
}
void __wrap__Z18save_tpm_event_logv() {
    step_scope scope(9);
    __real__Z18save_tpm_event_logv();
}
secure_boot_state __wrap__Z23query_secure_boot_statev() {
    // Shares step 10 with the file loading below, but only the loading writes step_status.
    step_scope scope(10);
    return __real__Z23query_secure_boot_statev();
}
EFI_STATUS __wrap__Z28load_files_from_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPKtjjjPjS4_(
    const EFI_LOADED_IMAGE_PROTOCOL* image, const CHAR16* key, UINT32 key_size, uint32_t soft,
    uint32_t hard, uint32_t* address, uint32_t* size) {
    step_scope scope(10);
    const EFI_STATUS status =
        __real__Z28load_files_from_command_linePK25EFI_LOADED_IMAGE_PROTOCOLPKtjjjPjS4_(
            image, key, key_size, soft, hard, address, size);
    if (status == EFI_SUCCESS) {
        step_tracker.held.dtb_files_addr = *address;
        step_tracker.held.dtb_files_size = *size;
    }
    return scope.note(status);
}
void* __wrap__Z25find_firmware_device_treePj(uint32_t* size) {
    step_scope scope(11);
    return __real__Z25find_firmware_device_treePj(size);
}
EFI_STATUS __wrap__Z29read_initrd_from_vendor_mediaPK25EFI_LOADED_IMAGE_PROTOCOLPjS2_jjS2_(
    const EFI_LOADED_IMAGE_PROTOCOL* image, uint32_t* address, uint32_t* size, uint32_t soft,
    uint32_t hard, uint32_t* claimed) {
    step_scope scope(12);
    const EFI_STATUS status = __real__Z29read_initrd_from_vendor_mediaPK25EFI_LOADED_IMAGE_PROTOCOLPjS2_jjS2_(
        image, address, size, soft, hard, claimed);
    // Keeps the claimed size, not the loaded one: a provider may load less than it announced, and
    // the pages go back by the size they were claimed for.
    if (status == EFI_SUCCESS) {
        step_tracker.held.initrd_addr = *address;
        step_tracker.held.initrd_claimed_size = *claimed;
    }
    return scope.note(status);
}
EFI_STATUS __wrap__Z19publish_random_seedv() {
    step_scope scope(13);
    return __real__Z19publish_random_seedv();
}
EFI_STATUS __wrap__Z17read_random_bytesjPh(UINTN length, UINT8* buffer) {
    step_scope scope(15);
    return __real__Z17read_random_bytesjPh(length, buffer);
}
EFI_STATUS __wrap__Z31prepare_tree_and_leave_firmwarePvPjyyPKcPKvj(
    EFI_HANDLE image, uint32_t* tree, uint64_t initrd_addr, uint64_t initrd_size,
    const char* command_line, const void* given, uint32_t given_size) {
    // After this returns the position still maps to 17, until a release or another wrapped call
    // moves it.
    step_scope scope(17);
    return scope.note(__real__Z31prepare_tree_and_leave_firmwarePvPjyyPKcPKvj(
        image, tree, initrd_addr, initrd_size, command_line, given, given_size));
}
// Size comes before address, and both are uint32_t, so the compiler would not catch a swap. Only a
// call from outside any other wrapped function is labelled as a release.
void __wrap__Z13release_pagesjj(uint32_t size, uint32_t address) {
    step_scope scope(RELEASE_STEP);
    __real__Z13release_pagesjj(size, address);
}
}
