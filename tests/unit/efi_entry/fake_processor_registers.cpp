// Host stand-ins for the EFI stub's processor register reads.

#include "fake_processor_registers.h"

#include "processor_registers.h"

fake_processor_registers fake_registers;

uint32_t read_cpsr() { return fake_registers.cpsr; }
uint32_t read_sctlr() { return fake_registers.sctlr; }
uint32_t read_hsctlr() { return fake_registers.hsctlr; }
uint32_t read_id_mmfr0() { return fake_registers.id_mmfr0; }
