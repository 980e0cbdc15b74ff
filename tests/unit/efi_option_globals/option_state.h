// The option globals as one comparable record, for tests that apply
// command lines and compare what they set; and the one reset of the
// globals to their image-load values, shared by the test binaries that
// apply options or run whole boots many times in one process.
#ifndef HALVO_TESTS_EFI_OPTIONS_OPTION_STATE_H
#define HALVO_TESTS_EFI_OPTIONS_OPTION_STATE_H

#include <cstdint>
#include <ostream>

#include "framebuffer_option.h"

struct option_state {
    int32_t log_threshold;
    uint8_t no_randomize;
    uint8_t skip_initrd;
    uint8_t no_chunking;
    uint8_t keep_physical_map;
    uint8_t stop_pci_dma;
    uint8_t efi_option_flag;
    uint32_t request_kind;
};

bool operator==(const option_state& left, const option_state& right);
std::ostream& operator<<(std::ostream& out, const option_state& state);

// The globals as they are now; request_kind is framebuffer_request's.
option_state read_option_state();

// Writes the globals; framebuffer_request becomes all zero but for its
// kind.
void write_option_state(const option_state& state);

// The globals as the image was loaded with them, read before any test
// ran.
const option_state& image_load_state();

// Writes the globals back to their image-load values: the state above,
// and framebuffer_request all zero (REQUEST_KEEP_MODE) as it is at load.
void reset_option_globals();

#endif
