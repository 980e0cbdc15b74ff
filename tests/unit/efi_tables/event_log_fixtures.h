// Crafted TPM event logs for the tests: the header event of a crypto-agile
// log, crypto-agile events and TCG 1.2 events, as bytes, and a log that
// packs them one after the other.
#ifndef HALVO_TESTS_EFI_TABLES_EVENT_LOG_FIXTURES_H
#define HALVO_TESTS_EFI_TABLES_EVENT_LOG_FIXTURES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

using bytes = std::vector<uint8_t>;

// Algorithm ids of the TCG registry that the tests use.
constexpr uint16_t TPM_ALG_SHA1 = 0x0004;
constexpr uint16_t TPM_ALG_SHA256 = 0x000b;
constexpr uint16_t TPM_ALG_SM3_256 = 0x0012;

struct algorithm_size {
    uint16_t algorithm;
    uint16_t digest_size;
};

// The first event of a crypto-agile log: a TCG_PCR_EVENT (PCR 0,
// EV_NO_ACTION, zero digest) whose data is the "Spec ID Event03" record
// listing `algorithms`.
bytes spec_id_header_event(const std::vector<algorithm_size>& algorithms);

// The header event that real firmware writes for SHA-1 and SHA-256 banks.
bytes sha1_sha256_header_event();

// A TCG_PCR_EVENT2 (PCR 7) carrying one digest of each listed algorithm,
// `digest_size` bytes each (filled with the algorithm's low byte), and
// `event_size` data bytes.
bytes agile_event(uint32_t event_type, const std::vector<algorithm_size>& digests,
                  uint32_t event_size);
// The same with only `data_bytes` bytes of data behind the EventSize
// field: an event that claims more than is there (a huge EventSize).
bytes agile_event(uint32_t event_type, const std::vector<algorithm_size>& digests,
                  uint32_t event_size, uint32_t data_bytes);

// A TCG_PCR_EVENT of the TCG 1.2 format with `event_size` data bytes.
bytes tcg12_event(uint32_t event_type, uint32_t event_size);

// Events packed one after the other, with the offset of each.
struct packed_log {
    bytes data;
    std::vector<size_t> offsets;

    void add(const bytes& event);
    const uint8_t* event(size_t n) const { return data.data() + offsets[n]; }
};

void put_le16(uint8_t* at, uint16_t value);
void put_le32(uint8_t* at, uint32_t value);
void put_le64(uint8_t* at, uint64_t value);

// The final-events table: version 1, `number_of_events`, then the events.
bytes final_events_table(uint64_t number_of_events, const std::vector<bytes>& events);

#endif
