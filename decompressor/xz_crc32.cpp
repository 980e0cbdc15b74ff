// CRC32 of IEEE 802.3 for the XZ decoder's header, block and index checks.
#include "xz.h"

// The lookup table lives in the zero-initialised area and is filled before
// each decoding. External linkage keeps it reachable through the global-
// offset table from position-independent code.
extern "C" uint32_t xz_crc32_table[256];
uint32_t xz_crc32_table[256];

namespace {

constexpr uint32_t crc32_reflected_polynomial = 0xEDB88320u;

}  // namespace

void xz_crc32_init(void)
{
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int step = 0; step < 8; ++step) {
            // Shift one bit out; when it was 1, fold in the polynomial.
            value = (value >> 1) ^ ((value & 1u) != 0 ? crc32_reflected_polynomial : 0u);
        }
        xz_crc32_table[i] = value;
    }
}

uint32_t xz_crc32(const uint8_t* buf, size_t size, uint32_t crc)
{
    // The running value is kept inverted, as the check defines; a new
    // calculation starts from crc = 0.
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc = xz_crc32_table[(crc ^ buf[i]) & 0xFFu] ^ (crc >> 8);
    }
    return ~crc;
}
