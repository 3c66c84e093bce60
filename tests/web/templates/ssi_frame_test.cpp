// The include frame through the real engine: how the condition keywords hide
// text and nest, what happens without a session or inside hidden text,
// unknown keywords, the keywords written back, the branding texts, "li",
// and "file" with its nesting bound.
#include "web/templates/ssi_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "core/string/file_helpers.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class ssi_frame : public template_test::fixture {
protected:
    std::string rendered(const char* text, const char* page = "p.htm") REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str(page));
        return joined(request);
    }
    void store_system_copy(const char* name, const char* content) REQUIRES(ctrl_run_mutex)
    {
        const int row = webpages.add(false);
        webpages.set(row, webpages_col::name, str(name), false);
        webpages.set(row, webpages_col::content, str(content), false);
    }
};

TEST_F(ssi_frame, conditions_hide_text_nest_and_balance)
{
    const struct {
        const char* text;
        std::initializer_list<std::pair<const char*, const char*>> variables;
        const char* expected;
    } cases[] = {
        {"{ssi if page users}A{ssi fi page users}B", {{"page", "users"}}, "AB"},
        {"{ssi if page users}A{ssi fi page users}B", {{"page", "trunks"}}, "B"},
        {"{ssi if page users}A{ssi fi page users}B", {}, "B"},
        {"{ssi ifn page users}A{ssi fin page users}B", {{"page", "users"}}, "B"},
        {"{ssi ifn page users}A{ssi fin page users}B", {{"page", "trunks"}}, "AB"},
        // Nested pairs count each failed opener once.
        {"{ssi if a 1}X{ssi if b 2}Y{ssi fi b 2}Z{ssi fi a 1}W", {{"a", "1"}, {"b", "0"}}, "XZW"},
        {"{ssi if a 1}X{ssi if b 2}Y{ssi fi b 2}Z{ssi fi a 1}W", {{"a", "0"}, {"b", "2"}}, "W"},
        {"{ssi if a 1}X{ssi if b 2}Y{ssi fi b 2}Z{ssi fi a 1}W", {{"a", "1"}, {"b", "2"}}, "XYZW"},
        // Blanks between and around the words change nothing.
        {"{ssi    if   page    users  }A{ssi fi page users}B", {{"page", "trunks"}}, "B"},
        // A closer without its opener goes below 0, which hides as well.
        {"{ssi fi page x}A{ssi if page x}B", {{"page", "users"}}, "B"},
        {"{ssi lang_on de}D{ssi lang_off de}E", {{"lang", "de"}}, "DE"},
        {"{ssi lang_on de}D{ssi lang_off de}E", {{"lang", "en"}}, "E"},
        {"{ssi lang_on en}N{ssi lang_off en}E", {}, "NE"},
        {"{ssi start_enabled root}R{ssi end_enabled root}.", {}, "."},
        {"{ssi start_enabled recording x}R{ssi end_enabled recording x}.", {}, "R."},
    };
    for (const auto& c : cases) {
        log_in(session::domain_admin, c.variables);
        EXPECT_EQ(rendered(c.text), c.expected) << c.text;
        EXPECT_EQ(request.skip_depth, 0) << c.text;
        http_sessions.clear();
    }
}

TEST_F(ssi_frame, without_a_session_only_the_session_free_conditions_work)
{
    system_log_capture log({log_category::WEBSERVER});
    set_registry_value(setting::app_product, str("Product"));
    EXPECT_EQ(rendered("{ssi if page users}A{ssi fi page users}{ssi product}"), "A");
    EXPECT_EQ(log.level_of("Need a session"), 3);

    EXPECT_EQ(rendered("{ssi lang_on de}D{ssi lang_off de}{ssi start_enabled system_admin}S{ssi end_enabled system_admin}."),
              ".");
}

TEST_F(ssi_frame, inside_hidden_text_keywords_neither_write_nor_log)
{
    system_log_capture log({log_category::WEBSERVER});
    set_translation(str("p.htm"), str("t"), str("en"), str("T"));
    log_in(session::user, {{"page", "x"}});
    EXPECT_EQ(rendered("{ssi if page y}{ssi li t}{ssi nonsense}{ssi fi page y}{ssi li t}"), "T");
    EXPECT_FALSE(log.has("Unknown SSI command nonsense"));
    http_sessions.clear();
    request.session_id = str();
    EXPECT_EQ(rendered("{ssi start_enabled root}{ssi li t}{ssi end_enabled root}"), "");
    EXPECT_FALSE(log.has("Need a session"));
}

