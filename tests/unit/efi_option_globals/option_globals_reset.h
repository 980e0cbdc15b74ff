// The stub's option globals back at their image-load values, for the test
// binaries that apply options or run whole boots many times in one process.
#ifndef HALVO_TESTS_EFI_OPTION_GLOBALS_RESET_H
#define HALVO_TESTS_EFI_OPTION_GLOBALS_RESET_H

// Writes log_threshold, no_randomize, efi_option_flag, skip_initrd,
// no_chunking, keep_physical_map, stop_pci_dma and the whole
// framebuffer_request record back to the values they held when the
// program was loaded.
void reset_option_globals();

#endif
