/*
 * Copies the stub's option globals into one option_state record and back, so that tests can save,
 * compare, print and restore them together. load_state is filled by read_option_state before any
 * test runs, and reset_option_globals hands that record to write_option_state, so a reset is an
 * ordinary write. Of framebuffer_request only the kind travels through the record.
 */
#include "option_state.h"

#include <cstring>

#include "option_globals.h"
#include "stub_globals.h"

namespace {

// Read during dynamic initialisation, which runs after the constant
// initialisation that gives the globals their image-load values and
// before any test: so the values come from the stub's own definitions and
// are never restated here.
const option_state load_state = read_option_state();

}  // namespace

bool operator==(const option_state& left, const option_state& right) {
    return left.log_threshold == right.log_threshold && left.no_randomize == right.no_randomize &&
           left.skip_initrd == right.skip_initrd && left.no_chunking == right.no_chunking &&
           left.keep_physical_map == right.keep_physical_map &&
           left.stop_pci_dma == right.stop_pci_dma &&
           left.efi_option_flag == right.efi_option_flag &&
           left.request_kind == right.request_kind;
}

std::ostream& operator<<(std::ostream& out, const option_state& state) {
    // The unary plus promotes each uint8_t to int; without it the stream would write the byte as a
    // character, not as a number.
    return out << "{log_threshold " << state.log_threshold << ", no_randomize "
               << +state.no_randomize << ", skip_initrd " << +state.skip_initrd
               << ", no_chunking " << +state.no_chunking << ", keep_physical_map "
               << +state.keep_physical_map << ", stop_pci_dma " << +state.stop_pci_dma
               << ", efi_option_flag " << +state.efi_option_flag << ", request_kind "
               << state.request_kind << "}";
}

option_state read_option_state() {
    // Values match fields by position, so this order must stay that of option_state: two swapped
    // uint8_t values would still compile.
    return option_state{log_threshold, no_randomize,      skip_initrd,
                        no_chunking,   keep_physical_map, stop_pci_dma,
                        efi_option_flag, framebuffer_request.request_kind};
}

void write_option_state(const option_state& state) {
    log_threshold = state.log_threshold;
    no_randomize = state.no_randomize;
    skip_initrd = state.skip_initrd;
    no_chunking = state.no_chunking;
    keep_physical_map = state.keep_physical_map;
    stop_pci_dma = state.stop_pci_dma;
    efi_option_flag = state.efi_option_flag;
    // The clearing comes first, as it would otherwise wipe the new kind.
    std::memset(&framebuffer_request, 0, sizeof framebuffer_request);
    framebuffer_request.request_kind = state.request_kind;
}

const option_state& image_load_state() {
    return load_state;
}

void reset_option_globals() {
    write_option_state(load_state);
}
