// The boot options that the stub itself understands, as set by the
// command-line parser (boot_options.h) and read by later boot steps.
// log_threshold, the message filter that "quiet" and "efi=debug" change,
// is one of the shared globals of stub_globals.h.
//
// All live in initialised data and hold their image-load values until the
// options are applied, once, early in the boot. The flags hold 0 or 1.
#ifndef HALVO_EFI_STUB_OPTION_GLOBALS_H
#define HALVO_EFI_STUB_OPTION_GLOBALS_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// Set: the runtime virtual base is not randomised. Set at load; "nokaslr"
// sets it again and nothing clears it.
extern uint8_t no_randomize;

// Set by every "efi" option that has a value; only
// efi_option_flag_is_clear reads it.
extern uint8_t efi_option_flag;

// "noinitrd": no initial RAM disk is loaded.
extern uint8_t skip_initrd;

// "efi" item "nochunk"; read by nothing.
extern uint8_t no_chunking;

// "efi" item "novamap": boot services are left without installing a
// runtime virtual map.
extern uint8_t keep_physical_map;

// "efi" items "disable_early_pci_dma" and "no_disable_early_pci_dma": PCI
// bus masters are stopped before boot services are left.
extern uint8_t stop_pci_dma;

// 1 when efi_option_flag is 0, else 0.
int32_t efi_option_flag_is_clear();

#pragma GCC visibility pop

#endif
