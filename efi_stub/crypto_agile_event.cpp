// The size of a crypto-agile event. The digests in such an event carry no
// length of their own: each digest's size is that of its algorithm, which
// only the log's header event records.
#include "crypto_agile_event.h"

#include <string.h>

#include "uefi/tcg_event_log.h"
#include "unaligned_reads.h"

namespace {

// The number of algorithms that a valid header event lists, or 0 when
// `header` is not a valid header event.
uint32_t header_algorithm_count(const uint8_t* header) {
    if (read_le32(header + TCG_PCR_EVENT_PCR_INDEX_OFFSET) != 0 ||
        read_le32(header + TCG_PCR_EVENT_EVENT_TYPE_OFFSET) != EV_NO_ACTION) {
        return 0;
    }
    for (uint32_t i = 0; i < TCG_PCR_EVENT_DIGEST_SIZE; ++i) {
        if (header[TCG_PCR_EVENT_DIGEST_OFFSET + i] != 0) {
            return 0;
        }
    }
    static_assert(sizeof(TCG_SPEC_ID_EVENT03_SIGNATURE) == SPEC_ID_EVENT_SIGNATURE_SIZE,
                  "the signature is compared with its NUL");
    if (memcmp(header + SPEC_ID_EVENT_SIGNATURE_OFFSET, TCG_SPEC_ID_EVENT03_SIGNATURE,
               SPEC_ID_EVENT_SIGNATURE_SIZE) != 0) {
        return 0;
    }
    const uint32_t count = read_le32(header + SPEC_ID_EVENT_NUMBER_OF_ALGORITHMS_OFFSET);
    // The list of digest sizes must lie inside the header event's own data;
    // a count beyond it would send the lookups below past the event.
    const uint64_t list_end = SPEC_ID_EVENT_DIGEST_SIZES_OFFSET +
                              static_cast<uint64_t>(count) * SPEC_ID_EVENT_DIGEST_SIZE_ENTRY_SIZE;
    const uint64_t data_end = TCG_PCR_EVENT_HEADER_SIZE +
                              static_cast<uint64_t>(read_le32(header + TCG_PCR_EVENT_EVENT_SIZE_OFFSET));
    if (list_end > data_end) {
        return 0;
    }
    return count;
}

// Finds the digest size of `algorithm` in the header's list: the first
// entry with that id. False when the header does not list it.
bool find_digest_size(const uint8_t* header, uint32_t algorithm_count, uint16_t algorithm,
                      uint32_t* digest_size) {
    const uint8_t* entry = header + SPEC_ID_EVENT_DIGEST_SIZES_OFFSET;
    for (uint32_t i = 0; i < algorithm_count; ++i, entry += SPEC_ID_EVENT_DIGEST_SIZE_ENTRY_SIZE) {
        if (read_le16(entry) == algorithm) {
            *digest_size = read_le16(entry + 2);
            return true;
        }
    }
    return false;
}

}  // namespace

uint32_t crypto_agile_event_size(const void* event, const void* header_event) {
    const uint8_t* header = static_cast<const uint8_t*>(header_event);
    const uint8_t* bytes = static_cast<const uint8_t*>(event);

    const uint32_t algorithm_count = header_algorithm_count(header);
    if (algorithm_count == 0) {
        return 0;
    }
    const uint32_t digest_count = read_le32(bytes + TCG_PCR_EVENT2_DIGEST_COUNT_OFFSET);
    if (digest_count != algorithm_count) {
        return 0;
    }

    // The position is kept in 64 bits and checked after each step, so that
    // sizes from a damaged log cannot wrap it back into the event.
    uint64_t position = TCG_PCR_EVENT2_DIGESTS_OFFSET;
    for (uint32_t i = 0; i < digest_count; ++i) {
        uint32_t digest_size = 0;
        if (!find_digest_size(header, algorithm_count, read_le16(bytes + position),
                              &digest_size)) {
            return 0;
        }
        position += 2 + static_cast<uint64_t>(digest_size);
        if (position > UINT32_MAX) {
            return 0;
        }
    }

    const uint32_t event_size = read_le32(bytes + position);
    position += 4 + static_cast<uint64_t>(event_size);
    if (read_le32(bytes + TCG_PCR_EVENT2_EVENT_TYPE_OFFSET) == 0 && event_size == 0) {
        return 0;
    }
    if (position > UINT32_MAX) {
        return 0;
    }
    return static_cast<uint32_t>(position);
}
