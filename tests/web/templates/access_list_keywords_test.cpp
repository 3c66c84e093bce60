// The access list views over a seeded "accesslist": the order by prefix
// length and address as text, duplicates, the remark and expiry cells,
// escaped table texts, the JSON form with its remaining lifetimes, and the
// sessions the keywords answer (others end as unknown keywords).
#include "web/templates/access_list_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/login_guard.h"
#include "runtime/settings/settings.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/server/dictionary.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

constexpr unsigned int now_seconds = 1467338400;  // 2016-06-30 22:00:00 in zone "US"

atimestamp fixed_now()
{
    return atimestamp(now_seconds);
}

class access_list_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        access_list_clock = fixed_now;
        load_test_zones();
        ctrl_write_registry(setting::blacklist_expires, str("3600"), false);
        ctrl_write_registry(setting::timezone, str("US"), false);
        set_translation(str("acl.htm"), str("true"), str("en"), str("Allow"));
        set_translation(str("acl.htm"), str("false"), str("en"), str("Deny"));
        set_translation(str("button"), str("delete"), str("en"), str("Remove"));
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        access_list_clock = atimestamp::now;
        timezone_table.clear();
        accesslist.clear();
        fixture::TearDown();
    }
    static int add(std::initializer_list<std::pair<accesslist_col, std::string>> columns) REQUIRES(ctrl_run_mutex)
    {
        const int row = accesslist.add(false);
        for (const auto& [column, value] : columns) accesslist.set(row, column, value_of(value), false);
        return row;
    }
    std::string rendered(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        render_page(request, value_of(text), str("acl.htm"));
        return joined(request);
    }
    static std::string row(int id, const std::string& cells_before_link, const std::string& label = "Remove")
    {
        // The delete icon asks first, as every delete does, then posts "da"
        // with the session's token back to the page: a link would be
        // refused as a change made by a GET.
        return "<tr>" + cells_before_link +
               "<td><form class=\"post_control\" method=\"post\" action=\"acl.htm\" "
               "style=\"display:inline;margin:0\" onsubmit=\"return confirm_delete();\"><input type=\"hidden\" name=\"da\" value=\"" +
               std::to_string(id) +
               "\"><input type=\"hidden\" name=\"token\" value=\"tk-acl\"><button type=\"submit\" "
               "title=\"" + label + "\" style=\"border:0;background:none;padding:0;cursor:pointer\"><img "
               "src=\"img/delete.gif\" alt=\"" + label + "\"></button></form></td></tr>\r\n";
    }
};

TEST_F(access_list_keywords, rows_in_key_order_with_remarks_and_expiry)
{
    const int wide = add({{accesslist_col::adr, "192.168.1.0"},
                          {accesslist_col::mask, "24"},
                          {accesslist_col::type, "true"},
                          {accesslist_col::reason, "provisioned"}});
    const int host = add({{accesslist_col::adr, "1.2.3.4"},
                          {accesslist_col::mask, "32"},
                          {accesslist_col::type, "false"},
                          {accesslist_col::reason, "SIP flood"},
                          {accesslist_col::comment, "noisy"},
                          {accesslist_col::expires, std::to_string(now_seconds - 3600) + ".250"}});
    const int net8 =
        add({{accesslist_col::adr, "10.0.0.0"}, {accesslist_col::mask, "8"}, {accesslist_col::type, "true"}});
    const int v6 =
        add({{accesslist_col::adr, "2001:db8::1"}, {accesslist_col::mask, "128"}, {accesslist_col::type, "other"}});
    add({{accesslist_col::adr, "10.0.0.0"},
         {accesslist_col::mask, "8"},
         {accesslist_col::type, "false"}});  // same key: the later row wins
    const int dup = accesslist.last();
    const int odd =
        add({{accesslist_col::adr, "5.5.5.5"}, {accesslist_col::mask, "x"}, {accesslist_col::type, "true"}});
    (void)net8;

    log_in(session::system_admin, {{"token", "tk-acl"}});
    const std::string expected =
        row(odd, "<td>5.5.5.5/0</td><td>Allow</td><td>-</td>") +
        row(dup, "<td>10.0.0.0/8</td><td>Deny</td><td>-</td>") +
        row(v6, "<td>2001:db8::1/128</td><td></td><td>-</td>") +
        row(wide, "<td>192.168.1.0/24</td><td>Allow (provisioned)</td><td>-</td>") +
        row(host, "<td>1.2.3.4/32</td><td>Deny [noisy]</td><td>06/30/2016 22:00:00</td>");
    EXPECT_EQ(rendered("{ssi list_access}"), expected);
}

