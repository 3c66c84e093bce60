// Trunk configuration through a started vantrel: curl posts the trunk form
// of the domain's trunk page with the administrator's cookie and token, and
// sipp, playing the provider's registrar on 127.0.0.2:5070, sees the new
// trunk's REGISTER; again after the list's REGISTER link and after a restart.
// Another domain's administrator posting the form or a text at that trunk
// changes nothing, and headless Chromium shows a trunk's stored markup as
// text in the three trunk lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the trunk page tests need the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class trunk_configuration : public namespace_suite<trunk_configuration> {
public:
    static constexpr const char* namespace_tag = "trunkconf";

protected:
    void TearDown() override
    {
        pbx.server.stop();
        registrar.stop();
    }

    // Domain 2 beside the test data's domain, an administrator of each, and
    // trunk 1 of domain 1 whose stored values carry markup.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_domain(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>",
                              "<row><name>oadm</name><domain>2</domain><password>oth-Pw7x</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>&lt;b&gt;x&lt;/b&gt;</name><type>gateway</type><domain>1</domain>"
                              "<reg_account>&lt;b&gt;x&lt;/b&gt;</reg_account>"
                              "<outbound_proxy>&lt;i&gt;p&lt;/i&gt;</outbound_proxy></row>"});
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass>");
    }
    // The same working directory started again, as after a reboot.
    bool restart()
    {
        pbx.server.stop();
        pbx.log = pbx.folder.folder / "log_restart.txt";
        if (!pbx.server.start({"ip", "netns", "exec", ns->name, VANTREL_BINARY, "--no-daemon", "--dir", pbx.dir.string()},
                              (pbx.folder.folder / "stdout_restart.txt").string(), pbx.log.string()))
            return false;
        return wait_until([&] { return read_text(pbx.log).find("The server is running") != std::string::npos; },
                          std::chrono::seconds(20), std::chrono::milliseconds(100)) &&
               wait_for_tcp_listener(*ns, 8080);
    }

    bool start_registrar()
    {
        const std::string file = pbx.write_sipp_scenario("registrar", sipp_registrar_steps());
        messages = pbx.folder.folder / "registrar_messages.txt";
        return registrar.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-i", "127.0.0.2", "-p",
                                "5070", "-nostdin", "-trace_msg", "-message_file", messages.string()},
                               (pbx.folder.folder / "registrar_out.txt").string(),
                               (pbx.folder.folder / "registrar_err.txt").string());
    }
    int registers_seen() const { return count_of(read_text(messages), "REGISTER sip:"); }
    bool registers_reach(int count)
    {
        return wait_until([&] { return registers_seen() >= count; }, std::chrono::seconds(20),
                          std::chrono::milliseconds(100));
    }

    std::string jar(const std::string& who) const { return (pbx.folder.folder / (who + ".jar")).string(); }
    std::string curl(const std::string& who, const std::string& arguments)
    {
        return curl_with_jar(*ns, jar(who), arguments);
    }
    // Logs in and reads the session's token from the trunk page's form.
    std::string log_in(const std::string& who, const std::string& account, const std::string& password)
    {
        return log_in_for_token(*ns, jar(who), base, account, password, "/dom_trunks.htm");
    }
    std::string trunk_file(int id) const { return read_text(pbx.dir / "trunks" / (std::to_string(id) + ".xml")); }

    started_pbx pbx;
    peer_process registrar;
    std::filesystem::path messages;
};

TEST_F(trunk_configuration, a_trunk_from_the_form_registers_after_the_post_the_link_and_a_restart)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(start_registrar());
    const std::string token = log_in("dadm", "dadm", "dom-Pw7x");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);

    curl("dadm", "-F token=" + token +
                     " -F addtrunk=true -F trunk= -F name=provider -F type=register"
                     " -F reg_registrar=127.0.0.2:5070 -F reg_account=prov -F reg_user=prov -F reg_pass=prov-Pw7 " +
                     base + "/dom_trunks.htm");
    ASSERT_TRUE(registers_reach(1)) << read_text(pbx.log);
    const std::string first = read_text(messages);
    EXPECT_NE(first.find("REGISTER sip:127.0.0.2:5070"), std::string::npos) << first;
    EXPECT_NE(first.find("sip:prov@"), std::string::npos) << first;

    // The trunk got the next id, 2; its REGISTER link asks for another.
    ASSERT_FALSE(trunk_file(2).empty());
    const int before_link = registers_seen();
    curl("dadm", base + "/dom_trunks.htm?trunkreg=2");
    EXPECT_TRUE(registers_reach(before_link + 1)) << read_text(pbx.log);

    const int before_restart = registers_seen();
    ASSERT_TRUE(restart()) << read_text(pbx.log);
    EXPECT_TRUE(registers_reach(before_restart + 1)) << read_text(pbx.log);
}

TEST_F(trunk_configuration, another_domains_administrator_changes_no_trunk_of_this_domain)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in("oadm", "oadm@other.example.test", "oth-Pw7x");
    ASSERT_EQ(token.size(), 20u) << read_text(pbx.log);
    const std::string before = trunk_file(1);
    ASSERT_FALSE(before.empty());
    for (const char* fields :
         {"-F addtrunk=true -F trunk=1 -F name=mine -F type=register -F reg_registrar=127.0.0.9",
          "-F savetrunk=true -F trunk=1 -F 'text=Type: register\r\nRegRegistrar: 127.0.0.9'",
          "-F deletetrunk=true -F trunk=1", "-F trunkdel=1"}) {
        SCOPED_TRACE(fields);
        curl("oadm", "-F token=" + token + " " + fields + " " + base + "/dom_trunks.htm");
        EXPECT_EQ(trunk_file(1), before);
    }
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "trunks" / "2.xml"));
}

TEST_F(trunk_configuration, chromium_shows_stored_markup_as_text_in_the_three_lists)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    // Left in the build folder beside the other pages' screenshot.
    const std::string screenshot =
        (std::filesystem::path(VANTREL_SCREENSHOT_PATH).parent_path() / "trunk_lists_screenshot.png").string();
    std::filesystem::remove(screenshot);
    const std::string result =
        ns->run("/usr/bin/python3 " VANTREL_SOURCE_DIR "/tests/wiring/trunk_lists_browser.py " + base +
                " dadm dom-Pw7x trunk_lists.htm " + screenshot + " 2>&1");
    const std::string lines[] = {"domain_trunks 0|", "all_trunks 0|", "trunk_links 0|<b>x</b>"};
    for (const std::string& start_of_line : lines) EXPECT_NE(result.find(start_of_line), std::string::npos) << result;
    EXPECT_NE(result.find("domain_trunks 0|<b>x</b> (1) <b>x</b> <i>p</i>"), std::string::npos) << result;
    EXPECT_NE(result.find("all_trunks 0|<b>x</b> (1) <b>x</b> <i>p</i>"), std::string::npos) << result;
    EXPECT_TRUE(std::filesystem::exists(screenshot));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
