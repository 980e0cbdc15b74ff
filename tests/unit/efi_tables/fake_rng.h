// A random-number protocol for the tests: it fills buffers with a known
// pattern, answers each call with a status the test chose, and logs the
// calls.
#ifndef HALVO_TESTS_EFI_TABLES_FAKE_RNG_H
#define HALVO_TESTS_EFI_TABLES_FAKE_RNG_H

#include <stdint.h>

#include <vector>

#include "fake_firmware.h"
#include "uefi/rng_protocol.h"

enum class rng_algorithm { raw, default_algorithm, other };

struct rng_call {
    rng_algorithm algorithm;
    UINTN length;
};

struct fake_rng {
    // Must stay the first member: GetRNG finds the fake from This.
    EFI_RNG_PROTOCOL protocol;
    // The status of call n (from 0); calls beyond the list succeed.
    std::vector<EFI_STATUS> answers;
    // Each call writes its bytes even when it fails, as a firmware that
    // gives up half-way may: the stub must not trust or keep them.
    uint8_t next_byte = 0x41;
    std::vector<rng_call> calls;

    fake_rng();
    // Puts the protocol on a new handle of the fake firmware.
    void install(fake_firmware& firmware);
    // The bytes that call n (from 0) wrote.
    std::vector<uint8_t> bytes_of_call(unsigned n) const;

    std::vector<std::vector<uint8_t>> written;
    static EFI_STATUS get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                              UINTN length, UINT8* value);
};

#endif
