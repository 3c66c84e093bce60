// The host table: names with the search domain, comments, tabs, 0.0.0.0
// lines, later lines winning, the family check of the lookup that asks, and
// reading again only 2 s after the last read.
#include "runtime/dns/hosts_file.h"

#include <gtest/gtest.h>

#include "runtime/dns/dns_message.h"
#include "tests/runtime/dns/dns_test_util.h"

namespace VANTREL_TEST_FILE_ID {

using namespace dns_test;

namespace {

std::string lookup(const char* name, int type)
{
    str value;
    return resolver.cache_lookup(str(name), type, value) ? text_of(value) : "<none>";
}

TEST(hosts_file, answers_a_and_aaaa_lookups_first)
{
    resolver_scene scene;
    replace_file(scene.resolv, "nameserver 192.0.2.1\nsearch Corp.Example\n");
    replace_file(scene.hosts, "# the test's host table\n"
                              "127.0.0.1\tlocalhost Loop.corp.example\n"
                              "  10.0.0.7 first.corp.example second.corp.example # see.also\n"
                              "10.0.0.8 tabbed.corp.example\tother.corp.example\n"
                              "# 10.0.0.9 commented.corp.example\n"
                              "0.0.0.0 blocked.corp.example\n"
                              "not-an-address named.corp.example\n"
                              "10.0.0.1 twice.corp.example\n"
                              "10.0.0.2 twice.corp.example\n"
                              "2001:db8::7 six.corp.example\n");
    resolver.add_cache(str("six.corp.example"), str("10.9.9.9"), 600, dns_code_a);
    resolver.add_cache(str("blocked.corp.example"), str("10.9.9.8"), 600, dns_code_a);

    struct {
        const char* name;
        int type;
        const char* expected;
    } cases[] = {
        {"loop", dns_code_a, "127.0.0.1"},  // one label: the search domain is added
        {"LOOP.corp.example", dns_code_a, "127.0.0.1"},
        {"first.corp.example", dns_code_a, "10.0.0.7"},
        {"second", dns_code_a, "10.0.0.7"},
        {"see.also", dns_code_a, "<none>"},  // "#" starts a comment, not a name
        {"tabbed.corp.example", dns_code_a, "10.0.0.8"},
        {"other.corp.example", dns_code_a, "10.0.0.8"},
        {"commented.corp.example", dns_code_a, "<none>"},
        {"blocked.corp.example", dns_code_a, "10.9.9.8"},  // 0.0.0.0 lines add nothing
        {"named.corp.example", dns_code_a, "<none>"},
        {"twice.corp.example", dns_code_a, "10.0.0.2"},
        {"six.corp.example", dns_code_aaaa, "2001:db8::7"},  // as written, no brackets
        {"six.corp.example", dns_code_a, "10.9.9.9"},       // wrong family: the cache
        {"first.corp.example", dns_code_srv, "<none>"},     // the table is for A and AAAA only
    };
    for (const auto& c : cases) EXPECT_EQ(lookup(c.name, c.type), c.expected) << c.name << " " << c.type;

    // The table is read again only 2 s after the last read.
    replace_file(scene.hosts, "10.0.0.99 first.corp.example\n");
    EXPECT_EQ(lookup("first.corp.example", dns_code_a), "10.0.0.7");
    advance_ms(2001);
    EXPECT_EQ(lookup("first.corp.example", dns_code_a), "10.0.0.99");
    EXPECT_EQ(lookup("second.corp.example", dns_code_a), "<none>");
}

TEST(hosts_file, a_missing_table_reads_as_empty)
{
    resolver_scene scene;
    replace_file(scene.hosts, "10.0.0.1 there.example\n");
    EXPECT_EQ(text_of(hosts_lookup(str("there.example"))), "10.0.0.1");
    std::remove(scene.hosts.c_str());
    advance_ms(2001);
    EXPECT_EQ(text_of(hosts_lookup(str("there.example"))), "");
    // The name is looked up as given: callers prepare it.
    replace_file(scene.hosts, "10.0.0.1 there.example\n");
    advance_ms(2001);
    EXPECT_EQ(text_of(hosts_lookup(str("There.Example"))), "");
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
