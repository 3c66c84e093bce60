// The template loops over an account's call records and its directory. The
// body's includes go to a stand-in that prints the session variables a row
// wrote, so what each row hands its body is what is checked: the 25 newest
// calls of a kind, the directory's sources, order, keypad filter and limits,
// and the loops that render nothing.
#include "web/templates/template_loops.h"

#include <gtest/gtest.h>

#include "db/table.h"
#include "tests/runtime/locale/locale_test_zones.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/ssi_frame.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// "show a b c" prints the session variables a, b and c joined by "|".
int show_variables(http_request& request, const str& include_text, const str&) REQUIRES(ctrl_run_mutex)
{
    session& current = get_session(request.session_id);
    str line;
    for (int n = 1; !include_word(include_text, n).empty(); n++) {
        if (n > 1) line += "|";
        line += current.variables[include_word(include_text, n)];
    }
    request.page_parts.push_back(line + ";");
    return 0;
}

// 16:05 on 26 February 2016, UTC, plus the minutes.
str minute_stamp(int minutes)
{
    return str(1456502700 + minutes * 60, 1) + ".500";
}

class template_loops : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        declare_large_tables();
        load_test_zones();
        include_handler = show_variables;
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        include_handler = handle_ssi;
        cdre.clear();
        adrbook.clear();
        fixture::TearDown();
    }
    std::string rendered(const char* loop) REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.response_code = 200;
        render_page(request, str(loop), str("p.htm"));
        return template_test::joined(request);
    }
    void call_record(int account, const char* kind, const str& party, int minute) REQUIRES(ctrl_run_mutex)
    {
        const int row = cdre.add(false);
        cdre.set(row, cdre_col::u, str(account, 1), false);
        cdre.set(row, cdre_col::ct, str(kind), false);
        cdre.set(row, cdre_col::f, party, false);
        cdre.set(row, cdre_col::s, minute_stamp(minute), false);
    }
    int extension(int domain, const char* name, const char* first, const char* last) REQUIRES(ctrl_run_mutex)
    {
        const int row = extensions.add(false);
        const int id = users.add(false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::name, str(name), false);
        user_alias.set(alias, user_alias_col::user, str(id, 1), false);
        users.set(id, users_col::alias, str(alias, 1), false);
        users.set(id, users_col::type, str("extensions"), false);
        users.set(id, users_col::id, str(row, 1), false);
        users.set(id, users_col::domain, str(domain, 1), false);
        extensions.set(row, extensions_col::first_name, str(first), false);
        extensions.set(row, extensions_col::display_name, str(last), false);
        return id;
    }
    void entry(int domain, const str& owner, const char* first, const char* last, const char* number)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::user, owner, false);
        adrbook.set(row, adrbook_col::first, str(first), false);
        adrbook.set(row, adrbook_col::name, str(last), false);
        adrbook.set(row, adrbook_col::number, str(number), false);
        adrbook.set(row, adrbook_col::display_number, str("d") + number, false);
    }
};

TEST_F(template_loops, a_call_log_shows_the_25_newest_calls_of_its_kind)
{
    log_in(session::user, {{"id", "7"}});
    for (int minute = 0; minute < 30; minute++)
        call_record(7, "m", str::sprintf("\"Caller %d\" <sip:%d@pbx.example.test>", str::make_arg(minute),
                                         str::make_arg(100 + minute)),
                    minute);
    // Other kinds and other accounts stay out, wherever they lie.
    call_record(7, "d", str("<sip:999@pbx.example.test>"), 40);
    call_record(8, "m", str("<sip:998@pbx.example.test>"), 41);
    call_record(7, "r", str("<sip:55@pbx.example.test>"), 42);

    std::string expected;
    for (int minute = 29; minute >= 5; minute--)
        expected += "Caller " + std::to_string(minute) + "|" + std::to_string(100 + minute) + "|02/26 16:" +
                    (minute + 5 < 10 ? "0" : "") + std::to_string(minute + 5) + ";";
    EXPECT_EQ(rendered("<ul>{loop start missed}{ssi show name number time}{loop end}</ul>"),
              "<ul>" + expected + "</ul>");
    // The variables keep the last row's values.
    EXPECT_EQ(text_of(current_session().variables[str("name")]), "Caller 5");
    // Without a display name the name is the number.
    EXPECT_EQ(rendered("{loop start received}{ssi show name number}{loop end}"), "55|55;");
    EXPECT_EQ(rendered("{loop start dialed }{ssi show number}{loop end}"), "999;");
}

