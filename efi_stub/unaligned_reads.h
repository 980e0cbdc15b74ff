// Reads of little-endian values at any byte address. Firmware records such
// as the TPM event log pack their fields without alignment, and the stub
// is built without unaligned accesses (they fault with the MMU off), so
// the values are put together from single bytes.
#ifndef HALVO_EFI_STUB_UNALIGNED_READS_H
#define HALVO_EFI_STUB_UNALIGNED_READS_H

#include <stdint.h>

inline uint16_t read_le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t read_le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t read_le64(const uint8_t* bytes) {
    return static_cast<uint64_t>(read_le32(bytes)) |
           (static_cast<uint64_t>(read_le32(bytes + 4)) << 32);
}

#endif
