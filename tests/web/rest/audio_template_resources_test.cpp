// Audio file rows (type, description and domain; deletion with the file and
// the settings that play it) and the installation's copies of web files
// over the built-in ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/templates/web_file_store.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class audio_template_resources : public rest_fixture {
protected:
    void TearDown() override
    {
        builtin_web_files.files.clear();
        rest_fixture::TearDown();
    }
    std::string root() { return basic("root", "root-pw"); }
};

TEST_F(audio_template_resources, audio_rows_are_listed_changed_and_deleted_with_their_file)
{
    const std::string added =
        body_of(rest("POST", "/rest/system/audio", root(), "{\"type\":\"moh\",\"string\":\"Welcome\",\"desc\":\"x\"}"));
    const int row = std::stoi(added);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/audio", root())),
              "{\"" + added + "\":{\"file\":\"\",\"type\":\"moh\",\"description\":\"Welcome\",\"domain\":\"\"}}");
    // A domain that is not there takes no row.
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/audio/" + added, root(), "{\"domain\":\"55\"}")), added);
    EXPECT_EQ(text_of(audiofiles.get(row, audiofiles_col::domain)), "");
    const std::string other = std::to_string(other_domain);
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/audio/" + added, root(), "{\"domain\":\"" + other + "\",\"type\":3}")),
              added);
    EXPECT_EQ(text_of(audiofiles.get(row, audiofiles_col::domain)), other);
    EXPECT_EQ(text_of(audiofiles.get(row, audiofiles_col::atype)), "moh");
    // A file that is not there is not changed, and the answer says so.
    const std::string missing = rest("PUT", "/rest/system/audio/77", root(), "{\"type\":\"x\"}");
    EXPECT_EQ(status_of(missing), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(missing), R"({"error":"no such audio file; nothing was stored"})");
    EXPECT_FALSE(audiofiles.exists(77));

    // Deleting removes the file and every ring-back setting that named it.
    std::filesystem::create_directories("audio_upload");
    std::ofstream("audio_upload/hello.wav") << "RIFF";
    audiofiles.set(row, audiofiles_col::name, str("audio_upload/hello.wav"), false);
    users.set(alice, users_col::rb, str(row, 1), false);
    domains.set(domain, domains_col::rbb, str(row, 1), false);
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/audio/" + added, root())), added);
    EXPECT_FALSE(audiofiles.exists(row));
    EXPECT_FALSE(std::filesystem::exists("audio_upload/hello.wav"));
    EXPECT_EQ(text_of(users.get(alice, users_col::rb)), "");
    EXPECT_EQ(text_of(domains.get(domain, domains_col::rbb)), "");
    EXPECT_EQ(body_of(rest("DELETE", "/rest/system/audio/77", root())), "0");

    EXPECT_EQ(status_of(rest("GET", "/rest/system/audio", basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(status_of(rest("PATCH", "/rest/system/audio", root())), "HTTP/1.1 404 notfound");
}

// An audio row of a domain the super administrator hid is, for another
// system administrator, not there: not listed, changed or deleted, and no
// row is given to that domain.
TEST_F(audio_template_resources, a_hidden_domains_audio_rows_are_not_there_for_another_system_administrator)
{
    domains.set(other_domain, domains_col::visible, str("false"), false);
    const std::string sysadm = basic("sysadm", "sys-pw");
    const int hidden = audiofiles.add(false);
    audiofiles.set(hidden, audiofiles_col::domain, str(other_domain, 1), false);
    audiofiles.set(hidden, audiofiles_col::desc, str("Theirs"), false);
    const int own = audiofiles.add(false);
    audiofiles.set(own, audiofiles_col::domain, str(domain, 1), false);
    const int missing = own + 10;
    const std::string listed = body_of(rest("GET", "/rest/system/audio", sysadm));
    EXPECT_EQ(listed.find("Theirs"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"" + std::to_string(own) + "\""), std::string::npos) << listed;
    const auto path = [](int row) { return "/rest/system/audio/" + std::to_string(row); };
    EXPECT_EQ(body_of(rest("DELETE", path(hidden), sysadm)), body_of(rest("DELETE", path(missing), sysadm)));
    // A change of either is refused in the same words.
    const std::string hidden_put = rest("PUT", path(hidden), sysadm, R"({"string":"Changed"})");
    EXPECT_EQ(status_of(hidden_put), "HTTP/1.1 404 notfound");
    EXPECT_EQ(hidden_put, rest("PUT", path(missing), sysadm, R"({"string":"Changed"})"));
    EXPECT_EQ(text_of(audiofiles.get(hidden, audiofiles_col::desc)), "Theirs");
    rest("PUT", path(own), sysadm, "{\"domain\":\"" + std::to_string(other_domain) + "\"}");
    EXPECT_EQ(audiofiles.get(own, audiofiles_col::domain).to_int(), domain);
    EXPECT_NE(body_of(rest("GET", "/rest/system/audio", root())).find("Theirs"), std::string::npos);
    audiofiles.clear();
}

TEST_F(audio_template_resources, a_stored_copy_stands_in_for_the_built_in_file_until_it_is_deleted)
{
    builtin_web_files.files[str("mail.htm")] = str("<p>built in</p>");
    const int domain_copy = webpages.add(false);
    webpages.set(domain_copy, webpages_col::name, str("mail.htm"), false);
    webpages.set(domain_copy, webpages_col::domain, str(domain, 1), false);
    webpages.set(domain_copy, webpages_col::content, str("domain's"), false);

    const std::string file = "/rest/system/webtempl/mail.htm";
    EXPECT_EQ(body_of(rest("GET", file, root())), "<p>built in</p>");
    EXPECT_EQ(header_of(rest("GET", file, root()), "Content-Type"), "text/html");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/webtempl", root())), "[]");
    EXPECT_EQ(body_of(rest("PUT", file, root(), "\"<p>\\\"ours\\\"</p>\"")), "true");
    EXPECT_EQ(body_of(rest("GET", file, root())), "<p>\"ours\"</p>");
    // Another value than a text leaves the copy, and the answer says so.
    EXPECT_EQ(status_of(rest("POST", file, root(), "{\"x\":1}")), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(body_of(rest("GET", file, root())), "<p>\"ours\"</p>");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/webtempl", root())), "[\"mail.htm\"]");
    EXPECT_EQ(body_of(rest("DELETE", file, root())), "true");
    EXPECT_EQ(body_of(rest("GET", file, root())), "<p>built in</p>");
    EXPECT_EQ(body_of(rest("DELETE", file, root())), "{\"error\":\"the installation has no copy of mail.htm\"}");
    EXPECT_EQ(status_of(rest("DELETE", file, root())), "HTTP/1.1 404 notfound");
    // The domain's copy was neither listed nor touched.
    EXPECT_EQ(text_of(webpages.get(domain_copy, webpages_col::content)), "domain's");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/webtempl/never.htm", root())), "");

    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/webtempl", root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("GET", file, basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied");
}

// The installation's copies run in the super administrator's browser too:
// another system administrator reads them but neither stores nor removes one.
TEST_F(audio_template_resources, only_the_super_administrator_changes_an_installation_copy)
{
    builtin_web_files.files[str("reg_index.htm")] = str("<p>built in</p>");
    const std::string file = "/rest/system/webtempl/reg_index.htm";
    const std::string system_admin = basic("sysadm", "sys-pw");
    for (const char* method : {"PUT", "POST"}) {
        SCOPED_TRACE(method);
        const std::string answer = rest(method, file, system_admin, "\"<script>evil()</script>\"");
        EXPECT_EQ(status_of(answer), "HTTP/1.1 403 Permission Denied");
        EXPECT_NE(body_of(answer).find("only the super administrator"), std::string::npos) << answer;
    }
    EXPECT_EQ(webpages.find(webpages_col::name, str("reg_index.htm")), 0);
    EXPECT_EQ(body_of(rest("GET", file, system_admin)), "<p>built in</p>");
    EXPECT_EQ(body_of(rest("PUT", file, root(), "\"<p>super's</p>\"")), "true");
    EXPECT_EQ(status_of(rest("DELETE", file, system_admin)), "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(rest("GET", file, system_admin)), "<p>super's</p>");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
