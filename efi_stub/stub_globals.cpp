// Definitions of the shared EFI-stub globals, with their values at image
// load. They live in the image's initialised data: the zero-initialised
// area belongs to the decompressor, which clears it after the stub has
// handed over. The stub is built with -fno-zero-initialized-in-bss so that
// a zero value also lands in initialised data; it is written out anyway
// so that no reader has to know that.
#include "stub_globals.h"

EFI_SYSTEM_TABLE* firmware_root_table = nullptr;

int32_t log_threshold = 7;
