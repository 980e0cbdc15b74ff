// The processor registers the EFI stub reads.  On the target these are
// single instructions (processor_registers.cpp); host tests link fakes.
#ifndef HALVO_EFI_STUB_PROCESSOR_REGISTERS_H
#define HALVO_EFI_STUB_PROCESSOR_REGISTERS_H

#include <stdint.h>

#pragma GCC visibility push(hidden)

constexpr uint32_t PSR_MODE_FIELD = 0x1f;
constexpr uint32_t PSR_MODE_HYP = 0x1a;

uint32_t read_cpsr();
uint32_t read_sctlr();
uint32_t read_hsctlr();
uint32_t read_id_mmfr0();

#pragma GCC visibility pop

#endif
