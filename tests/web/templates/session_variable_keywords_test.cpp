// The session readers and the choice markers through the real engine and
// frame: each reader's escaping, which readers leave a variable behind, the
// markers' tests with the attribute dropped when they fail, the request
// parameters always escaped, and the settings shown only to the system's
// administrators and never when secret.
#include "web/templates/session_variable_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/settings/settings.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class session_variable_keywords : public template_test::fixture {
protected:
    std::string rendered(const char* text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str("p.htm"));
        return joined(request);
    }
};

TEST_F(session_variable_keywords, readers_escape_for_the_place_they_stand)
{
    log_in(session::user, {{"x", "a\"b<c>&d'e\r\nf"}, {"lines", "one\r\n  two"}});
    const struct {
        const char* include;
        const char* expected;
    } cases[] = {
        {"{ssi var x}", "a\"b<c>&d'e\r\nf"},
        {"{ssi varv x}", "a&#34;b&#60;c&#62;&#38;d&#39;e\r\nf"},
        {"{ssi varx x}", "a&quot;b&lt;c&gt;&amp;d&apos;e\r\nf"},
        {"{ssi varj x}", "a\\\"b<c>&d'e\\r\\nf"},
        {"{ssi varh lines}", "one<br>\n&nbsp;&nbsp;two"},
        {"{ssi varh x}", "a\"b&#60;c&#62;&#38;d'e<br>\nf"},
        {"[{ssi var missing}]", "[]"},
        {"{ssi lang de fr}", ""},
    };
    for (const auto& each : cases) EXPECT_EQ(rendered(each.include), each.expected) << each.include;
}

TEST_F(session_variable_keywords, reading_leaves_the_variable_behind_but_edit_does_not)
{
    session& web_session = log_in(session::user);
    EXPECT_EQ(rendered("[{ssi edit y}]"), "[]");
    EXPECT_EQ(web_session.variables.count(str("y")), 0u);
    EXPECT_EQ(rendered("[{ssi var y}]"), "[]");
    EXPECT_EQ(web_session.variables.count(str("y")), 1u);
    web_session.variables[str("y")] = str("<kept>");
    EXPECT_EQ(rendered("{ssi edit y}"), "<kept>");
    // Only a present variable marks "sel" without a value.
    EXPECT_EQ(rendered("<option value=\"\" selected=\"{ssi sel z}\">"), "<option value=\"\">");
    rendered("{ssi var z}");
    EXPECT_EQ(rendered("<option value=\"\" selected=\"{ssi sel z}\">"), "<option value=\"\" selected=\"selected\">");
}

TEST_F(session_variable_keywords, markers_write_their_word_or_drop_the_attribute)
{
    const struct {
        const char* include;
        std::initializer_list<std::pair<const char*, const char*>> variables;
        const char* marker;  // null: the attribute is dropped
    } cases[] = {
        {"check a 1", {{"a", "1"}}, "checked"},
        {"check a 1", {{"a", "01"}}, nullptr},
        {"check a 1", {}, nullptr},
        {"checkn a 1", {}, "checked"},
        {"checkn a 1", {{"a", "2"}}, "checked"},
        {"checkn a 1", {{"a", "1"}}, nullptr},
        {"sel a 1", {{"a", "1"}}, "selected"},
        {"sel a 1", {{"a", "1 "}}, nullptr},
        {"ssel mode 2", {{"mode", "2 7"}}, "selected"},
        {"ssel mode 2", {{"mode", "27"}}, nullptr},
        {"ssel mode 2", {}, nullptr},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.include);
        log_in(session::user, each.variables);
        const std::string page = rendered((std::string("<input type=\"radio\" checked=\"{ssi ") + each.include + "}\">").c_str());
        if (each.marker) {
            EXPECT_EQ(page, std::string("<input type=\"radio\" checked=\"") + each.marker + "\">");
        } else {
            EXPECT_EQ(page, "<input type=\"radio\">");
        }
    }
}

TEST_F(session_variable_keywords, arg_writes_the_request_parameter_escaped)
{
    session& web_session = log_in(session::user);
    web_session.params[str("x")] = str("<script>alert('1')</script>");
    web_session.params[str("plain")] = str("abc");
    EXPECT_EQ(rendered("{ssi arg x}"), "&#60;script&#62;alert(&#39;1&#39;)&#60;/script&#62;");
    EXPECT_EQ(rendered("{ssi arg plain}|{ssi arg none}"), "abc|");
    EXPECT_EQ(web_session.variables.count(str("x")), 0u);
}

