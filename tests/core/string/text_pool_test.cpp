// The pool of shared texts: equal texts share one block, a cut of a larger
// text enters alone, and texts nobody holds any more are swept once the pool
// has doubled, while those still held stay shared.
#include "core/string/text_pool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str_internal.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A value in a block of its own, as a request would bring it.
str fresh(const std::string& text) { return str(text.data(), int(text.size())); }

TEST(text_pool, equal_texts_share_one_block_of_their_own_size)
{
    text_pool pool;
    const str first = pool.share(fresh("pbx.example.org"));
    const str second = pool.share(fresh("pbx.example.org"));
    const str other = pool.share(fresh("Yealink SIP-T46S 66.86.0.15"));
    EXPECT_EQ(str_internal::block(first), str_internal::block(second));
    EXPECT_NE(str_internal::block(first), str_internal::block(other));
    EXPECT_EQ(first, str("pbx.example.org"));
    EXPECT_EQ(pool.size(), 2);

    // A field cut from a packet would keep the whole packet: the pool takes
    // the bytes alone, and the next equal field shares that block.
    const str packet = fresh("REGISTER sip:pbx.example.org SIP/2.0\r\nUser-Agent: Grandstream GXP2170\r\n\r\n");
    const str field = packet.midstr(50, 19);
    ASSERT_EQ(field, str("Grandstream GXP2170"));
    const str kept = pool.share(field);
    EXPECT_NE(str_internal::block(kept), str_internal::block(packet));
    EXPECT_EQ(str_internal::block(pool.share(fresh("Grandstream GXP2170"))), str_internal::block(kept));

    EXPECT_TRUE(pool.share(str()).empty());
    EXPECT_EQ(pool.size(), 3);
}

TEST(text_pool, texts_nobody_holds_go_at_the_next_sweep_and_held_ones_stay_shared)
{
    text_pool pool;
    const str held = pool.share(fresh("realm held by a binding"));
    // A stream of texts each given up at once: the pool never grows past
    // its smallest sweep size.
    for (int i = 0; i < 5000; i++) {
        pool.share(fresh("User-Agent " + std::to_string(i)));
        ASSERT_LE(pool.size(), 64) << i;
    }
    EXPECT_EQ(str_internal::block(pool.share(fresh("realm held by a binding"))), str_internal::block(held));

    // Many texts held at once all stay, and a sweep keeps every one of them.
    std::vector<str> holders;
    for (int i = 0; i < 500; i++) holders.push_back(pool.share(fresh("model " + std::to_string(i))));
    for (int i = 0; i < 500; i++)
        EXPECT_EQ(str_internal::block(pool.share(fresh("model " + std::to_string(i)))),
                  str_internal::block(holders[i]));
    EXPECT_GE(pool.size(), 501);
    holders.clear();
    for (int i = 0; i < 2000; i++) pool.share(fresh("another " + std::to_string(i)));
    EXPECT_LE(pool.size(), 64) << "swept once the texts went";
    EXPECT_EQ(str_internal::block(pool.share(fresh("realm held by a binding"))), str_internal::block(held));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
