// CRC-32 against its published check values.
#include <gtest/gtest.h>

#include "crypto/crc32.h"
#include "crypto_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(crc32, check_values)
{
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0},
        {"a", 0xe8b7be43u},
        {"123456789", 0xcbf43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(crc32(bytes(c.text)), c.crc);
    }
    // All 256 byte values: the table is used at every index.
    str every;
    for (int i = 0; i < 256; i++) every += str(static_cast<unsigned char>(i), 1);
    EXPECT_EQ(crc32(every), 0x29058c73u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
