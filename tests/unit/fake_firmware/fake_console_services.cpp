// The fake's console: text output recorded as UTF-16, key input from a
// queue.
#include "fake_firmware_internal.h"

namespace fake_firmware_detail {

EFI_STATUS fake_output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* self, const CHAR16* text) {
    EFI_STATUS status;
    if (refused(fake_service::OutputString, {}, &status)) {
        return status;
    }
    // Text sent through another protocol pointer than the fake's own is rejected before anything
    // is recorded.
    if (self != &active->con_out || text == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    // The terminating 0 is not stored, so successive strings join into one text.
    for (const CHAR16* unit = text; *unit != 0; ++unit) {
        active->console.push_back(static_cast<char16_t>(*unit));
    }
    return done(EFI_SUCCESS);
}

EFI_STATUS fake_read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* self, EFI_INPUT_KEY* key) {
    EFI_STATUS status;
    if (refused(fake_service::ReadKeyStroke, {}, &status)) {
        return status;
    }
    if (self != &active->con_in || key == nullptr) {
        return done(EFI_INVALID_PARAMETER);
    }
    // An empty queue is the normal "no key yet" answer, and `key` is left unwritten.
    if (active->keys.empty()) {
        return done(EFI_NOT_READY);
    }
    *key = active->keys.front();
    // Each queued key is delivered once, in the order it was queued.
    active->keys.pop_front();
    return done(EFI_SUCCESS);
}

// Encodes one code point in one to four bytes. 0x20ac takes the three-byte branch: 0xe0 | 2, 0x80
// | 2 and 0x80 | 0x2c give e2 82 ac. Surrogate pairs are not joined here, so the caller has to
// pass the combined value.
void append_utf8(std::string& out, uint32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3f)));
    }
}

}  // namespace fake_firmware_detail