TEST_F(template_loops, the_directory_joins_its_sources_in_name_order_within_the_limit)
{
    const int me = extension(1, "40", "Jason", "Lapierre");
    extension(1, "41", "Bea", "Bart");
    extension(1, "42", "", "");         // no name: not listed
    extension(2, "43", "Jasper", "Lap");  // another domain
    entry(1, str(), "Ida", "Bart", "200");
    entry(1, str(), "Al", "Bart", "201");
    entry(1, str(), "Nobody", "Number", "");     // no number: left out
    entry(1, str("1"), "Ida", "Bart", "200");  // the same entry again in the personal book
    entry(1, str("1"), "Jo", "Zed", "300");
    entry(1, str("2"), "Not", "Mine", "301");
    log_in(session::user, {{"id", "1"}});
    // Last name, first name, number.
    EXPECT_EQ(rendered("{loop start adrbook}{ssi show name number display}{loop end}"),
              "Al Bart|201|d201;Bea Bart|41|41;Ida Bart|200|d200;Jason Lapierre|40|40;Jo Zed|300|d300;");
    EXPECT_EQ(rendered("{loop start adrbook 2}{ssi show first_name last_name}{loop end}"), "Al|Bart;Bea|Bart;");
    EXPECT_EQ(rendered("{loop start adrbook -1}{ssi show name}{loop end}"), "");

    // Keys 527 begin "Jas" and "Lap"; a name of two letters cannot match.
    current_session().params[str("match")] = str("527");
    entry(1, str(), "Jo", "La", "400");
    entry(1, str(), "Xy", "Lapland", "401");
    EXPECT_EQ(rendered("{loop start adrbook}{ssi show name}{loop end}"), "Jason Lapierre;Xy Lapland;");
    current_session().params.erase(str("match"));

    // Only the personal book, and no extensions.
    extensions.set(users.get(me, users_col::id).to_int(), extensions_col::adrbook_pref, str("personal"), false);
    extensions.set(users.get(me, users_col::id).to_int(), extensions_col::include_local, str("false"), false);
    EXPECT_EQ(rendered("{loop start adrbook}{ssi show name}{loop end}"), "Ida Bart;Jo Zed;");
}

TEST_F(template_loops, the_directory_shows_20_without_a_limit_and_each_book_stops_at_it)
{
    extension(1, "40", "", "");
    for (int i = 0; i < 30; i++) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str("1"), false);
        adrbook.set(row, adrbook_col::name, str::sprintf("N%2d", str::make_arg(i)), false);
        adrbook.set(row, adrbook_col::number, str(500 + i, 1), false);
    }
    log_in(session::user, {{"id", "1"}});
    std::string twenty;
    for (int i = 0; i < 20; i++) twenty += std::to_string(500 + i) + ";";
    EXPECT_EQ(rendered("{loop start adrbook}{ssi show number}{loop end}"), twenty);
    EXPECT_EQ(rendered("{loop start adrbook 0}{ssi show number}{loop end}"), twenty);
    // A limit of 3 stops each book after three rows: the domain book gives
    // its first three ids.
    EXPECT_EQ(rendered("{loop start adrbook 3}{ssi show number}{loop end}"), "500;501;502;");
}

TEST_F(template_loops, loops_that_render_nothing)
{
    system_log_capture log({log_category::WEBSERVER});
    call_record(7, "m", str("<sip:100@pbx.example.test>"), 0);
    // No session.
    EXPECT_EQ(rendered("a{loop start missed}{ssi show number}{loop end}b"), "ab");
    log_in(session::user, {{"id", "7"}});
    // Kinds are lower case; an empty kind is unknown too.
    EXPECT_EQ(rendered("{loop start MISSED}{ssi show number}{loop end}"), "");
    EXPECT_TRUE(log.has("Unknown loop type MISSED"));
    EXPECT_EQ(rendered("{loop start }{ssi show number}{loop end}"), "");
    EXPECT_TRUE(log.has("Unknown loop type "));
    // An account that is no extension has no directory.
    users.set(users.add(false), users_col::type, str("hunts"), false);
    log_in(session::user, {{"id", "1"}});
    entry(0, str("1"), "A", "B", "1");
    EXPECT_EQ(rendered("{loop start adrbook}{ssi show number}{loop end}"), "");
}

TEST_F(template_loops, keys_spell_letters_and_zero_everything_else)
{
    const struct {
        const char* text;
        const char* keys;
    } cases[] = {{"Jas", "527"}, {"lap", "527"}, {"ADGJMPTW", "23456789"}, {"cfilosvz", "23456789"},
                 {"9 x", "009"}, {"", ""}, {"Ö", "00"}};
    for (const auto& each : cases) EXPECT_EQ(text_of(directory_keys(str(each.text))), each.keys) << each.text;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
