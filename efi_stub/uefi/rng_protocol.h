// The random-number protocol of the firmware and the one algorithm GUID
// that the stub names.
#ifndef HALVO_EFI_STUB_UEFI_RNG_PROTOCOL_H
#define HALVO_EFI_STUB_UEFI_RNG_PROTOCOL_H

#include "uefi/base_types.h"
#include "uefi/status_codes.h"

// 3152bca5-eade-433d-862e-c01cdc291f44
constexpr EFI_GUID EFI_RNG_PROTOCOL_GUID = {
    0x3152bca5, 0xeade, 0x433d, {0x86, 0x2e, 0xc0, 0x1c, 0xdc, 0x29, 0x1f, 0x44}};

// An algorithm is named by a GUID.
typedef EFI_GUID EFI_RNG_ALGORITHM;

// Raw entropy straight from the noise source, without a generator behind
// it. e43176d7-b6e8-4827-b784-7ffdc4b68561
constexpr EFI_RNG_ALGORITHM EFI_RNG_ALGORITHM_RAW = {
    0xe43176d7, 0xb6e8, 0x4827, {0xb7, 0x84, 0x7f, 0xfd, 0xc4, 0xb6, 0x85, 0x61}};

struct EFI_RNG_PROTOCOL;

typedef EFI_STATUS (*EFI_RNG_GET_INFO)(EFI_RNG_PROTOCOL* This, UINTN* RNGAlgorithmListSize,
                                       EFI_RNG_ALGORITHM* RNGAlgorithmList);
// Fills RNGValueLength bytes at RNGValue. A null RNGAlgorithm asks for the
// firmware's default algorithm; an algorithm the firmware does not offer
// gives EFI_UNSUPPORTED.
typedef EFI_STATUS (*EFI_RNG_GET_RNG)(EFI_RNG_PROTOCOL* This,
                                      const EFI_RNG_ALGORITHM* RNGAlgorithm,
                                      UINTN RNGValueLength, UINT8* RNGValue);

struct EFI_RNG_PROTOCOL {
    EFI_RNG_GET_INFO GetInfo;
    EFI_RNG_GET_RNG GetRNG;
};

static_assert(sizeof(void*) != 4 || sizeof(EFI_RNG_PROTOCOL) == 8, "RNG protocol layout");

#endif