TEST_F(ssi_frame, unknown_keywords_are_logged_and_write_nothing)
{
    system_log_capture log({log_category::WEBSERVER});
    log_in(session::super_admin);
    // Another case of a known keyword; a name that is no keyword.
    for (const char* keyword : {"Product", "no_such_keyword"}) {
        EXPECT_EQ(rendered((std::string("<{ssi ") + keyword + " a b}>").c_str()), "<>") << keyword;
        EXPECT_EQ(log.level_of(std::string("Unknown SSI command ") + keyword), 1) << keyword;
    }
}

TEST_F(ssi_frame, variable_and_htmvar_are_written_back_for_the_browser)
{
    log_in(session::user);
    EXPECT_EQ(rendered("[{ssi  variable  a  b }|{ssi htmvar x}]"), "[{ssi variable  a  b}|{ssi htmvar x}]");
}

// A form's hidden token field: the session variable, escaped for a quoted
// attribute value; a variable not present is empty and stays so.
TEST_F(ssi_frame, varv_writes_a_session_variable_escaped_for_an_attribute)
{
    log_in(session::user, {{"token", "Tk3n-of-the-session"}, {"name", "\"><script>'&"}});
    EXPECT_EQ(rendered("<input name=\"token\" value=\"{ssi varv token}\">"),
              "<input name=\"token\" value=\"Tk3n-of-the-session\">");
    EXPECT_EQ(rendered("[{ssi varv name}]"), "[&#34;&#62;&#60;script&#62;&#39;&#38;]");
    EXPECT_EQ(rendered("[{ssi varv missing}]"), "[]");
    EXPECT_EQ(current_session().variables.count(str("missing")), 1u);
}

TEST_F(ssi_frame, branding_texts_and_dictionary_entries)
{
    log_in(session::user, {{"lang", "de"}});
    set_registry_value(setting::app_product, str("Zentu <PBX>"));
    set_registry_value(setting::app_copyright, str("(c) {0}-{0} {1}"));
    set_registry_value(setting::app_login_text, str("Welcome"));
    set_registry_value(setting::app_link, str("https://example.test/"));
    set_registry_value(setting::app_help, str("https://help.example.test/"));
    set_translation(str("p.htm"), str("t"), str("de"), str("Text"));
    const std::string year(__DATE__ + 7, 4);
    const struct {
        const char* text;
        std::string expected;
    } cases[] = {
        {"{ssi product}", "Zentu <PBX>"},
        {"{ssi oem copyright}", "(c) " + year + "-" + year + " {1}"},
        {"{ssi oem login}", "Welcome"},
        {"{ssi oem web}", "https://example.test/"},
        {"{ssi oem help}", "https://help.example.test/"},
        {"{ssi oem}{ssi oem other}", ""},
        {"{ssi li t}", "Text"},
        // No help item has a link, so "help" writes nothing.
        {"{ssi help users img/help.gif t}", ""},
        // Reading server files from a page is refused to every session.
        {"{ssi loadfile pbx.xml}", ""},
    };
    EXPECT_TRUE(write_whole_file(str("secret"), str("pbx.xml")));
    for (const auto& c : cases) EXPECT_EQ(rendered(c.text), c.expected) << c.text;
}

// A text of the dictionary is text wherever a keyword writes it: in an
// element, an option of a select, a tab of the navigation, the status
// lines. Each character is escaped once, a placeholder's value too.
TEST_F(ssi_frame, dictionary_texts_are_written_as_text_by_every_keyword)
{
    const char* const hostile = "\"><script>alert(1)</script>";
    const std::string shown = "&#34;&#62;&#60;script&#62;alert(1)&#60;/script&#62;";
    log_in(session::super_admin, {{"ui", "de"}, {"who", "<i>"}});
    ctrl_write_registry(setting::languages_web, str("de"), false);
    set_translation(str("p.htm"), str("t"), str("en"), str(hostile));
    set_translation(str("p.htm"), str("greet"), str("en"), str("<b>{0}</b>"));
    set_translation(str(), str("de"), str("en"), str(hostile));
    set_translation(str("usr_core_settings.htm"), str("dflt"), str("en"), str(hostile));
    set_translation(str("p.htm"), str("sent"), str("en"), str(hostile));
    set_translation(str("menu"), str("x"), str("en"), str(hostile));
    const struct {
        const char* text;
        std::string expected;  // the place the text must be found in
        int times;
    } cases[] = {
        {"{ssi li t}", shown, 1},
        {"{lng greet who}", "&#60;b&#62;&#60;i&#62;&#60;/b&#62;", 1},
        {"{ssi list_languages ui languages_web dflt}", ">" + shown + "</option>", 2},
        {"{ssi emailstat sent sent}", shown + " 0 " + shown, 1},
        {"{ssi header1 page x x.htm}", shown, 1},
        {"{ssi header1_v4 page x x.htm}", shown, 1},
        {"{ssi header2 sub x x.htm}", shown, 1},
        {"{ssi header2_v4 sub x x.htm}", shown, 1},
    };
    for (const auto& c : cases) {
        const std::string page = rendered(c.text);
        EXPECT_EQ(template_test::count(page, c.expected), c.times) << c.text << "\n" << page;
        EXPECT_FALSE(template_test::has(page, "<script>")) << c.text;
        EXPECT_FALSE(template_test::has(page, "<i>")) << c.text;
    }
    // The dictionary editor gets the text as stored, not as the tab shows it.
    current_session().variables[str("editmode")] = str("true");
    current_session().variables[str("quoteditems")] = str();
    rendered("{ssi header2_v4 sub x x.htm}");
    EXPECT_TRUE(template_test::has(text_of(current_session().variables[str("quoteditems")]),
                                   "\"text\":\"\\\"><script>alert(1)"));
}

