// The form scripts' lookups over a small domain: name checks, suggestion
// lists by type and across types, speed-dial codes, the session account's
// address book, and the id and type of a name. Values typed by users come
// back XML-escaped, and nothing of another domain is ever answered.
#include "web/pages/ajax_lookups.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/table.h"
#include "tests/server/server_test_util.h"
#include "tests/support/locked_tables_fixture.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string head = "<?xml version=\"1.0\"?>\r\n";
const std::string open = head + "<ResultSet>";
const std::string close = "</ResultSet>\r\n";

class ajax_lookups : public locked_tables_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        users.clear();
        user_alias.clear();
        extensions.clear();
        srvflags.clear();
        attendants.clear();
        conferences.clear();
        adrbook.clear();
        locked_tables_fixture::TearDown();
    }
    // An account of a type with its primary name (stored lower case, shown
    // as entered) and its row in the type table.
    template <class C>
    int account(int domain, const char* display, const char* type, typed_table<C>& rows, bool disabled = false)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = rows.add(false);
        const int id = users.add(false);
        const int alias = user_alias.add(false);
        user_alias.set(alias, user_alias_col::name, str(display).to_lower(), false);
        user_alias.set(alias, user_alias_col::display, str(display), false);
        user_alias.set(alias, user_alias_col::user, str(id, 1), false);
        user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
        users.set(id, users_col::alias, str(alias, 1), false);
        users.set(id, users_col::type, str(type), false);
        users.set(id, users_col::id, str(row, 1), false);
        users.set(id, users_col::domain, str(domain, 1), false);
        if (disabled) users.set(id, users_col::disabled, str("true"), false);
        return id;
    }
    int extension(int domain, const char* name, const char* first, const char* display, bool disabled = false)
        REQUIRES(ctrl_run_mutex)
    {
        const int id = account(domain, name, "extensions", extensions, disabled);
        const int row = users.get(id, users_col::id).to_int();
        extensions.set(row, extensions_col::first_name, str(first), false);
        extensions.set(row, extensions_col::display_name, str(display), false);
        return id;
    }
    void entry(int domain, const str& owner, const char* speed, const char* first, const char* name,
               const char* number, const char* mobile) REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        const std::pair<adrbook_col, str> values[] = {
            {adrbook_col::domain, str(domain, 1)}, {adrbook_col::user, owner},     {adrbook_col::speed, str(speed)},
            {adrbook_col::first, str(first)},      {adrbook_col::name, str(name)}, {adrbook_col::number, str(number)},
            {adrbook_col::mobile, str(mobile)},
        };
        for (const auto& [column, value] : values) adrbook.set(row, column, value, false);
    }

    working_folder folder;
};

std::string text(const str& value)
{
    return text_of(value);
}

TEST_F(ajax_lookups, names_are_checked_in_the_domain_with_any_case_and_disabled_accounts_free)
{
    extension(1, "100", "", "");
    extension(1, "102", "", "");
    extension(1, "Ann", "", "");
    extension(1, "103", "", "", true);
    extension(2, "101", "", "");  // another domain's account is no agent here
    const auto missing = [](const char* name) {
        return head + "<params><code>404</code><explanation>Not Found</explanation><extension>" + name +
               "</extension></params>\r\n";
    };
    const std::string ok = head + "<params><code>200</code><explanation>Ok</explanation></params>\r\n";
    const struct {
        const char* names;
        std::string answer;
    } agents[] = {
        {"100  101 102", missing("101")},
        {"100 102 ANN", ok},
        {"", ok},
        {"100 103", missing("103")},
        {"100 <b>&", missing("&lt;b&gt;&amp;")},
    };
    for (const auto& each : agents) {
        SCOPED_TRACE(each.names);
        EXPECT_EQ(text(ajax_verify_agents(str(each.names), 1)), each.answer);
    }

    const std::string taken = head + "<params><code>200</code><explanation>Already Exists</explanation></params>\r\n";
    const std::string free = head + "<params><code>404</code><explanation>Not Found</explanation></params>\r\n";
    EXPECT_EQ(text(ajax_verify_extension(str(" ANN\r\n"), 1)), taken);
    EXPECT_EQ(text(ajax_verify_extension(str("103"), 1)), free);
    EXPECT_EQ(text(ajax_verify_extension(str("101"), 1)), free);

    account(1, "night", "srvflags", srvflags);
    EXPECT_EQ(text(ajax_verify_service_flag(str("Night"), 1)), ok);
    EXPECT_EQ(text(ajax_verify_service_flag(str("100"), 1)), free);
    EXPECT_EQ(text(ajax_verify_service_flag(str("night"), 2)), free);
}

