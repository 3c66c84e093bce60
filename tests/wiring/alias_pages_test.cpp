// What the administrators and a user of two domains reach through curl and
// their cookie jars on the pages that list and delete numbers: a domain
// administrator sees none of the other domain's aliases, a system
// administrator sees every domain's numbers but no stored secret; an alias is deleted only by a form carrying the session's
// token from an administrator of its domain, never by a link or a user; a
// user is refused every administrator page of the shipped set; and on a
// machine without a default route the address for phones is its first
// address outside loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the alias page tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string web_a = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
const std::string web_b = "-H 'Host: other.example.test' http://127.0.0.1:8080";

class alias_pages : public namespace_suite<alias_pages> {
public:
    static constexpr const char* namespace_tag = "aliaspages";

protected:
    void TearDown() override { pbx.server.stop(); }

    // pbx.example.test: 40 (web password "user-pw") and 41, and the number
    // +19785550140 of 40 (alias 3); other.example.test: "zed" (alias 4) with
    // its number +4930555 (alias 5) and a trunk with a password. An
    // administrator of each domain and one of the system.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_domain(dir);
            add_row_columns(dir / "extensions/1.xml", "<web_pass>user-pw</web_pass>");
            write_text(dir / "users/3.xml", "<row><alias>4</alias><domain>2</domain><type>extensions</type><id>3</id>"
                                            "</row>");
            write_text(dir / "users/index.txt", "4");
            write_text(dir / "extensions/3.xml", "<row><first_name>Zed</first_name></row>");
            write_text(dir / "extensions/index.txt", "4");
            write_text(dir / "user_alias/3.xml", "<row><user>1</user><domain>1</domain><name>+19785550140</name></row>");
            write_text(dir / "user_alias/4.xml", "<row><user>3</user><domain>2</domain><name>zed</name></row>");
            write_text(dir / "user_alias/5.xml", "<row><user>3</user><domain>2</domain><name>+4930555</name></row>");
            write_text(dir / "user_alias/index.txt", "6");
            write_table_rows(dir, "trunks", {"<row><name>Their trunk</name><domain>2</domain>"
                                             "<reg_pass>trunk-secret-9</reg_pass></row>"});
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>",
                              "<row><name>badm</name><domain>2</domain><password>other-pw</password></row>",
                              "<row><name>sysadm</name><password>sys-pw</password></row>"});
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass>");
    }

    std::string jar(const std::string& login) const { return (pbx.folder.folder / (login + ".jar")).string(); }
    bool log_in(const std::string& login, const std::string& web, const std::string& password)
    {
        return log_in_with_jar(*ns, jar(login), web, login, password);
    }

    struct answer {
        std::string status;
        std::string body;
    };
    answer request(const std::string& login, const std::string& arguments)
    {
        const std::string output = curl_with_jar(*ns, jar(login), arguments);
        const size_t end = output.rfind('\n');
        return {output.substr(end + 1), output.substr(0, end)};
    }
    // The session's anti-forgery token, as the page's form carries it.
    std::string token_of(const std::string& login, const std::string& web)
    {
        return form_token(request(login, web + "/alias_numbers.htm").body);
    }
    bool alias_kept(int alias) const
    {
        return std::filesystem::exists(pbx.folder.folder / "pbx" / "user_alias" / (std::to_string(alias) + ".xml"));
    }
    // The numbers a system administrator sees.
    std::string numbers_of_a() { return request("sysadm", web_a + "/alias_numbers.htm").body; }

    started_pbx pbx;
};