TEST_F(access_list_keywords, a_listing_the_server_made_names_its_kind_of_attempt_in_the_pages_words)
{
    set_translation(str("acl.htm"), str("reason_1"), str("en"), str("failed <SIP> over UDP"));
    const int udp = add({{accesslist_col::adr, "127.0.0.2:5080"},
                         {accesslist_col::mask, "48"},
                         {accesslist_col::type, "false"},
                         {accesslist_col::reason, "1"},
                         {accesslist_col::expires, std::to_string(now_seconds - 3600)}});
    const int other = add({{accesslist_col::adr, "127.0.0.3"},
                           {accesslist_col::mask, "32"},
                           {accesslist_col::type, "false"},
                           {accesslist_col::reason, "7"}});
    log_in(session::system_admin, {{"token", "tk-acl"}});
    EXPECT_EQ(rendered("{ssi list_access}"),
              row(other, "<td>127.0.0.3/32</td><td>Deny (7)</td><td>-</td>") +
                  row(udp, "<td>127.0.0.2:5080/48</td><td>Deny (failed &#60;SIP&#62; over UDP)</td>"
                           "<td>06/30/2016 22:00:00</td>"));
}

// The delete button speaks the dictionary's words in the session's language,
// escaped like every text.
TEST_F(access_list_keywords, the_delete_button_reads_the_dictionary_in_the_sessions_language)
{
    set_translation(str("button"), str("delete"), str("de"), str("L\xc3\xb6schen <sofort>"));
    const int host =
        add({{accesslist_col::adr, "1.2.3.4"}, {accesslist_col::mask, "32"}, {accesslist_col::type, "true"}});
    log_in(session::system_admin, {{"token", "tk-acl"}, {"lang", "de"}});
    EXPECT_EQ(rendered("{ssi list_access}"),
              row(host, "<td>1.2.3.4/32</td><td>Allow</td><td>-</td>", "L\xc3\xb6schen &#60;sofort&#62;"));
    log_in(session::system_admin, {{"token", "tk-acl"}});
    EXPECT_EQ(rendered("{ssi list_access}"), row(host, "<td>1.2.3.4/32</td><td>Allow</td><td>-</td>"));
}

