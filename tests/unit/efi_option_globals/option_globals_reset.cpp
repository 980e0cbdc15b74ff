#include "option_globals_reset.h"

#include <cstdint>

#include "framebuffer_option.h"
#include "option_globals.h"
#include "stub_globals.h"

namespace {

struct option_globals {
    int32_t log_threshold;
    uint8_t no_randomize;
    uint8_t efi_option_flag;
    uint8_t skip_initrd;
    uint8_t no_chunking;
    uint8_t keep_physical_map;
    uint8_t stop_pci_dma;
    framebuffer_mode_request framebuffer_request;
};

// Taken during dynamic initialisation, which runs after the constant
// initialisation that gives the globals their image-load values and
// before any test: so the values come from the stub's own definitions and
// are never restated here.
const option_globals at_load = {log_threshold,     no_randomize, efi_option_flag,
                                skip_initrd,       no_chunking,  keep_physical_map,
                                stop_pci_dma,      framebuffer_request};

}  // namespace

void reset_option_globals() {
    log_threshold = at_load.log_threshold;
    no_randomize = at_load.no_randomize;
    efi_option_flag = at_load.efi_option_flag;
    skip_initrd = at_load.skip_initrd;
    no_chunking = at_load.no_chunking;
    keep_physical_map = at_load.keep_physical_map;
    stop_pci_dma = at_load.stop_pci_dma;
    framebuffer_request = at_load.framebuffer_request;
}
