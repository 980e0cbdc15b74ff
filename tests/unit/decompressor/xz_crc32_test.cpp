// The CRC32 that the decoder checks headers, blocks and the index with.
#include <gtest/gtest.h>

#include <cstring>

#include "xz.h"

extern "C" uint32_t xz_crc32_table[256];

namespace {

TEST(XzCrc32, TableIsTheReflectedIeeeTable)
{
    std::memset(xz_crc32_table, 0, sizeof(xz_crc32_table));
    xz_crc32_init();
    EXPECT_EQ(xz_crc32_table[0], 0x00000000u);
    EXPECT_EQ(xz_crc32_table[1], 0x77073096u);
    EXPECT_EQ(xz_crc32_table[128], 0xEDB88320u);
    EXPECT_EQ(xz_crc32_table[255], 0x2D02EF8Du);
}

TEST(XzCrc32, ComputesAndContinuesTheCheck)
{
    xz_crc32_init();
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(xz_crc32(digits, sizeof(digits), 0), 0xCBF43926u);
    EXPECT_EQ(xz_crc32(digits + 4, 5, xz_crc32(digits, 4, 0)), 0xCBF43926u);
    EXPECT_EQ(xz_crc32(digits, 0, 0), 0u);
}

// The check bit by bit, as the polynomial defines it.
uint32_t bitwise_crc32(const uint8_t* bytes, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return ~crc;
}

// The bulk is read a word at a time from aligned addresses, with single
// bytes before and after: every start alignment, every length around a
// few words, and every split of a continued calculation must give the
// same value as the plain definition.
TEST(XzCrc32, EqualsTheDefinitionAtEveryAlignmentLengthAndSplit)
{
    xz_crc32_init();
    alignas(4) uint8_t bytes[64 + 3];
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 167u + 13u);
    }
    for (size_t start = 0; start < 4; ++start) {
        for (size_t size = 0; start + size <= sizeof(bytes); ++size) {
            const uint8_t* data = bytes + start;
            const uint32_t expected = bitwise_crc32(data, size);
            ASSERT_EQ(xz_crc32(data, size, 0), expected) << "start " << start << ", size " << size;
            for (size_t split = 1; split < size; ++split) {
                ASSERT_EQ(xz_crc32(data + split, size - split, xz_crc32(data, split, 0)), expected)
                    << "start " << start << ", size " << size << ", split " << split;
            }
        }
    }
}

}  // namespace
