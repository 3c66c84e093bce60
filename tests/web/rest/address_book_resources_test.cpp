// A domain's shared address book and button lists through REST: entries and
// lists of other domains or accounts stay out of reach, numbers are stored
// normalised, and list names are escaped for the page.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "tests/web/rest/rest_fixture.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class address_book_resources : public rest_fixture {
protected:
    std::string call(const std::string& method, const std::string& tail, const std::string& body = "",
                     const std::string& who = "") REQUIRES(ctrl_run_mutex)
    {
        return rest(method, "/rest/domain/pbx.example.test/" + tail, who.empty() ? basic("dadm", "dom-pw") : who,
                    body);
    }
    int add_list(int in_domain, const char* name, int user) REQUIRES(ctrl_run_mutex)
    {
        const int list = button_lists.add(false);
        button_lists.set(list, button_lists_col::domain, str(in_domain, 1), false);
        button_lists.set(list, button_lists_col::name, str(name), false);
        if (user != 0) button_lists.set(list, button_lists_col::user, str(user, 1), false);
        return list;
    }
};

TEST_F(address_book_resources, shared_entries_are_added_normalised_and_changed_only_in_their_domain)
{
    EXPECT_EQ(body_of(call("GET", "adrbook")), "[]");
    EXPECT_EQ(body_of(call("POST", "adrbook",
                           R"({"number":"+1 (212) 555-0100","first":"Ann","last":"Lee","speed":"7","domain":"9"})")),
              "{}");
    const std::set<int> rows = adrbook.select(adrbook_col::first, str("Ann"));
    ASSERT_EQ(rows.size(), 1u);
    const int entry = *rows.begin();
    EXPECT_EQ(adrbook.get(entry, adrbook_col::domain).to_int(), domain);
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::user)), "");
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::display_number)), "+1 (212) 555-0100");
    EXPECT_EQ(adrbook.get(entry, adrbook_col::number), normalize_phone_number(domain, str("+1 (212) 555-0100")));
    EXPECT_EQ(adrbook.get(entry, adrbook_col::number).find(str_view("(")), -1) << "stored without its punctuation";
    const json listed(value_of(body_of(call("GET", "adrbook"))));
    ASSERT_EQ(listed.get_array().size(), 1);
    EXPECT_EQ(listed.get_array()[0].member_int(str("id")), entry);

    // Another domain's entry and an account's personal entry are not the
    // shared book's: nothing changes.
    const int foreign = adrbook.add(false);
    adrbook.set(foreign, adrbook_col::domain, str(other_domain, 1), false);
    adrbook.set(foreign, adrbook_col::first, str("Far"), false);
    const int personal = adrbook.add(false);
    adrbook.set(personal, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(personal, adrbook_col::user, str(alice, 1), false);
    adrbook.set(personal, adrbook_col::first, str("Mine"), false);
    for (int row : {foreign, personal, foreign + 100}) {
        const std::string body = "{\"adrbook\":\"" + std::to_string(row) + "\",\"first\":\"Changed\"}";
        EXPECT_EQ(status_of(call("POST", "adrbook", body)), "HTTP/1.1 404 notfound") << row;
    }
    EXPECT_EQ(text_of(adrbook.get(foreign, adrbook_col::first)), "Far");
    EXPECT_EQ(text_of(adrbook.get(personal, adrbook_col::first)), "Mine");
    EXPECT_EQ(adrbook.select(adrbook_col::first, str("Changed")).size(), 0u);
    // An update of its own entry, and the speed code moves to the newer one.
    EXPECT_EQ(body_of(call("POST", "adrbook", "{\"adrbook\":\"" + std::to_string(entry) + "\",\"first\":\"Anna\"}")),
              "{}");
    EXPECT_EQ(text_of(adrbook.get(entry, adrbook_col::first)), "Anna");
    call("POST", "adrbook", R"({"number":"300","first":"Bo","speed":"7"})");
    EXPECT_EQ(text_of(adrbook.get(*adrbook.select(adrbook_col::first, str("Bo")).begin(), adrbook_col::speed)), "7");
    EXPECT_EQ(status_of(call("GET", "adrbook", "", basic("oadm", "other-pw"))), "HTTP/1.1 403 Permission Denied");
}

TEST_F(address_book_resources, without_a_session_the_shared_book_answers_ten_entries)
{
    for (int i = 0; i < 12; i++) {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(domain, 1), false);
        adrbook.set(row, adrbook_col::number, str(100 + i, 1), false);
    }
    EXPECT_EQ(json(value_of(body_of(call("GET", "adrbook")))).get_array().size(), 10);
}

TEST_F(address_book_resources, button_lists_offer_named_and_the_accounts_own_list)
{
    const int named = add_list(domain, "Front <desk> & co", 0);
    const int alices = add_list(domain, "", alice);
    const int bobs = add_list(domain, "", bob);
    const int foreign = add_list(other_domain, "Front <desk> & co", 0);
    const std::string plain = body_of(call("GET", "buttonlists"));
    EXPECT_EQ(plain, "[{ \"name\":\"Front &#60;desk&#62; &#38; co\", \"value\":\"" + std::to_string(named) + "\" }]");
    const std::string with_own = body_of(call("GET", "buttonlists/40"));
    EXPECT_NE(with_own.find("\"value\":\"" + std::to_string(alices) + "\""), std::string::npos) << with_own;
    EXPECT_EQ(with_own.find("\"value\":\"" + std::to_string(bobs) + "\""), std::string::npos);
    EXPECT_EQ(with_own.find("\"value\":\"" + std::to_string(foreign) + "\""), std::string::npos);

    // A request that changes nothing says why, with its status.
    const struct {
        const char* body;
        const char* status;
    } unchanged[] = {
        {R"({"action":"create"})", "HTTP/1.1 400 Bad Request"},
        {R"({"action":"delete","name":""})", "HTTP/1.1 400 Bad Request"},
        {R"({"action":"delete","name":"No such list"})", "HTTP/1.1 404 notfound"},
        {R"({"action":"x","name":"a"})", "HTTP/1.1 404 notfound"},
    };
    for (const auto& c : unchanged) {
        const std::string reply = call("POST", "buttonlists", c.body);
        EXPECT_EQ(status_of(reply), c.status) << c.body;
        EXPECT_NE(body_of(reply).find("\"error\":"), std::string::npos) << reply;
    }
    EXPECT_EQ(button_lists.select().size(), 4u);
    call("POST", "buttonlists", R"({"action":"create","name":"Night"})");
    EXPECT_NE(button_lists.find(button_lists_col::domain, str(domain, 1), button_lists_col::name, str("Night")), 0);
    // The other domain's older list of that name is left alone.
    call("POST", "buttonlists", R"({"action":"delete","name":"Front <desk> & co"})");
    EXPECT_FALSE(button_lists.exists(named));
    EXPECT_TRUE(button_lists.exists(foreign));
    EXPECT_TRUE(button_lists.exists(alices));
    EXPECT_EQ(status_of(call("GET", "buttonlists", "", basic("41", "bob-pw"))), "HTTP/1.1 403 Permission Denied");
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
