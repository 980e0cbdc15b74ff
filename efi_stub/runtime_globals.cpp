// The runtime-map globals at their image-load values, written out so that
// they land in initialised data (the zero-initialised area belongs to the
// decompressor).
#include "runtime_globals.h"

uint64_t runtime_va_start = 0x20000000;

uint8_t identity_runtime_map = 0;
