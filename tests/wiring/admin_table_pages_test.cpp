// Administration tables through the started server and curl: a sipp phone
// registers extension 40 with markup in its User-Agent and its Call-ID, and
// the registrations table a system administrator fetches shows them as
// text, never as markup; a domain administrator asking for another
// domain's button profile by its id gets neither its keys nor its export.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the registration page test needs the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

std::string register_step(bool credentials)
{
    return R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:40@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::string(credentials ? "2" : "1") + R"( REGISTER
Contact: <sip:40@[local_ip]:[local_port];transport=[transport]>
)" + (credentials ? "[authentication]\n" : "") + R"(Expires: 3600
Max-Forwards: 70
User-Agent: <b>x</b>
Content-Length: 0

    ]]>
  </send>
)";
}

class admin_table_pages : public namespace_suite<admin_table_pages> {
public:
    static constexpr const char* namespace_tag = "admtables";

protected:
    void TearDown() override { pbx.server.stop(); }

    std::string curl(const std::string& arguments)
    {
        const std::string jar = (pbx.folder.folder / "admin.jar").string();
        return ns->run("curl -s --max-time 20 -b " + jar + " -c " + jar + " -w '%{http_code}\\n' " + arguments);
    }

    started_pbx pbx;
};


TEST_F(admin_table_pages, a_phones_user_agent_shows_as_text)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("curl");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        // An administrator of no domain: a system administrator.
        write_table_rows(dir, "admins", {"<row><name>sadm</name><password>sys-pw</password></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                               "<pw_pass>not-empty-here</pw_pass>"
                               "<save_registration>true</save_registration>"))
        << read_text(pbx.log);

    const std::filesystem::path file = pbx.folder.folder / "register.xml";
    write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">" +
                         register_step(false) + "  <recv response=\"401\" auth=\"true\"/>\n" + register_step(true) +
                         "  <recv response=\"200\"/>\n</scenario>\n");
    const std::string steps = read_text(file);
    const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() +
                                " -t u1 -i 127.0.0.1 -p 5072 -m 1 -au 40 -ap secret40-Xq -cid_str '<i>%u-%p@%s'" +
                                sipp_auth_uri_option(steps) + " -nostdin -timeout 15s -timeout_error >" +
                                (pbx.folder.folder / "sipp_out.txt").string() + " 2>&1";
    const int status = std::system(ns->inside(command).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_text(pbx.folder.folder / "sipp_out.txt") << read_text(pbx.log);

    curl("-o /dev/null " + base + "/welcome.htm");
    ASSERT_EQ(curl("-o /dev/null --data 'login_account=sadm&login_password=sys-pw' " + base + "/login.htm"),
              "302\n");
    // The binding is stored once the control half answered the engine; the
    // page is asked again until it shows the row.
    std::string page;
    ASSERT_TRUE(wait_until(
        [&] {
            page = curl(base + "/registration_table.htm");
            return page.find("<td>pbx.example.test</td><td>40</td>") != std::string::npos;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(200)))
        << page << read_text(pbx.log);
    EXPECT_NE(page.find("<td>&#60;b&#62;x&#60;/b&#62;</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td>&#60;i&#62;1-"), std::string::npos) << page;
    for (const char* markup : {"<b>", "<i>"}) EXPECT_EQ(page.find(markup), std::string::npos) << markup;
}

TEST_F(admin_table_pages, a_button_profile_of_another_domain_shows_nothing)
{
    REQUIRE_PEER("curl");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        write_table_rows(dir, "button_lists", {"<row><name>mine</name><domain>1</domain></row>",
                                               "<row><name>theirs</name><domain>2</domain></row>"});
        write_table_rows(dir, "buttons",
                         {"<row><profile>1</profile><number>1</number><type>line</type><parameter>own-key</parameter>"
                          "</row>",
                          "<row><profile>2</profile><number>1</number><type>speed</type>"
                          "<parameter>their-secret</parameter></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                               "<pw_pass>not-empty-here</pw_pass>"))
        << read_text(pbx.log);
    curl("-o /dev/null " + base + "/welcome.htm");
    ASSERT_EQ(curl("-o /dev/null --data 'login_account=dadm&login_password=dom-pw' " + base + "/login.htm"),
              "302\n");

    const std::string own = curl(base + "/button_profile.htm?button=1");
    EXPECT_NE(own.find("name=\"c1\" id=\"c1\" value=\"own-key\""), std::string::npos) << own;
    EXPECT_NE(own.find("var keys = '1;line;own-key;\\n';"), std::string::npos) << own;
    const std::string foreign = curl(base + "/button_profile.htm?button=2");
    EXPECT_NE(foreign.find("id='linecount' value='1'"), std::string::npos) << foreign;
    EXPECT_EQ(foreign.find("their-secret"), std::string::npos) << foreign;
    EXPECT_NE(foreign.find("var keys = '';"), std::string::npos) << foreign;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
