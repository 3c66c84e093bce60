// The columns that name a server: each kind of value read the way its
// client reads it, a port that is no port and a host that is none refused,
// every other column and value left alone.
#include "pbx/accounts/server_columns.h"

#include <gtest/gtest.h>

#include "tests/support/own_service_listeners.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

TEST(server_columns, refuse_a_server_that_cannot_be_read)
{
    const char* const port = server_port_refusal;
    const char* const host = server_host_refusal;
    const struct {
        const char* table;
        const char* column;
        const char* value;
        const char* refusal;  // nullptr: stored
    } cases[] = {
        {"domains", "acturl_dnd", R"({"method":"POST","url":"http://127.0.0.1:28080/soap"})", nullptr},
        {"domains", "acturl_dnd", R"({"method":"POST","url":"http://127.0.0.1:93616/soap"})", port},
        {"domains", "acturl_emergency", R"({"url":"https://127.0.0.1:-37456/x"})", port},
        {"domains", "acturl_call", R"({"url":"http://user@desk.example.test/"})", host},
        // Not a description: read as the URL itself.
        {"domains", "acturl_call", "http://127.0.0.1:93616/soap", port},
        {"domains", "acturl_call", "", nullptr},
        {"domains", "notification_url", "https://a.example.test/ http://127.0.0.1:65536/push", port},
        {"domains", "notification_url", "https://a.example.test/ http://b.example.test:8080/", nullptr},
        {"domains", "uhll_adr", "192.0.2.7:5010", nullptr},
        {"domains", "uhll_adr", "192.0.2.7:70546", port},
        {"domains", "uhll_adr", "192.0.2.7", port},
        {"domains", "uhll_adr", "", nullptr},
        {"domains", "cdr_adr", "cdr://127.0.0.1:93616 mailto:a@example.test", port},
        {"domains", "cdr_adr", "json://127.0.0.1:-37456/cdr", port},
        {"domains", "cdr_adr", "soaps://records.example.test/cdr trunk://192.0.2.9:4000 file:cdr.csv", nullptr},
        {"domains", "cdr_adr", "trunkin://", host},
        {"ivrnodes", "acturl_settings", R"({"url":"http://127.0.0.1:+28080/"})", port},
        {"ivrnodes", "soap_uri", "goto:100 http://127.0.0.1:4294995376/ivr", port},
        {"trunks", "reg_registrar", "sip.carrier.example.test", nullptr},
        {"trunks", "reg_registrar", "192.0.2.9:5080;transport=tcp", nullptr},
        {"trunks", "reg_registrar", "192.0.2.9:70616", port},
        {"trunks", "outbound_proxy", "sip:[2001:db8::9]:5061;transport=tls;keepalive=crlf", nullptr},
        {"trunks", "outbound_proxy", "sips:192.0.2.9:-60476", port},
        {"trunks", "outbound_proxy", "sip:loopback", nullptr},
        // Columns that name no server keep any text.
        {"domains", "display", "127.0.0.1:93616", nullptr},
        {"trunks", "name", "127.0.0.1:93616", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.value);
        const char* refusal = server_column_refusal(str(c.table), str(c.column), str(c.value));
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr) << refusal;
        } else {
            EXPECT_EQ(refusal, c.refusal);
        }
    }
}

// A trunk's registrar or proxy at one of this server's own ports that speak
// no SIP is refused however the host is written; its SIP ports are SIP's.
TEST(server_columns, a_trunk_at_the_servers_own_web_port_is_refused)
{
    own_service_listeners listeners;
    ASSERT_TRUE(listeners.bound);
    const std::string web_port = listeners.web_port();
    const std::string sip_port = listeners.sip_port();
    for (const std::string& value : {"127.0.0.1:" + web_port, "sip:localhost:" + web_port + ";transport=tcp",
                                     "0.0.0.0:" + web_port, "sips:127.0.0.5:" + web_port, "127.1:" + web_port,
                                     "2130706433:" + web_port, "sip:localhost.:" + web_port})
        EXPECT_EQ(server_column_refusal(str("trunks"), str("outbound_proxy"), value_of(value)), server_own_port_refusal)
            << value;
    EXPECT_EQ(server_column_refusal(str("trunks"), str("reg_registrar"), value_of("127.0.0.1:" + web_port)),
              server_own_port_refusal);
    EXPECT_EQ(server_column_refusal(str("trunks"), str("reg_registrar"), value_of("127.0.0.1:" + sip_port)), nullptr);
    EXPECT_EQ(server_column_refusal(str("trunks"), str("reg_registrar"), value_of("192.0.2.9:" + web_port)), nullptr);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