TEST_F(alias_pages, each_administrator_sees_and_deletes_only_what_his_rights_allow)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm", web_a, "dom-pw"));
    ASSERT_TRUE(log_in("badm", web_b, "other-pw"));
    ASSERT_TRUE(log_in("sysadm", web_a, "sys-pw"));
    ASSERT_TRUE(log_in("40", web_a, "user-pw"));
    ASSERT_TRUE(alias_kept(3) && alias_kept(5)) << "the rows are kept as files of the working folder";

    // A domain's administrator: nothing of the other domain in the lists.
    const answer own = request("dadm", web_a + "/alias_numbers.htm");
    ASSERT_EQ(own.status, "200") << own.body;
    for (const char* theirs : {"zed", "+4930555", "trunk-secret-9"})
        EXPECT_EQ(own.body.find(theirs), std::string::npos) << theirs << "\n" << own.body;
    // A system administrator on the system's pages: every domain's numbers,
    // and a stored password as "***".
    const answer system = request("sysadm", web_a + "/alias_numbers.htm");
    ASSERT_EQ(system.status, "200") << system.body;
    EXPECT_NE(system.body.find("<td>+19785550140</td><td>pbx.example.test</td>"), std::string::npos) << system.body;
    EXPECT_NE(system.body.find("<td>+4930555</td><td>other.example.test</td>"), std::string::npos) << system.body;
    EXPECT_EQ(system.body.find("trunk-secret-9"), std::string::npos) << system.body;
    EXPECT_NE(system.body.find(">***<"), std::string::npos) << system.body;

    // Deletion refused: a link (GET) even from the right administrator, a
    // user's form (the page itself is refused him), the other domain's
    // administrator's form, and a form without the token.
    const std::string dadm_token = token_of("dadm", web_a);
    ASSERT_EQ(dadm_token.size(), 20u);
    const struct {
        const char* who;
        std::string login;
        std::string arguments;
        const char* status;
    } refused[] = {
        {"a link", "dadm", web_a + "/alias_numbers.htm?delalias=3", "200"},
        {"a link with the token", "dadm",
         "-H 'Host: pbx.example.test' 'http://127.0.0.1:8080/alias_numbers.htm?delalias=3&token=" + dadm_token + "'",
         "200"},
        {"a link to the other domain", "dadm", web_a + "/alias_numbers.htm?delalias=5", "200"},
        {"a user", "40", "--data 'delalias=3&token=" + token_of("40", web_a) + "' " + web_a + "/alias_numbers.htm",
         "403"},
        {"the other domain's administrator", "badm",
         "--data 'delalias=3&token=" + token_of("badm", web_b) + "' " + web_b + "/alias_numbers.htm", "200"},
        {"a form without the token", "dadm", "--data 'delalias=3' " + web_a + "/alias_numbers.htm", "403"},
        {"a form for the other domain", "dadm",
         "--data 'delalias=5&token=" + dadm_token + "' " + web_a + "/alias_numbers.htm", "200"},
    };
    for (const auto& c : refused) {
        const answer got = request(c.login, c.arguments);
        EXPECT_EQ(got.status, c.status) << c.who << "\n" << got.body;
        EXPECT_NE(numbers_of_a().find("+19785550140"), std::string::npos) << c.who;
        EXPECT_TRUE(alias_kept(3)) << c.who;
        EXPECT_TRUE(alias_kept(5)) << c.who;
    }

    // The form of A's administrator with his token deletes A's alias.
    const answer deleted =
        request("dadm", "--data 'delalias=3&token=" + dadm_token + "' " + web_a + "/alias_numbers.htm");
    EXPECT_EQ(deleted.status, "200") << deleted.body;
    EXPECT_EQ(numbers_of_a().find("+19785550140"), std::string::npos);
    EXPECT_TRUE(wait_until([&] { return !alias_kept(3); }, std::chrono::seconds(10), std::chrono::milliseconds(50)));
    EXPECT_TRUE(alias_kept(5));
}

TEST_F(alias_pages, a_user_is_refused_every_administrator_page_of_the_set)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("40", web_a, "user-pw"));
    ASSERT_TRUE(log_in("dadm", web_a, "dom-pw"));
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(VANTREL_SOURCE_DIR "/web/files")) {
        const std::string name = entry.path().filename().string();
        const bool admin_page = name.rfind("dom_", 0) == 0 || name.rfind("reg_", 0) == 0;
        if (!admin_page || (entry.path().extension() != ".htm" && entry.path().extension() != ".txt")) continue;
        pages++;
        const answer got = request("40", web_a + "/" + name);
        EXPECT_EQ(got.status, "403") << name << "\n" << got.body.substr(0, 400);
        EXPECT_EQ(got.body.find("+19785550140"), std::string::npos) << name;
        // The domain's administrator is refused the system's pages only.
        const answer admin = request("dadm", web_a + "/" + name);
        EXPECT_EQ(admin.status, name.rfind("reg_", 0) == 0 ? "403" : "200") << name;
    }
    EXPECT_GT(pages, 10);
}

TEST_F(alias_pages, without_a_route_phones_are_given_the_first_address_outside_loopback)
{
    REQUIRE_PEER("curl");
    // An interface of the namespace's own and no default route: the probe
    // toward a public address finds no way out.
    ns->run("sh -c 'ip link add v0 type veth peer name v1 && ip addr add 192.0.2.77/24 dev v0 && ip link set v0 up'");
    ASSERT_NE(ns->run("ip -4 addr show dev v0").find("192.0.2.77"), std::string::npos);
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm", web_a, "dom-pw"));
    const answer got = request("dadm", web_a + "/pbx_address.htm");
    EXPECT_EQ(got.status, "200");
    EXPECT_EQ(got.body, "<p id=\"address\">192.0.2.77</p>\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
