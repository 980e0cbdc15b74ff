// Register values that the EFI stub's register reads return in host tests.
#ifndef HALVO_TESTS_FAKE_PROCESSOR_REGISTERS_H
#define HALVO_TESTS_FAKE_PROCESSOR_REGISTERS_H

#include <stdint.h>

struct fake_processor_registers {
    uint32_t cpsr = 0x600001d3;      // SVC, IRQ and FIQ masked
    uint32_t sctlr = 0x00c5187d;     // MMU and caches on
    uint32_t hsctlr = 0x30c50830;    // HYP MMU off
    uint32_t id_mmfr0 = 0x10201105;  // VMSAv7 with long descriptors
};

// What the reads return; a test sets the fields it cares about.
extern fake_processor_registers fake_registers;

#endif
