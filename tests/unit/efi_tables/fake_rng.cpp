/*
 * Acts as the firmware's random-number protocol: install registers it, and get_rng records every
 * request, hands out a running byte pattern and returns the scripted status.
 */
#include "fake_rng.h"

#include <cstring>

#include "configuration_tables.h"

fake_rng::fake_rng() : protocol{nullptr, &fake_rng::get_rng} {}

void fake_rng::install(fake_firmware& firmware) {
    firmware.add_protocol(firmware.add_handle(), EFI_RNG_PROTOCOL_GUID, &protocol);
}

std::vector<uint8_t> fake_rng::bytes_of_call(unsigned n) const {
    return n < written.size() ? written[n] : std::vector<uint8_t>{};
}

EFI_STATUS fake_rng::get_rng(EFI_RNG_PROTOCOL* self, const EFI_RNG_ALGORITHM* algorithm,
                             UINTN length, UINT8* value) {
    fake_rng* rng = reinterpret_cast<fake_rng*>(self);
    rng_algorithm kind = rng_algorithm::other;
    if (algorithm == nullptr) {
        kind = rng_algorithm::default_algorithm;
    } else if (guids_equal(*algorithm, EFI_RNG_ALGORITHM_RAW)) {
        kind = rng_algorithm::raw;
    }
    // Read before the push, so the first call is 0 and picks answers[0].
    const unsigned n = static_cast<unsigned>(rng->calls.size());
    rng->calls.push_back({kind, length});
    std::vector<uint8_t> bytes(length);
    for (UINTN i = 0; i < length; ++i) {
        // The counter carries on across calls and wraps after 0xff, so consecutive short calls get
        // different bytes: two of length 4 start at 0x41 and 0x45.
        bytes[i] = rng->next_byte++;
    }
    std::memcpy(value, bytes.data(), length);
    rng->written.push_back(bytes);
    return n < rng->answers.size() ? rng->answers[n] : EFI_SUCCESS;
}
