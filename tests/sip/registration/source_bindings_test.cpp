// The source index of the registrar: keys of one source stay in the order
// they were added, a pair is held once, and removing one pair leaves the
// others of its source, also among many bindings behind one address.
#include <gtest/gtest.h>

#include <vector>

#include "sip/registration/source_bindings.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<str> keys_of(const source_bindings& index, const char* source)
{
    std::vector<str> keys;
    auto [first, last] = index.equal_range(str(source));
    for (auto it = first; it != last; ++it) keys.push_back(it->second);
    return keys;
}

TEST(source_bindings, keys_keep_their_order_and_each_pair_is_held_once)
{
    source_bindings index;
    index.emplace(str("udp:192.0.2.1:5060"), str("z-first"));
    index.emplace(str("udp:192.0.2.1:5060"), str("a-second"));
    index.emplace(str("udp:192.0.2.1:5060"), str("z-first"));
    index.emplace(str("udp:192.0.2.2:5060"), str("z-first"));
    EXPECT_EQ(keys_of(index, "udp:192.0.2.1:5060"), (std::vector<str>{str("z-first"), str("a-second")}));
    EXPECT_EQ(index.size(), 3u);
    EXPECT_TRUE(index.holds(str("udp:192.0.2.2:5060")));
    EXPECT_FALSE(index.holds(str("tcp:192.0.2.2:5060")));

    // A pair not held changes nothing; the held one goes alone.
    index.erase(str("udp:192.0.2.1:5060"), str("nobody"));
    index.erase(str("udp:192.0.2.1:5060"), str("z-first"));
    EXPECT_EQ(keys_of(index, "udp:192.0.2.1:5060"), (std::vector<str>{str("a-second")}));
    EXPECT_EQ(keys_of(index, "udp:192.0.2.2:5060"), (std::vector<str>{str("z-first")}));

    // Added again after its removal, a key comes last.
    index.emplace(str("udp:192.0.2.1:5060"), str("z-first"));
    EXPECT_EQ(keys_of(index, "udp:192.0.2.1:5060"), (std::vector<str>{str("a-second"), str("z-first")}));

    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.holds(str("udp:192.0.2.2:5060")));
    index.emplace(str("udp:192.0.2.2:5060"), str("z-first"));
    EXPECT_EQ(index.size(), 1u);
}

TEST(source_bindings, many_bindings_behind_one_address)
{
    source_bindings index;
    const str office("udp:198.51.100.7:5060");
    for (int i = 0; i < 5000; i++) index.emplace(office, str(i, 1));
    for (int i = 0; i < 5000; i += 2) index.erase(office, str(i, 1));
    for (int i = 1; i < 5000; i += 2) index.emplace(office, str(i, 1));
    const std::vector<str> left = keys_of(index, "udp:198.51.100.7:5060");
    ASSERT_EQ(left.size(), 2500u);
    EXPECT_EQ(left.front(), str("1"));
    EXPECT_EQ(left.back(), str("4999"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
