// The status page's resource: the figures object, the day's peaks and the
// five charts as bitmaps a real reader recognises, for system
// administrators only.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "core/json/json.h"
#include "pbx/calls/call_life_cycle.h"
#include "server/command_line.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/rest/status_resources.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class status_resources : public rest_fixture {
protected:
    std::string root() { return basic("root", "root-pw"); }
};

// What file(1) makes of the bytes.
std::string file_type(const std::string& bytes)
{
    const std::string path = "status_chart.bmp";
    std::ofstream(path, std::ios::binary) << bytes;
    std::string said;
    if (FILE* pipe = ::popen(("file -b " + path).c_str(), "r")) {
        char buffer[256];
        while (::fgets(buffer, sizeof buffer, pipe)) said += buffer;
        ::pclose(pipe);
    }
    std::remove(path.c_str());
    return said;
}

int le32(const std::string& bytes, size_t at)
{
    return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8 | int(uint8_t(bytes[at + 2])) << 16 |
           int(uint8_t(bytes[at + 3])) << 24;
}

TEST(traffic_rate, a_peak_per_slot_becomes_a_rate_per_second_rounded_to_a_tenth)
{
    const struct {
        int peak;
        const char* text;
    } cases[] = {{0, "0.0"}, {17, "0.0"}, {18, "0.1"}, {53, "0.1"}, {54, "0.2"}, {3600, "10.0"}, {3617, "10.0"}};
    for (const auto& c : cases) EXPECT_EQ(text_of(traffic_rate_text(c.peak)), c.text) << c.peak;
}

TEST_F(status_resources, the_status_object_tells_the_installation_s_figures)
{
    finished_calls = finished_call_counters{};
    const std::string reply = rest("GET", "/rest/system/status", root());
    ASSERT_EQ(status_of(reply), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(reply, "Content-Type"), "application/json");
    const json status(value_of(body_of(reply)));
    ASSERT_EQ(status.get_type(), json::type_object) << body_of(reply);
    EXPECT_EQ(text_of(status.member_string(str("version"))).rfind(vantrel_version, 0), 0u);
    EXPECT_FALSE(status.member_string(str("cwd")).empty());
    EXPECT_EQ(status.member_string(str("fsstat")).rightstr(1), "%") << body_of(reply);
    for (const char* zero : {"total_calls", "total_attempts", "total_duration", "email_alert", "current_calls"})
        EXPECT_EQ(status.member_int(str(zero)), 0) << zero;
    EXPECT_EQ(status.member_int(str("domains")), 2);
    EXPECT_EQ(status.member_int(str("users")), users.get_size());
    // A system administrator's figures leave out a domain the super
    // administrator hid, with its accounts.
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const int hidden_accounts = int(users.select(users_col::domain, str(other_domain, 1)).size());
    ASSERT_GT(hidden_accounts, 0);
    const json for_system(value_of(body_of(rest("GET", "/rest/system/status", basic("sysadm", "sys-pw")))));
    EXPECT_EQ(for_system.member_int(str("domains")), 1);
    EXPECT_EQ(for_system.member_int(str("users")), users.get_size() - hidden_accounts);
    EXPECT_EQ(json(value_of(body_of(rest("GET", "/rest/system/status", root())))).member_int(str("domains")), 2);
    domains.set(other_domain, domains_col::visible, str(), false);
    EXPECT_TRUE(status.has_array(str("dns_servers")));
    EXPECT_TRUE(status.has_array(str("pbx_server_ip")));
    EXPECT_TRUE(status.member_string(str("memstat")).is_number());

    finished_calls.connected = 3;
    finished_calls.unconnected = 2;
    finished_calls.talk_seconds = 95;
    const json later(value_of(body_of(rest("GET", "/rest/system/status", root()))));
    EXPECT_EQ(later.member_int(str("total_calls")), 3);
    EXPECT_EQ(later.member_int(str("total_attempts")), 2);
    EXPECT_EQ(later.member_int(str("total_duration")), 95);
    finished_calls = finished_call_counters{};
}

TEST_F(status_resources, the_charts_are_bitmaps_and_other_names_and_methods_are_not_found)
{
    for (const char* name : {"performance.bmp", "calls.bmp", "registrations.bmp", "mos.bmp", "traffic.bmp"}) {
        const std::string reply = rest("GET", std::string("/rest/system/status/") + name, root());
        ASSERT_EQ(status_of(reply), "HTTP/1.1 200 Ok") << name;
        EXPECT_EQ(header_of(reply, "Content-Type"), "image/bmp") << name;
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache") << name;
        const std::string image = body_of(reply);
        EXPECT_EQ(file_type(image).rfind("PC bitmap", 0), 0u) << name << ": " << file_type(image);
        ASSERT_GT(image.size(), 26u) << name;
        EXPECT_EQ(le32(image, 18), 241) << name;
        EXPECT_EQ(le32(image, 22), 101) << name;
    }
    EXPECT_EQ(status_of(rest("GET", "/rest/system/status/foo.bmp", root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/status", root(), "{}")), "HTTP/1.1 404 notfound");
}

TEST_F(status_resources, the_peaks_are_texts_and_only_system_administrators_see_any_of_it)
{
    const json limits(value_of(body_of(rest("GET", "/rest/system/status/limits", root()))));
    EXPECT_TRUE(limits.member_string(str("calls")).is_number());
    EXPECT_TRUE(limits.member_string(str("registrations")).is_number());
    EXPECT_EQ(limits.member_string(str("traffic")).find(str_view(".")), limits.member_string(str("traffic")).length() - 2);
    for (const char* path : {"/rest/system/status", "/rest/system/status/limits", "/rest/system/status/calls.bmp"}) {
        EXPECT_EQ(status_of(rest("GET", path, basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied") << path;
        EXPECT_EQ(status_of(rest("GET", path)), "HTTP/1.1 403 Permission Denied") << path;
    }
    EXPECT_EQ(status_of(rest("GET", "/rest/system/status", basic("sysadm", "sys-pw"))), "HTTP/1.1 200 Ok");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