TEST_F(ajax_lookups, suggestions_list_one_type_by_lower_case_prefix_and_every_type_in_any_case)
{
    extension(1, "401", "Ann", "Ann <Lee>");
    extension(1, "402", "Bob", "Bob & Co");
    extension(1, "403", "Cy", "Cy", true);
    extension(1, "501", "Dan", "Dan");
    extension(2, "404", "Eve", "Eve");
    const int flag = account(1, "Nightmode", "srvflags", srvflags);
    srvflags.set(users.get(flag, users_col::id).to_int(), srvflags_col::display, str("Night \"on\""), false);
    const int room = account(1, "Room4", "conferences", conferences);
    conferences.set(users.get(room, users_col::id).to_int(), conferences_col::name, str("Board <room>"), false);
    account(1, "AA", "attendants", attendants);

    EXPECT_EQ(text(ajax_suggest_extensions(str("4"), 1)),
              open + "<L><N>401</N><F>Ann</F><D>Ann &lt;Lee&gt;</D></L><L><N>402</N><F>Bob</F><D>Bob &amp; Co</D></L>" +
                  close);
    EXPECT_EQ(text(ajax_suggest_service_flags(str("n"), 1)),
              open + "<L><N>Nightmode</N><D>Night &quot;on&quot;</D></L>" + close);
    EXPECT_EQ(text(ajax_suggest_conferences(str("room"), 1)), open + "<L><N>Room4</N></L>" + close);
    EXPECT_EQ(text(ajax_suggest_attendants(str(""), 1)), open + "<L><N>AA</N></L>" + close);
    EXPECT_EQ(text(ajax_suggest_ivrnodes(str(""), 1)), open + close);
    // The stored names are lower case: an upper-case prefix finds no name of
    // one type, while the search across types compares in any case.
    EXPECT_EQ(text(ajax_suggest_conferences(str("Room"), 1)), open + close);
    EXPECT_EQ(text(ajax_suggest_accounts(str("ROOM"), 1, str())),
              open + "<L><N>room4</N><F></F><D>Board &lt;room&gt;</D><T>conferences</T></L>" + close);
    // First name, display text and name each match.
    EXPECT_EQ(text(ajax_suggest_accounts(str("bob"), 1, str())),
              open + "<L><N>402</N><F>Bob</F><D>Bob &amp; Co</D><T>extensions</T></L>" + close);
    EXPECT_EQ(text(ajax_suggest_accounts(str("night \""), 1, str())),
              open + "<L><N>nightmode</N><F></F><D>Night &quot;on&quot;</D><T>srvflags</T></L>" + close);
    EXPECT_EQ(text(ajax_suggest_accounts(str(""), 1, str())), open + close);
}

TEST_F(ajax_lookups, speed_codes_and_address_book_numbers_stay_in_the_domain_and_account)
{
    const int mine = extension(1, "40", "", "");
    const int theirs = extension(2, "41", "", "");
    entry(1, str(), "*1", "Ann", "Lee", "201", "");
    entry(1, str(), "81", "Bob", "Ray", "", "");
    entry(1, str(), "", "Cy", "<x>", "203", "");
    entry(2, str(), "*9", "Dan", "Other", "209", "");
    entry(1, str(mine, 1), "", "Alma", "Mine", "301", "0170");
    entry(2, str(theirs, 1), "", "Alf", "Theirs", "401", "");

    const std::string codes = open + "<L><code>Codes in Use</code></L>";
    EXPECT_EQ(text(ajax_speed_codes_in_use(str("8"), 1)), codes + "<L><code>*1</code></L>" + close);
    EXPECT_EQ(text(ajax_speed_codes_in_use(str("81"), 1)), codes + "<L><code>81</code></L>" + close);
    EXPECT_EQ(text(ajax_speed_codes_in_use(str(""), 1)), codes + "<L><code>*1</code></L><L><code>81</code></L>" + close);

    // The session's own entries, office number before mobile.
    EXPECT_EQ(text(ajax_suggest_users(str("A"), 1, str(mine, 1))),
              open + "<L><N>301</N><F>Alma</F><D>Mine</D></L><L><N>0170</N><F>Alma</F><D>Mine</D></L>" + close);
    // Without an account, the domain-wide entries; one without a number adds nothing.
    EXPECT_EQ(text(ajax_suggest_users(str("a"), 1, str())), open + "<L><N>201</N><F>Ann</F><D>Lee</D></L>" + close);
    EXPECT_EQ(text(ajax_suggest_users(str("<"), 1, str())), open + "<L><N>203</N><F>Cy</F><D>&lt;x&gt;</D></L>" + close);
    EXPECT_EQ(text(ajax_suggest_users(str("b"), 1, str())), open + close);
    // An account of another domain named by the session opens nobody's book.
    EXPECT_EQ(text(ajax_suggest_users(str("alf"), 1, str(theirs, 1))), open + close);
}

TEST_F(ajax_lookups, a_name_gives_its_id_and_type_only_in_lower_case_and_in_the_domain)
{
    const int room = account(1, "room", "conferences", conferences);
    const int ext = extension(1, "40", "", "");
    extension(2, "50", "", "");
    EXPECT_EQ(text(ajax_get_user_id(1, str("room"))), std::to_string(room));
    EXPECT_EQ(text(ajax_get_user_type(1, str("room"))), "conferences");
    EXPECT_EQ(text(ajax_get_user_id(1, str("40"))), std::to_string(ext));
    EXPECT_EQ(text(ajax_get_user_id(1, str("Room"))), "");
    EXPECT_EQ(text(ajax_get_user_type(1, str("50"))), "");
    EXPECT_EQ(text(ajax_get_user_id(2, str("room"))), "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