TEST_F(ssi_frame, file_renders_the_named_file_under_its_own_name)
{
    log_in(session::domain_admin);
    store_system_copy("part.htm", "<i>[[t]]</i>{ssi file}");
    set_translation(str("part.htm"), str("t"), str("en"), str("from part"));
    set_translation(str("p.htm"), str("t"), str("en"), str("from page"));
    EXPECT_EQ(rendered("[[t]]:{ssi file part.htm}:{ssi file missing.htm}:[[t]]"),
              "from page:<i>from part</i>::from page");
}

TEST_F(ssi_frame, a_template_that_includes_itself_stops_at_the_bound_with_a_log_line)
{
    system_log_capture log({log_category::WEBSERVER});
    log_in(session::domain_admin);
    store_system_copy("self.htm", "x{ssi file self.htm}");
    store_system_copy("a.htm", "a{ssi file b.htm}");
    store_system_copy("b.htm", "b{ssi file a.htm}");
    EXPECT_EQ(rendered("{ssi file self.htm}."), std::string(max_file_include_depth, 'x') + ".");
    EXPECT_EQ(log.level_of("File self.htm not included: files include each other more than 16 deep"), 1);
    const std::string through_two = rendered("{ssi file a.htm}");
    EXPECT_EQ(through_two.size(), size_t(max_file_include_depth));
    EXPECT_EQ(through_two.substr(0, 4), "abab");
    // The count is back at 0: the next page includes as deep again.
    EXPECT_EQ(rendered("{ssi file self.htm}"), std::string(max_file_include_depth, 'x'));
}

TEST_F(ssi_frame, a_file_including_itself_twice_stops_at_the_count_not_at_two_to_the_depth)
{
    system_log_capture log({log_category::WEBSERVER});
    log_in(session::domain_admin);
    store_system_copy("twice.htm", "x{ssi file twice.htm}{ssi file twice.htm}");
    // Two to the sixteenth renders without the count; with it, the one file
    // the page includes and the nested ones the count admits.
    const std::string page = rendered("{ssi file twice.htm}");
    EXPECT_EQ(page, std::string(1 + max_nested_file_includes, 'x'));
    EXPECT_EQ(log.count_containing("more than 256 files included below one include"), 1);
    // A page's own includes each start a fresh count.
    EXPECT_EQ(rendered("{ssi file twice.htm}{ssi file twice.htm}"), std::string(2 * (1 + max_nested_file_includes), 'x'));
}

TEST_F(ssi_frame, permission_refuses_a_page_before_its_text)
{
    const int domain = make_domain("a.example");
    const int other = make_domain("b.example");
    const int own_account = make_extension(domain, {"40"});
    const int foreign_account = make_extension(other, {"50"});
    const struct {
        const char* what;
        session::session_t type;
        int account;
        int code;
    } cases[] = {
        {"domain", session::super_admin, foreign_account, 200},
        {"domain", session::system_admin, 0, 200},
        {"domain", session::domain_admin, 0, 200},
        {"domain", session::domain_admin, own_account, 200},
        {"domain", session::domain_admin, foreign_account, 403},
        {"domain", session::user, own_account, 403},
        {"user", session::user, own_account, 200},
        {"user", session::super_admin, foreign_account, 403},
        {"", session::domain_admin, 0, 403},
        {"admin", session::system_admin, foreign_account, 200},
    };
    for (const auto& c : cases) {
        log_in(c.type);
        request.user = c.account;
        request.domain = domain;
        const std::string text = std::string("before{ssi permission ") + c.what + "}after";
        EXPECT_EQ(rendered(text.c_str()), c.code == 200 ? "beforeafter" : "before") << c.what << " " << c.type;
        EXPECT_EQ(request.response_code, c.code) << c.what << " " << c.type;
    }
}

}  // namespace

