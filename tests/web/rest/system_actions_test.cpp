// The small system resources: numbers, localization, test e-mail and the
// edit mode, and the translation and page template resources.
#include <gtest/gtest.h>

#include "web/rest/system_actions.h"
#include "web/server/dictionary.h"
#include "web/templates/web_file_store.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class system_actions : public rest_fixture {
protected:
    std::string root() const { return basic("root", "root-pw"); }
};

TEST_F(system_actions, numbers_list_public_aliases_only)
{
    make_extension(domain, {"42", "+15551234567", "123456", "12345", "abc"});
    const int row = user_alias.find(user_alias_col::name, str("+15551234567"));
    user_alias.set(row, user_alias_col::display, str("Front desk"), false);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/numbers", root())),
              R"([{"domain":"pbx.example.test","number":"+15551234567","display":"Front desk","cnam":""},)"
              R"({"domain":"pbx.example.test","number":"123456","display":"123456","cnam":""}])");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/numbers", basic("dadm", "dom-pw"))),
              "HTTP/1.1 403 Permission Denied");
}

TEST_F(system_actions, localization_answers_anybody_with_the_setting_words)
{
    set_registry_value(setting::languages_web, str("en de  fr"));
    set_registry_value(setting::languages_tones, str());
    set_registry_value(setting::languages_audio, str("en"));
    const std::string shown = body_of(rest("GET", "/rest/system/localization"));
    EXPECT_EQ(shown.rfind(R"({"ivr":["en"],"tone":[],"web":["en","de","fr"],"zones":[)", 0), 0u) << shown;
    EXPECT_EQ(text_of(language_list_json(registry_count)), "[]");
    EXPECT_EQ(status_of(rest("POST", "/rest/system/localization", "", "{}")), "HTTP/1.1 404 notfound");
}

TEST_F(system_actions, the_access_check_comes_before_the_method)
{
    for (const char* path : {"/rest/system/testemail", "/rest/system/synckvir", "/rest/system/editlang"}) {
        EXPECT_EQ(status_of(rest("GET", path, basic("dadm", "dom-pw"))), "HTTP/1.1 403 Permission Denied") << path;
        bw_clear_all();
    }
    EXPECT_EQ(status_of(rest("GET", "/rest/system/testemail", root())), "HTTP/1.1 404 notfound");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/synckvir", root(), "{}")), "true");
}

TEST_F(system_actions, the_edit_mode_follows_the_string_true_alone)
{
    set_registry_value(setting::dictionary_url, str());
    const std::string id = rest_log_in("root " + text_of(md5_hex(str("root-pw"))));
    EXPECT_EQ(body_of(rest("POST", "/rest/system/editlang", cookie(id), R"({"editmode":"true"})")), "true");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/editlang", cookie(id))), "true");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/editlang", cookie(id), R"({"editmode":true})")), "true");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/editlang", cookie(id))), "false");
    // Credentials alone have no session to keep the mode in.
    EXPECT_EQ(body_of(rest("POST", "/rest/system/editlang", root(), R"({"editmode":"true"})")), "true");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/editlang", root())), "false");
}

TEST_F(system_actions, translations_key_each_entry_by_its_file)
{
    // A language is known once the English column is there too.
    set_translation(str("common"), str("save"), str("en"), str("Save"));
    set_translation(str(), str("hello"), str("de"), str("Hallo"));
    set_translation(str("common"), str("save"), str("de"), str("Sichern \"jetzt\""));
    EXPECT_EQ(body_of(rest("GET", "/rest/system/translation/de/-,common")),
              R"({"#hello":"Hallo","common#save":"Sichern \"jetzt\""})");
    EXPECT_EQ(status_of(rest("GET", "/rest/system/translation/de")), "HTTP/1.1 404 notfound");
    clear_translations();
}

TEST_F(system_actions, a_page_template_keeps_one_system_copy_beside_the_default)
{
    builtin_web_files.files[str("x.htm")] = str("<p>built in</p>");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/pagetemplate/x.htm", root())), R"("<p>built in</p>")");
    EXPECT_EQ(body_of(rest("POST", "/rest/system/pagetemplate/x.htm", root(), R"("first")")), "{}");
    EXPECT_EQ(body_of(rest("PUT", "/rest/system/pagetemplate/x.htm", root(), R"("<b>second</b>")")), "{}");
    EXPECT_EQ(webpages.select(webpages_col::name, str("x.htm")).size(), 1u);
    EXPECT_EQ(body_of(rest("GET", "/rest/system/pagetemplate/x.htm", root())), R"("<b>second</b>")");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/pagedefault/x.htm", root())), R"("<p>built in</p>")");
    EXPECT_EQ(status_of(rest("DELETE", "/rest/system/pagetemplate/x.htm", root())), "HTTP/1.1 404 notfound");
    // Another system administrator reads the copy but does not store one.
    EXPECT_EQ(status_of(rest("PUT", "/rest/system/pagetemplate/x.htm", basic("sysadm", "sys-pw"), R"("evil")")),
              "HTTP/1.1 403 Permission Denied");
    EXPECT_EQ(body_of(rest("GET", "/rest/system/pagetemplate/x.htm", basic("sysadm", "sys-pw"))),
              R"("<b>second</b>")");
    builtin_web_files.files.erase(str("x.htm"));
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
