// The software update resource (progress as text/html, started by the super
// administrator alone, an address that is no https:// one ending it at once)
// and the local address with or without the web port.
#include <gtest/gtest.h>

#include "admin/update/software_update.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class update_resources : public rest_fixture {
protected:
    void SetUp() override
    {
        rest_fixture::SetUp();
        update_progress = software_update_progress();
    }
    void TearDown() override
    {
        update_progress = software_update_progress();
        rest_fixture::TearDown();
    }
    std::string root() const { return basic("root", "root-pw"); }
    std::string sysadm() const { return basic("sysadm", "sys-pw"); }
};

TEST_F(update_resources, an_update_is_started_by_the_super_administrator_alone)
{
    const std::string before = rest("GET", "/rest/system/swupdate", sysadm());
    EXPECT_EQ(header_of(before, "Content-Type"), "text/html");
    EXPECT_EQ(body_of(before), R"({"total":0,"done":0,"initiated":false,"finished":false,"success":false})");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/swupdate", sysadm(), R"({"url":"https://127.0.0.1/x"})")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_FALSE(update_progress.initiated);
    // A list over plain HTTP is refused: the update ends at once, failed.
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/swupdate", root(), R"({"url":"http://127.0.0.1/list.xml"})")), "true");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/swupdate", root())),
              R"({"total":0,"done":0,"initiated":true,"finished":true,"success":false})");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/swupdate", root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/swupdate", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(update_resources, the_local_address_carries_the_port_unless_it_is_80)
{
    const std::string local = text_of(ip_to_text(get_ip_adr(parse_ip_address(str("127.0.0.1"))), true));
    set_registry_value(setting::ip_http_port, str("8080"));
    EXPECT_EQ(body_of(rest("GET", "/rest/system/getip/127.0.0.1", sysadm())), "{\"localip\":\"" + local + ":8080\"}");
    set_registry_value(setting::ip_http_port, str("80"));
    EXPECT_EQ(body_of(rest("GET", "/rest/system/getip/127.0.0.1", sysadm())), "{\"localip\":\"" + local + "\"}");
    // No IPv4 address: the route towards the public destination, or none.
    const std::string towards_public = text_of(ip_to_text(get_ip_adr(parse_ip_address(str("8.8.8.8"))), true));
    for (const char* element : {"", "/::1", "/nonsense"})
        EXPECT_EQ(body_of(rest("GET", std::string("/rest/system/getip") + element, sysadm())),
                  "{\"localip\":\"" + towards_public + "\"}")
            << element;
    EXPECT_EQ(body_of(rest("POST", "/rest/system/getip", sysadm(), "{\"a\":1}")), "{}");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/getip", sysadm())), "HTTP/1.1 404 notfound");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
