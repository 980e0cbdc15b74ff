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

}  // namespace
