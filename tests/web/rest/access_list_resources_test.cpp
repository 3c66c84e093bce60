// The address access list: stored rows and the live lists change together;
// unreadable addresses and lengths out of range change nothing; a listing
// the system made counts down and becomes permanent once edited.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class access_list_resources : public rest_fixture {
protected:
    void TearDown() override
    {
        accesslist.clear();
        rest_fixture::TearDown();
    }
    std::string root() { return basic("root", "root-pw"); }
    std::string post(const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return body_of(rest("POST", "/rest/system/access", root(), body));
    }
    json listed() REQUIRES(ctrl_run_mutex)
    {
        return json(value_of(body_of(rest("GET", "/rest/system/access", root()))));
    }
    static int live(const char* address) { return bw_lookup(ip_port(parse_ip_address(str(address)), 0), 0); }
};

TEST_F(access_list_resources, a_prefix_is_stored_once_and_loaded_into_the_live_lists)
{
    EXPECT_EQ(post("{\"ip\":\"10.0.0.0\",\"netmask\":\"8\",\"type\":\"true\",\"comment\":\"office\"}"), "true");
    EXPECT_EQ(post("{\"ip\":\"10.0.0.0\",\"netmask\":\"8\",\"type\":\"true\",\"comment\":\"head office\"}"), "true");
    json rows = listed();
    ASSERT_EQ(rows.get_array().size(), 1);
    const json& row = rows.get_array()[0];
    EXPECT_EQ(row.member_string(str("adr")), "10.0.0.0");
    EXPECT_EQ(row.member_int(str("mask")), 8);
    EXPECT_EQ(row.member_string(str("type")), "true");
    EXPECT_EQ(row.member_string(str("comment")), "head office");
    EXPECT_FALSE(row.has_int(str("expires")));
    EXPECT_EQ(live("10.1.2.3"), 1);

    // A JSON boolean is no "true": the entry is a blocked one.
    post("{\"ip\":\"2001:db8::\",\"netmask\":\"64\",\"type\":true}");
    rows = listed();
    ASSERT_EQ(rows.get_array().size(), 2);
    EXPECT_EQ(rows.get_array()[1].member_string(str("adr")), "[2001:db8::]");
    EXPECT_EQ(rows.get_array()[1].member_string(str("type")), "false");
    EXPECT_EQ(live("2001:db8::5"), -1);

    // Deleting takes the prefix out of the live lists too.
    const int v6 = rows.get_array()[1].member_int(str("id"));
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/access/" + std::to_string(v6), root())), "true");
    EXPECT_EQ(live("2001:db8::5"), 0);
    EXPECT_EQ(listed().get_array().size(), 1);
}

TEST_F(access_list_resources, unreadable_addresses_and_lengths_out_of_range_change_nothing_and_say_why)
{
    const char* const bad_address =
        "ip: must be an IPv4 address such as 192.0.2.0 or an IPv6 address such as 2001:db8::";
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"{\"ip\":\"10.0.0.0\",\"netmask\":\"33\",\"type\":\"true\"}", "netmask: must be a prefix length from 1 to 32"},
        {"{\"ip\":\"10.0.0.0\",\"netmask\":8,\"type\":\"true\"}", "netmask: must be a prefix length from 1 to 32"},
        {"{\"ip\":\"10.0.0.0\",\"netmask\":\"0\"}", "netmask: must be a prefix length from 1 to 32"},
        {"{\"ip\":\"2001:db8::\",\"netmask\":\"129\"}", "netmask: must be a prefix length from 1 to 128"},
        {"{\"ip\":\"0.0.0.0\",\"netmask\":\"1\",\"type\":\"true\"}",
         "netmask: must be one of the prefix lengths 32, 30 to 20, 16 or 8"},
        {"{\"ip\":\"10.0.0.0\",\"netmask\":\"12\"}", "netmask: must be one of the prefix lengths 32, 30 to 20, 16 or 8"},
        {"{\"ip\":\"2001:db8::\",\"netmask\":\"48\"}", "netmask: must be one of the prefix lengths 128, 96 or 64"},
        {"{\"ip\":\"not an address\",\"netmask\":\"8\"}", bad_address},
        {"{\"ip\":\"10.0.0.0.1\",\"netmask\":\"8\"}", bad_address},
        {"{\"netmask\":\"8\"}", bad_address},
        {"[1,2]", bad_address},
        {"garbage", bad_address},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string reply = rest("POST", "/rest/system/access", root(), c.body);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 400 Bad Request");
        EXPECT_EQ(body_of(reply), std::string("{\"error\":\"") + c.error + "\"}");
        EXPECT_EQ(accesslist.size(), 0);
    }
}

TEST_F(access_list_resources, a_system_listing_counts_down_until_an_edit_makes_it_permanent)
{
    const int row = accesslist.add(false);
    accesslist.set(row, accesslist_col::adr, str("192.0.2.7"), false);
    accesslist.set(row, accesslist_col::mask, str("32"), false);
    accesslist.set(row, accesslist_col::type, str("false"), false);
    accesslist.set(row, accesslist_col::reason, str("failed logins"), false);
    accesslist.set(row, accesslist_col::expires, atimestamp(atimestamp::now().get_time() - 100).get_string(), false);
    const int expires = listed().get_array()[0].member_int(str("expires"));
    // Setting blacklist_expires is an hour by default.
    EXPECT_GE(expires, 3600 - 102);
    EXPECT_LE(expires, 3600 - 100);
    post("{\"ip\":\"192.0.2.7\",\"netmask\":\"32\",\"type\":\"false\",\"comment\":\"for good\"}");
    const json again = listed();
    ASSERT_EQ(again.get_array().size(), 1);
    EXPECT_FALSE(again.get_array()[0].has_int(str("expires")));
    EXPECT_EQ(again.get_array()[0].member_string(str("reason")), "");
}

TEST_F(access_list_resources, delete_takes_every_listed_id_skips_the_rest_and_says_when_none_was_there)
{
    for (int n = 1; n <= 8; n++) post("{\"ip\":\"10.0.0." + std::to_string(n) + "\",\"netmask\":\"32\"}");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/access/3,,7,x,99", root())), "true");
    EXPECT_EQ(accesslist.size(), 6);
    EXPECT_FALSE(accesslist.exists(3));
    EXPECT_FALSE(accesslist.exists(7));
    // A list none of whose ids is there removed nothing and says so.
    const std::string nothing = rest("DELETE", "/rest/system/access/3,x,99", root());
    EXPECT_EQ(status_of(nothing), "HTTP/1.1 404 notfound");
    EXPECT_NE(body_of(nothing).find("nothing was deleted"), std::string::npos) << nothing;
    EXPECT_EQ(accesslist.size(), 6);
    EXPECT_EQ(status_of(rest("GET", "/rest/system/access", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("PATCH", "/rest/system/access", root())), "HTTP/1.1 404 notfound");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
