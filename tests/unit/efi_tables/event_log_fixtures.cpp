/*
 * Builds event log records as byte vectors, field by field in little-endian order, so neither
 * struct padding nor the host's byte order affects them. Each record starts as a filled vector
 * whose fields are then overwritten through the put_le helpers, which check no bounds. A
 * packed_log or a final-events table then joins finished records without padding, so later events
 * can start at odd addresses.
 */
#include "event_log_fixtures.h"

#include <cstring>

void put_le16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put_le32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void put_le64(uint8_t* at, uint64_t value) {
    put_le32(at, static_cast<uint32_t>(value));
    put_le32(at + 4, static_cast<uint32_t>(value >> 32));
}

bytes spec_id_header_event(const std::vector<algorithm_size>& algorithms) {
    // Data: signature (16), platformClass (4), specVersionMinor, Major,
    // errata, uintnSize (1 each), numberOfAlgorithms (4), the list (4
    // each), vendorInfoSize (1).
    const uint32_t data_size = 24 + 4 + 4 * static_cast<uint32_t>(algorithms.size()) + 1;
    // 32 bytes of fixed fields come before the data; two algorithms give 37 data bytes and 69 in
    // all. The zero fill already supplies the digest and vendorInfoSize.
    bytes event(32 + data_size, 0);
    put_le32(&event[0], 0);
    put_le32(&event[4], 3);
    put_le32(&event[28], data_size);
    // 16 bytes take in the literal's terminating NUL, which is part of the signature.
    std::memcpy(&event[32], "Spec ID Event03", 16);
    event[32 + 21] = 2;  // specVersionMajor
    event[32 + 23] = 2;  // uintnSize: 64-bit UINTN
    put_le32(&event[56], static_cast<uint32_t>(algorithms.size()));
    for (size_t i = 0; i < algorithms.size(); ++i) {
        put_le16(&event[60 + 4 * i], algorithms[i].algorithm);
        put_le16(&event[62 + 4 * i], algorithms[i].digest_size);
    }
    return event;
}

bytes sha1_sha256_header_event() {
    return spec_id_header_event({{TPM_ALG_SHA1, 20}, {TPM_ALG_SHA256, 32}});
}

bytes agile_event(uint32_t event_type, const std::vector<algorithm_size>& digests,
                  uint32_t event_size) {
    return agile_event(event_type, digests, event_size, event_size);
}

bytes agile_event(uint32_t event_type, const std::vector<algorithm_size>& digests,
                  uint32_t event_size, uint32_t data_bytes) {
    bytes event(12, 0);
    put_le32(&event[0], 7);
    put_le32(&event[4], event_type);
    put_le32(&event[8], static_cast<uint32_t>(digests.size()));
    for (const algorithm_size& digest : digests) {
        const size_t at = event.size();
        // Keep an index, not a pointer: resize may move the buffer. The fill also covers the two
        // id bytes, which the next line overwrites.
        event.resize(at + 2 + digest.digest_size, static_cast<uint8_t>(digest.algorithm));
        put_le16(&event[at], digest.algorithm);
    }
    const size_t at = event.size();
    event.resize(at + 4 + data_bytes, 0x5a);
    put_le32(&event[at], event_size);
    return event;
}

bytes tcg12_event(uint32_t event_type, uint32_t event_size) {
    // The fill reaches the digest at bytes 8 to 27 too, so it is nonzero here, unlike in the
    // header event.
    bytes event(32 + event_size, 0x33);
    put_le32(&event[0], 0);
    put_le32(&event[4], event_type);
    put_le32(&event[28], event_size);
    return event;
}

void packed_log::add(const bytes& event) {
    // Taken before the insert, so it is where this event starts.
    offsets.push_back(data.size());
    data.insert(data.end(), event.begin(), event.end());
}

bytes final_events_table(uint64_t number_of_events, const std::vector<bytes>& events) {
    bytes table(16, 0);
    put_le64(&table[0], 1);
    // Stored as given, not checked against events.size(), so a test can make the two disagree.
    put_le64(&table[8], number_of_events);
    for (const bytes& event : events) {
        table.insert(table.end(), event.begin(), event.end());
    }
    return table;
}
