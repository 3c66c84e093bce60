// Web sessions of a started vantrel end with the password they signed in
// with, whichever face changes it: the user's own page (which asks for the
// current password, so a copied session cannot take the account), the
// domain administrator's account page and list import, REST and SOAP. curl
// holds each session in a cookie jar of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the session tests need the packed web files"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class session_passwords : public namespace_suite<session_passwords> {
public:
    static constexpr const char* namespace_tag = "sessionpw";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_tenant_with_extension(dir);
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>"});
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + text_of(md5_hex(str("root-Pw7x"))) +
                                      "</pw_pass>");
    }
    std::string jar(const std::string& name) const { return (pbx.folder.folder / (name + ".jar")).string(); }
    // curl with the jar, following the redirect a form post is answered by.
    std::string curl(const std::string& who, const std::string& arguments)
    {
        return curl_with_jar(*ns, jar(who), "-L " + arguments);
    }
    // A fresh sign-in of 40 in the jar; the session's token, empty when
    // the password did not sign in.
    std::string user_signs_in(const std::string& who, const std::string& password)
    {
        std::filesystem::remove(jar(who));
        return log_in_for_token(*ns, jar(who), base, "40", password, "/usr_core_settings.htm");
    }
    // The jar's session still opens the user's page, its forms and token.
    bool signed_in(const std::string& who) { return !form_token(curl(who, base + "/usr_core_settings.htm")).empty(); }
    bool password_signs_in(const std::string& password) { return !user_signs_in("probe", password).empty(); }
    // The user's own passwords form, as the page posts it.
    std::string own_change(const std::string& who, const std::string& token, const std::string& fields)
    {
        return curl(who, "-F token=" + token + " -F editaccount=true " + fields + " " + base + "/usr_core_settings.htm");
    }

    started_pbx pbx;
};

TEST_F(session_passwords, the_own_change_asks_the_current_password_and_keeps_only_its_own_session)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string own = user_signs_in("own", "user40-Pw7");
    ASSERT_FALSE(own.empty()) << read_text(pbx.log);
    ASSERT_FALSE(user_signs_in("other", "user40-Pw7").empty());

    // A copied session (here the other one) sets a password without the
    // current one, or with a wrong one: refused, nothing changes.
    const std::string other_token = form_token(curl("other", base + "/usr_core_settings.htm"));
    for (const std::string& fields : {std::string("-F web_pass=Taken-Pw9z"),
                                      std::string("-F web_pass=Taken-Pw9z -F current_web_pass=guess-Pw1"),
                                      std::string("-F extensions:web_pass:id=Taken-Pw9z")}) {
        SCOPED_TRACE(fields);
        const std::string answer = own_change("other", other_token, fields);
        EXPECT_NE(answer.find("the current password is wrong"), std::string::npos) << answer;
        // Told beside the current password, not beside the new one.
        EXPECT_NE(answer.find("id=\"refused_current_web_pass\""), std::string::npos) << answer;
        EXPECT_EQ(answer.find("id=\"refused_web_pass\""), std::string::npos) << answer;
    }
    EXPECT_FALSE(password_signs_in("Taken-Pw9z"));
    EXPECT_TRUE(signed_in("own"));
    EXPECT_TRUE(signed_in("other"));

    // The page asks for the new password twice: copies that differ, or a
    // second one left empty, change nothing, in words.
    for (const std::string& again : {std::string(" -F web_pass_again=Fresh-Pw8r"), std::string()}) {
        const std::string refused = own_change("own", own,
                                               "-F web_pass=Fresh-Pw8q -F current_web_pass=user40-Pw7 "
                                               "-F web_pass_twice=true" + again);
        EXPECT_NE(refused.find("the two new web passwords are not the same"), std::string::npos) << refused;
    }
    EXPECT_FALSE(password_signs_in("Fresh-Pw8q"));
    EXPECT_TRUE(signed_in("other"));

    // With the current password the change is made: the session that made
    // it stays, the other one is signed out.
    const std::string answer = own_change("own", own,
                                          "-F web_pass=Fresh-Pw8q -F current_web_pass=user40-Pw7 "
                                          "-F web_pass_twice=true -F web_pass_again=Fresh-Pw8q");
    EXPECT_EQ(answer.find("the current password is wrong"), std::string::npos) << answer;
    EXPECT_TRUE(signed_in("own")) << read_text(pbx.log);
    // The other one's next page sends it to the sign-in page, told why.
    const std::string sent = curl_with_jar(*ns, jar("other"), "-o /dev/null -w '%{redirect_url}' " + base +
                                                                  "/usr_core_settings.htm");
    EXPECT_NE(sent.find("/welcome.htm?signed_out=password"), std::string::npos) << sent;
    EXPECT_FALSE(signed_in("other"));
    EXPECT_TRUE(password_signs_in("Fresh-Pw8q"));
    EXPECT_FALSE(password_signs_in("user40-Pw7"));
}

TEST_F(session_passwords, a_change_by_an_administrator_over_any_face_ends_the_users_sessions)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string dadm = log_in_for_token(*ns, jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_accounts.htm");
    ASSERT_FALSE(dadm.empty()) << read_text(pbx.log);
    const std::filesystem::path csv = pbx.folder.folder / "update.csv";
    const std::filesystem::path soap = pbx.folder.folder / "modify.xml";
    std::string password = "user40-Pw7";
    const struct {
        const char* face;
        const char* next;
    } faces[] = {
        {"account page", "Page-Pw8a"}, {"list import", "List-Pw8b"}, {"REST", "Rest-Pw8c"}, {"SOAP", "Soap-Pw8d"},
    };
    for (const auto& f : faces) {
        SCOPED_TRACE(f.face);
        ASSERT_FALSE(user_signs_in("user", password).empty()) << read_text(pbx.log);
        const std::string next = f.next;
        const std::string face = f.face;
        if (face == "account page") {
            curl("dadm", "-o /dev/null '" + base + "/dom_account.htm?id=1'");
            curl("dadm", "-F token=" + dadm + " -F editaccount=true -F web_pass=" + next + " " + base +
                             "/dom_account.htm");
        } else if (face == "list import") {
            write_text(csv, "type,alias,web_pass\nextensions,40," + next + "\n");
            curl("dadm", "-F token=" + dadm + " -F addacc=1 -F type=modify -F csv1=@" + csv.string() + " " + base +
                             "/dom_accounts.htm");
        } else if (face == "REST") {
            ns->run("curl -s --max-time 20 -u dadm:dom-Pw7x -X PUT -H 'Content-Type: application/json' --data "
                    "'{\"web_pass\":\"" + next + "\"}' " + base + "/rest/domain/pbx.example.test/user_settings/40");
        } else {
            // A trusted client (localhost by default) runs as the system.
            write_text(soap, "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                             "<soapenv:Body><ModifyAccount><Domain>pbx.example.test</Domain><Type>extensions</Type>"
                             "<Name>40</Name><web_pass>" + next + "</web_pass></ModifyAccount></soapenv:Body>"
                             "</soapenv:Envelope>");
            ns->run("curl -s --max-time 20 -H 'Content-Type: text/xml' --data-binary @" + soap.string() + " " + base +
                    "/soap");
        }
        EXPECT_TRUE(password_signs_in(next)) << read_text(pbx.log);
        EXPECT_FALSE(signed_in("user")) << read_text(pbx.log);
        // The administrator's own session is no session of the account.
        EXPECT_FALSE(form_token(curl("dadm", base + "/dom_accounts.htm")).empty());
        password = next;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
