// Definitions of the boot-option globals at their image-load values. Every
// one is written out, zeros too: they must land in initialised data, since
// the zero-initialised area belongs to the decompressor.
#include "option_globals.h"

uint8_t no_randomize = 1;
uint8_t efi_option_flag = 0;
uint8_t skip_initrd = 0;
uint8_t no_chunking = 0;
uint8_t keep_physical_map = 0;
uint8_t stop_pci_dma = 0;

int32_t efi_option_flag_is_clear() {
    return efi_option_flag == 0 ? 1 : 0;
}
