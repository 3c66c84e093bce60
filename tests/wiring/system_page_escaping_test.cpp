// The system administrator's shipped pages of a started vantrel, fetched by
// curl with the administrator's cookie jar: text that outsiders or other
// administrators typed (an access-list comment and reason, a domain's name,
// a provisioning value) reaches the access list, the domain chooser and the
// provisioning parameters as text, never as markup.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the page tests need the packed shipped pages"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class system_page_escaping : public namespace_suite<system_page_escaping> {
public:
    static constexpr const char* namespace_tag = "pageescape";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            write_table_rows(dir, "domains", {"<row><name>pbx.example.test</name></row>",
                                              "<row><name>&lt;b&gt;x&lt;/b&gt;</name></row>"});
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-pw</password></row>"});
            write_table_rows(dir, "accesslist",
                             {"<row><adr>10.0.0.0</adr><mask>8</mask><type>true</type>"
                              "<comment>&lt;b&gt;x&lt;/b&gt;</comment></row>",
                              "<row><adr>192.0.2.7</adr><mask>32</mask><type>false</type>"
                              "<reason>&lt;i&gt;flood&lt;/i&gt;</reason></row>"});
            // A parameter the shipped phone description declares: a start
            // marks every other one inactive, and the page lists active ones.
            write_table_rows(dir, "pnp_parms",
                             {"<row><name>yealink_firmware</name><display>VLAN</display><vendor>Kvir</vendor>"
                              "<value>\"&gt;&lt;b&gt;x&lt;/b&gt;</value><active>true</active></row>"});
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                              "<pw_pass>not-empty-here</pw_pass>") &&
               wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                          std::chrono::seconds(10), std::chrono::milliseconds(50));
    }

    std::string jar() const { return (pbx.folder.folder / "sysadm.jar").string(); }

    // The page's body; its status must be 200.
    std::string page(const std::string& name)
    {
        const std::string output = curl_with_jar(*ns, jar(), base + "/" + name);
        const size_t end = output.rfind('\n');
        EXPECT_EQ(output.substr(end + 1), "200") << name << ": " << output;
        return output.substr(0, end);
    }

    started_pbx pbx;
};

TEST_F(system_page_escaping, typed_text_shows_as_text_on_the_access_domain_and_provisioning_pages)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar(), base, "sysadm", "sys-pw"));

    const std::string access = page("reg_access.htm");
    // The kind's word before the remark comes from the page's dictionary,
    // which the packed test set does not carry.
    EXPECT_NE(access.find("<td>10.0.0.0/8</td><td>"), std::string::npos) << access;
    EXPECT_NE(access.find(" [&#60;b&#62;x&#60;/b&#62;]</td><td>-</td>"), std::string::npos) << access;
    EXPECT_NE(access.find("<td>192.0.2.7/32</td><td>"), std::string::npos) << access;
    EXPECT_NE(access.find(" (&#60;i&#62;flood&#60;/i&#62;)</td><td>-</td>"), std::string::npos) << access;

    const std::string domains = page("reg_domains.htm");
    EXPECT_NE(domains.find("<option value=\"2\">&#60;b&#62;x&#60;/b&#62;</option>"), std::string::npos) << domains;

    const std::string parameters = page("reg_pnp.htm");
    EXPECT_NE(parameters.find("<td class=\"vendor\">Kvir</td>"), std::string::npos) << parameters;
    EXPECT_NE(parameters.find("name=\"yealink_firmware\" id=\"yealink_firmware\" type=\"text\" "
                              "value=\"&#34;&#62;&#60;b&#62;x&#60;/b&#62;\""),
              std::string::npos)
        << parameters;

    for (const std::string* body : {&access, &domains, &parameters}) {
        EXPECT_EQ(body->find("<b>x"), std::string::npos) << *body;
        EXPECT_EQ(body->find("<i>flood"), std::string::npos) << *body;
        EXPECT_EQ(body->find("{ssi"), std::string::npos) << *body;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
