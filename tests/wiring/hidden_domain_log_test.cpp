// The kept log of a started server when the super administrator hid a
// domain: the billing check's line about the hidden domain reaches another
// system administrator by none of the faces that show kept lines (the log
// page, the log download, REST), and his clearing of the log leaves it,
// while the super administrator sees it on each of them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the log page needs the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
const std::string super_password = "hidlog-Root-Pw7";
const std::string billing_line = "No billing email available for domain other.example.test";

class hidden_domain_log : public namespace_suite<hidden_domain_log> {
public:
    static constexpr const char* namespace_tag = "hiddenlog";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            write_text(dir / "domains" / "2.xml", "<row><name>other.example.test</name><visible>false</visible></row>");
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-Pw7x</password></row>"});
        };
        // Room for every line of the minute the billing check waits.
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(value_of(super_password))) +
                                      "</pw_pass><log_length>5000</log_length>");
    }

    std::string jar(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    // The body of a page or download in the jar's session.
    std::string page(const std::string& jar_name, const std::string& path)
    {
        const std::string output = curl_with_jar(*ns, jar(jar_name), base + path);
        return output.substr(0, output.rfind('\n'));
    }
    std::string rest(const std::string& credentials, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        return ns->run("curl -s --max-time 20 -u " + credentials + " -X " + method + " " +
                       (body.empty() ? std::string() : "-H 'Content-Type: application/json' --data '" + body + "' ") +
                       base + path);
    }
    std::string super_credentials() const { return "admin:" + super_password; }

    started_pbx pbx;
};

TEST_F(hidden_domain_log, a_hidden_domains_lines_are_the_super_administrators_alone)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar("super.jar"), base, "admin", super_password));
    const std::string token = log_in_for_token(*ns, jar("sys.jar"), base, "sysadm", "sys-Pw7x", "/reg_log.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);

    // The billing test of the hidden domain, which has no billing address:
    // the next billing round (once a minute) logs so about it.
    ASSERT_EQ(rest(super_credentials(), "POST", "/rest/domain/other.example.test/billing", "{\"test\":true}"), "true");
    ASSERT_TRUE(wait_until(
        [&] { return rest(super_credentials(), "GET", "/rest/system/log").find(billing_line) != std::string::npos; },
        std::chrono::seconds(150), std::chrono::milliseconds(500)))
        << read_text(pbx.log);

    // The super administrator reads it on every face.
    EXPECT_NE(page("super.jar", "/reg_log.htm").find(billing_line), std::string::npos);
    EXPECT_NE(page("super.jar", "/log.txt").find(billing_line), std::string::npos);

    // The other system administrator reads the log, but nothing of the
    // hidden domain in it.
    const std::string log_page = page("sys.jar", "/reg_log.htm");
    EXPECT_NE(log_page.find("class=\"logText\""), std::string::npos) << log_page;
    const std::string download = page("sys.jar", "/log.txt");
    EXPECT_FALSE(download.empty());
    const std::string listed = rest("sysadm:sys-Pw7x", "GET", "/rest/system/log");
    EXPECT_EQ(listed.front(), '[') << listed;
    for (const std::string* face : {&log_page, &download, &listed}) {
        EXPECT_EQ(face->find("No billing email"), std::string::npos) << *face;
        EXPECT_EQ(face->find("other.example.test"), std::string::npos) << *face;
    }

    // His clearing, on the page and over REST, empties what he sees and
    // leaves the hidden domain's lines to the super administrator.
    const std::string first_line = download.substr(0, download.find('\n'));
    ASSERT_FALSE(first_line.empty());
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way == 0 ? "page" : "REST");
        if (way == 0)
            curl_with_jar(*ns, jar("sys.jar"),
                          "-o /dev/null --data 'token=" + token + "&clearlog=0' " + base + "/reg_log.htm");
        else
            EXPECT_EQ(rest("sysadm:sys-Pw7x", "DELETE", "/rest/system/log"), "{}");
        EXPECT_EQ(page("sys.jar", "/log.txt").find(first_line), std::string::npos) << first_line;
        EXPECT_NE(rest(super_credentials(), "GET", "/rest/system/log").find(billing_line), std::string::npos);
        EXPECT_NE(page("super.jar", "/log.txt").find(billing_line), std::string::npos);
    }
    // The super administrator's clearing takes every line.
    EXPECT_EQ(rest(super_credentials(), "DELETE", "/rest/system/log"), "{}");
    EXPECT_EQ(rest(super_credentials(), "GET", "/rest/system/log").find(billing_line), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
