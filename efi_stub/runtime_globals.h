// How the firmware's runtime services are given virtual addresses. The
// entry sets both from the firmware's properties tables (and may randomise
// the base); the exit from boot services reads them.
#ifndef HALVO_EFI_STUB_RUNTIME_GLOBALS_H
#define HALVO_EFI_STUB_RUNTIME_GLOBALS_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

// The first virtual address given to the packed runtime regions;
// 0x20000000 at image load.
extern uint64_t runtime_va_start;

// Set (1): every runtime region keeps its physical address as its virtual
// one. 0 at image load.
extern uint8_t identity_runtime_map;

#pragma GCC visibility pop

#endif