TEST_F(session_variable_keywords, settings_are_shown_to_system_administrators_and_never_when_secret)
{
    system_log_capture log({log_category::WEBSERVER});
    ctrl_write_setting(setting::log_filename, str("log<1>.txt"));
    ctrl_write_setting(setting::pw_pass, str("hunter2"));
    ctrl_write_setting(setting::column_key, str("k3y"));
    ctrl_write_setting(setting::email_pass, str("mailpw"));
    ctrl_write_setting(setting::cdr_keep, str("30"));
    for (session::session_t type : {session::super_admin, session::system_admin}) {
        log_in(type);
        EXPECT_EQ(rendered("{ssi rvar LOG_FILENAME}"), "log&#60;1&#62;.txt");
        EXPECT_EQ(rendered("[{ssi rvar no_such_setting}]"), "[]");
        EXPECT_EQ(rendered("[{ssi rvar pw_pass}{ssi rvar column_key}{ssi rvar email_pass}]"), "[]");
        EXPECT_EQ(rendered("<option selected=\"{ssi rsel cdr_keep 30}\">"), "<option selected=\"selected\">");
        EXPECT_EQ(rendered("<option selected=\"{ssi rsel cdr_keep 31}\">"), "<option>");
        EXPECT_EQ(rendered("<option selected=\"{ssi rsel nothing 30}\">"), "<option>");
        // The right guess of a secret is refused like a wrong one.
        EXPECT_EQ(rendered("<option selected=\"{ssi rsel pw_pass hunter2}\">"), "<option>");
    }
    EXPECT_EQ(log.level_of("Unknown SSI command rvar"), 1);
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type, {{"domain", "1"}});
        EXPECT_EQ(rendered("[{ssi rvar log_filename}{ssi rvar pw_pass}]"), "[]");
    }
}

TEST_F(session_variable_keywords, dbsel_compares_a_column_of_the_session_account)
{
    const int domain = domains.add(false);
    const int extension = extensions.add(false);
    extensions.set(extension, extensions_col::dnd, str("true"), false);
    extensions.set(extension, extensions_col::password, str("secret"), false);
    const int account = users.add(false);
    users.set(account, users_col::type, str("extensions"), false);
    users.set(account, users_col::id, str(extension, 1), false);
    users.set(account, users_col::domain, str(domain, 1), false);
    log_in(session::user, {{"id", std::to_string(account).c_str()}});
    EXPECT_EQ(rendered("<o selected=\"{ssi dbsel x:dnd true}\">"), "<o selected=\"selected\">");
    EXPECT_EQ(rendered("<o selected=\"{ssi dbsel x:dnd false}\">"), "<o>");
    EXPECT_EQ(rendered("<o selected=\"{ssi dbsel x:password secret}\">"), "<o>");
}

TEST_F(session_variable_keywords, pname_writes_the_account_names_for_a_script_string)
{
    const int domain = domains.add(false);
    domains.set(domain, domains_col::name, str("a.example.test"), false);
    const int account = users.add(false);
    users.set(account, users_col::domain, str(domain, 1), false);
    users.set(account, users_col::type, str("extensions"), false);
    for (const char* name : {"41", "sales"}) {
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::user, str(account, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        user_alias.set(alias, user_alias_col::name, str(name), false);
        user_alias.set(alias, user_alias_col::display, str(std::string("Say \"") .append(name).append("\"").c_str()), false);
    }
    log_in(session::domain_admin, {{"shown", std::to_string(account).c_str()}});
    const std::string first = rendered("{ssi pname shown true}");
    const std::string all = rendered("{ssi pname shown}");
    const bool first_is_number = first == "Say \\\"41\\\"";
    EXPECT_TRUE(first_is_number || first == "Say \\\"sales\\\"") << first;
    EXPECT_NE(all.find("Say \\\"41\\\""), std::string::npos) << all;
    EXPECT_NE(all.find("Say \\\"sales\\\""), std::string::npos) << all;
    EXPECT_EQ(all.find(first), 0u) << all;
    EXPECT_EQ(rendered("[{ssi pname nobody true}]"), "[]");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