TEST_F(access_list_keywords, table_texts_are_escaped_in_html_and_json)
{
    add({{accesslist_col::adr, "<b>x</b>"},
         {accesslist_col::mask, "32"},
         {accesslist_col::type, "true"},
         {accesslist_col::comment, "<script>alert(1)</script>"}});
    add({{accesslist_col::adr, "9.9.9.9"},
         {accesslist_col::mask, "32"},
         {accesslist_col::type, "true"},
         {accesslist_col::reason, "a\"b&c"}});
    // The kind's word is the dictionary's: text too.
    set_translation(str("acl.htm"), str("true"), str("en"), str("<script>kind</script>"));
    log_in(session::super_admin);
    const std::string html = rendered("{ssi list_access}");
    EXPECT_EQ(html.find("<b>"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    EXPECT_NE(html.find("&#60;b&#62;x&#60;/b&#62;/32"), std::string::npos) << html;
    EXPECT_NE(html.find("(a&#34;b&#38;c)"), std::string::npos) << html;
    EXPECT_NE(html.find("<td>&#60;script&#62;kind&#60;/script&#62;"), std::string::npos) << html;
    const std::string json = rendered("{ssi json_access}");
    EXPECT_NE(json.find(R"("reason":"a\"b&c")"), std::string::npos) << json;
}

TEST_F(access_list_keywords, json_counts_the_lifetime_left)
{
    EXPECT_EQ(text_of(access_list_json()), "[]");
    const int a = add({{accesslist_col::adr, "1.2.3.4"},
                       {accesslist_col::mask, "32"},
                       {accesslist_col::type, "false"},
                       {accesslist_col::reason, "flood"},
                       {accesslist_col::expires, std::to_string(now_seconds - 600)}});
    const int b = add({{accesslist_col::adr, "10.0.0.0"},
                       {accesslist_col::mask, "8"},
                       {accesslist_col::type, "true"},
                       {accesslist_col::comment, "office"}});
    // Whole seconds passed: 4,000.5 s count as 4,000.
    const int c = add({{accesslist_col::adr, "1.1.1.1"},
                       {accesslist_col::mask, "32"},
                       {accesslist_col::type, "false"},
                       {accesslist_col::expires, std::to_string(now_seconds - 4001) + ".500"}});
    // Made after "now" (the clock was set back): counted as made just now.
    const int d = add({{accesslist_col::adr, "2.2.2.2"},
                       {accesslist_col::mask, "32"},
                       {accesslist_col::type, "false"},
                       {accesslist_col::expires, std::to_string(now_seconds + 50)}});
    const std::string id[] = {std::to_string(a), std::to_string(b), std::to_string(c), std::to_string(d)};
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi json_access}"),
              "[{\"id\":" + id[0] +
                  ",\"adr\":\"1.2.3.4\",\"mask\":32,\"type\":\"false\",\"reason\":\"flood\",\"comment\":\"\","
                  "\"expires\":3000},"
                  "{\"id\":" + id[1] +
                  ",\"adr\":\"10.0.0.0\",\"mask\":8,\"type\":\"true\",\"reason\":\"\",\"comment\":\"office\"},"
                  "{\"id\":" + id[2] +
                  ",\"adr\":\"1.1.1.1\",\"mask\":32,\"type\":\"false\",\"reason\":\"\",\"comment\":\"\","
                  "\"expires\":-400},"
                  "{\"id\":" + id[3] +
                  ",\"adr\":\"2.2.2.2\",\"mask\":32,\"type\":\"false\",\"reason\":\"\",\"comment\":\"\","
                  "\"expires\":3600}]");
}

TEST_F(access_list_keywords, the_login_guard_s_holds_are_listed_with_their_seconds_left)
{
    set_translation(str("acl.htm"), str("hold_account"), str("en"), str("Account"));
    set_translation(str("acl.htm"), str("hold_source"), str("en"), str("Address"));
    rtimestamp_source = [] {
        rtimestamp fixed;
        fixed += rtimestamp::s2ticks(1000);
        return fixed;
    };
    clear_login_guesses();
    log_in(session::system_admin);
    EXPECT_EQ(rendered("{ssi list_login_holds}"), "");
    // Five wrong guesses at an account hold it; a guess at it from another
    // address then holds that address at once.
    login_attempt guess;
    guess.account = str("<b>@example.com");
    for (int n = 1; n <= 6; n++) {
        guess.source = ip_port(str(192, 0, 2, n), 5060);
        login_admitted(guess, false);
    }
    EXPECT_EQ(rendered("{ssi list_login_holds}"),
              "<tr><td>Account</td><td>&#60;b&#62;@example.com</td><td>30</td></tr>\r\n"
              "<tr><td>Address</td><td>192.0.2.6</td><td>30</td></tr>\r\n");
    clear_login_guesses();
    rtimestamp_source = &monotonic_clock;
}

TEST_F(access_list_keywords, only_system_administrators_see_the_list)
{
    add({{accesslist_col::adr, "1.2.3.4"}, {accesslist_col::mask, "32"}, {accesslist_col::type, "false"}});
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type);
        for (const char* keyword : {"list_access", "json_access", "list_login_holds"}) {
            system_log_capture log({log_category::WEBSERVER});
            EXPECT_EQ(rendered(std::string("{ssi ") + keyword + "}"), "") << keyword;
            EXPECT_EQ(log.level_of(std::string("Unknown SSI command ") + keyword), 1) << keyword;
        }
    }
    for (session::session_t type : {session::super_admin, session::system_admin}) {
        log_in(type);
        EXPECT_NE(rendered("{ssi list_access}").find("1.2.3.4/32"), std::string::npos);
        EXPECT_NE(rendered("{ssi json_access}").find("1.2.3.4"), std::string::npos);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