TEST_F(ssi_frame, the_booking_pages_list_the_rooms_and_the_bookings_of_the_session_account)
{
    const int domain = make_domain("pbx.example.test");
    const int moderator = make_extension(domain, {"40"});
    const int room = make_account(domain, {"800"}, "conferences");
    const int room_row = conferences.add(false);
    conferences.set(room_row, conferences_col::type, str("scheduled"), false);
    conferences.set(room_row, conferences_col::name, str("Board & Co"), true);
    users.set(room, users_col::id, str(room_row, 1), true);
    const int booking = schedules.add(false);
    schedules.set(booking, schedules_col::id, str(room, 1), false);
    schedules.set(booking, schedules_col::name, str("<Weekly>"), false);
    schedules.set(booking, schedules_col::moderator, str(moderator, 1), true);
    set_translation(str("conf.htm"), str("no_rooms"), str("en"), str("No rooms"));

    log_in(session::user,
           {{"id", std::to_string(moderator).c_str()}, {"filename", "/conf.htm?x=1"}, {"token", "tk-conf"}});
    const std::string page =
        rendered("{ssi list_confrooms id room no_rooms}|{ssi list_conferences id}", "conf.htm");
    EXPECT_EQ(page.find("<select id=\"room\" name=\"room\" class=\"cCombo\">\r\n"
                        "<option value=\"800\">Board &#38; Co (800)</option>\r\n</select>\r\n|"),
              0u)
        << page;
    EXPECT_NE(page.find("<tr><td>&#60;Weekly&#62;</td>"), std::string::npos) << page;
    // The deletion posts with the session's token; the calendar is a link.
    EXPECT_NE(page.find("<input type=\"hidden\" name=\"delete_conf\" value=\"" + std::to_string(booking) +
                        "\"><input type=\"hidden\" name=\"token\" value=\"tk-conf\">"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<a href=\"conf.htm?sched_conf=" + std::to_string(booking) + "\">"), std::string::npos) << page;

    // Without an account in the session there is no room choice.
    log_in(session::user, {{"filename", "/conf.htm"}});
    EXPECT_EQ(rendered("{ssi list_confrooms id room no_rooms}", "conf.htm"), "");
    conferences.clear();
    schedules.clear();
}

TEST_F(ssi_frame, load_rates_puts_the_trunk_rate_text_into_the_page_variable)
{
    declare_large_tables();  // the rates are read in the background at start
    const int domain = make_domain("rates.test");
    request.domain = domain;
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::domain, str(domain, 1), false);
    trunks.set(trunk, trunks_col::cur, str("EUR"), true);
    const int rate = rates.add(false);
    rates.set(rate, rates_col::trunk, str(trunk, 1), false);
    rates.set(rate, rates_col::name, str("Germany"), false);
    rates.set(rate, rates_col::prefix, str("+49"), false);
    rates.set(rate, rates_col::price, str("0.05"), true);

    log_in(session::domain_admin, {{"trunk", std::to_string(trunk).c_str()}});
    EXPECT_EQ(rendered("<textarea>{ssi load_rates trunk}</textarea>"), "<textarea></textarea>");
    EXPECT_EQ(current_session().variables[str("rates")], str("#Currency: EUR\r\nGermany,+49,0.05\r\n"));

    // A trunk that does not exist leaves the variable alone.
    log_in(session::domain_admin, {{"trunk", std::to_string(trunk + 1).c_str()}, {"rates", "kept"}});
    rendered("{ssi load_rates trunk}");
    EXPECT_EQ(current_session().variables[str("rates")], str("kept"));

    // Another domain's trunk shows no rates to this domain's administrator
    // (whatever the session held before), all of them to the system's.
    trunks.set(trunk, trunks_col::domain, str(domain + 1, 1), true);
    log_in(session::domain_admin, {{"trunk", std::to_string(trunk).c_str()}, {"rates", "earlier"}});
    rendered("{ssi load_rates trunk}");
    EXPECT_EQ(current_session().variables[str("rates")], str());
    log_in(session::system_admin, {{"trunk", std::to_string(trunk).c_str()}});
    rendered("{ssi load_rates trunk}");
    EXPECT_EQ(current_session().variables[str("rates")], str("#Currency: EUR\r\nGermany,+49,0.05\r\n"));
    request.domain = 0;
    trunks.clear();
    rates.clear();
    domains.clear();
}

}  // namespace VANTREL_TEST_FILE_ID
