// Bind addresses from port lists: bare ports per enabled family, explicit
// hosts as given.
#include "runtime/net/bind_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/local_interfaces.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> texts(const std::vector<str>& values)
{
    std::vector<std::string> result;
    for (const str& value : values) result.push_back(text_of(value));
    return result;
}

TEST(bind_addresses, entries_give_their_addresses_in_order)
{
    const struct {
        const char* text;
        bool ipv4;
        bool ipv6;
        std::vector<std::string> expected;
    } cases[] = {
        {"80 8080", true, true, {"0.0.0.0/80", "[::]/80", "0.0.0.0/8080", "[::]/8080"}},
        {"80 8080", true, false, {"0.0.0.0/80", "0.0.0.0/8080"}},
        {"80", false, true, {"[::]/80"}},
        {"  443   8443 ", true, false, {"0.0.0.0/443", "0.0.0.0/8443"}},
        {"192.168.1.2:8080", false, true, {"192.168.1.2/8080"}},
        {"[2001:db8::2]:8443", true, true, {"2001:db8::2/8443"}},
        // Blanks end an entry; the parts are trimmed of other white space.
        {"10.0.0.1:\t81", true, false, {"10.0.0.1/81"}},
        {"[2001:db8::2]:8443 [::1]", true, false, {"2001:db8::2/8443", "0.0.0.0/[::1]"}},
        {"80\r\n", true, false, {"0.0.0.0/80"}},
        {"", true, true, {}},
        {"   ", true, true, {}},
    };
    for (const auto& c : cases) {
        ipv4_enabled = c.ipv4;
        ipv6_enabled = c.ipv6;
        std::vector<str> result;
        bind_addresses(str(c.text), result);
        EXPECT_EQ(texts(result), c.expected) << c.text;
    }
    ipv4_enabled = true;
    ipv6_enabled = true;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
