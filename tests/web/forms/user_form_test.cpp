// The user pages' form saver: the first action field decides, address book
// entries are the account's own, speed dials yield to the domain's shared
// entries, and the location, search and message fields land where the
// pages read them.
#include "web/forms/user_form.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pbx/accounts/account_locale.h"
#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class user_form : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        declare_large_tables();
    }
    void TearDown() override
    {
        recs.clear();
        messages.clear();
        adrbook.clear();
        registrations.clear();
        forms_fixture::TearDown();
    }
    // Saves the form as the REST action does, on a connection bound to the
    // browser's session, for the account in the session's domain.
    void save(const browser& b, std::initializer_list<std::pair<std::string, std::string>> posted, int account,
              int in_domain = 0) REQUIRES(ctrl_run_mutex)
    {
        test_connection c;
        c.request.session_id = str(b.id.c_str());
        c.request.domain = in_domain == 0 ? domain : in_domain;
        std::map<str, str> form;
        for (const auto& [name, value] : posted) form[value_of(name)] = value_of(value);
        save_form_data(c.request, form, str(c.request.domain, 1), str(account, 1));
    }
    int entry(int in_domain, int owner, const char* speed, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int row = adrbook.add(false);
        adrbook.set(row, adrbook_col::domain, str(in_domain, 1), false);
        adrbook.set(row, adrbook_col::user, owner == 0 ? str() : str(owner, 1), false);
        adrbook.set(row, adrbook_col::speed, str(speed), false);
        adrbook.set(row, adrbook_col::name, str(name), true);
        return row;
    }
    static std::string column(int row, adrbook_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(adrbook.get(row, name));
    }
};

TEST_F(user_form, the_first_action_field_decides)
{
    const browser alice_browser = user();
    const int own = entry(domain, alice, "", "mine");
    save(alice_browser, {{"addadrbook", "1"}, {"delete_address", "1"}, {"adrbook_" + std::to_string(own), "on"},
                         {"last", "renamed"}},
         alice);
    EXPECT_FALSE(adrbook.exists(own));
    EXPECT_EQ(adrbook.size(), 0);

    // Without the right to edit accounts the recording field is passed over
    // and the voicemail deletion runs.
    const int message = messages.add(false);
    messages.set(message, messages_col::user, str(alice, 1), true);
    const int recording = recs.add(false);
    recs.set(recording, recs_col::d, str(domain, 1), false);
    recs.set(recording, recs_col::e, str(alice, 1), true);
    save(alice_browser,
         {{"delete_recording", "1"}, {"playfile", std::to_string(recording)}, {"delete_voicemail", "1"},
          {"delete", std::to_string(message)}},
         alice);
    EXPECT_TRUE(recs.exists(recording));
    EXPECT_FALSE(messages.exists(message));

    // An image button counts; a form without an action changes nothing.
    save(alice_browser, {{"searchadrbook.x", "4"}, {"search", "mül"}, {"maxlen", ""}}, alice);
    const session& s = get_session(str(alice_browser.id.c_str()));
    EXPECT_EQ(text_of(s.variable("search")), "mül");
    EXPECT_EQ(text_of(s.variable("maxlen")), "");
    save(alice_browser, {{"search", "other"}, {"addadrbook", ""}}, alice);
    EXPECT_EQ(text_of(s.variable("search")), "mül");
    EXPECT_EQ(adrbook.size(), 0);
}

TEST_F(user_form, address_book_entries_are_the_account_s_own)
{
    const browser alice_browser = user();
    const int of_bob = entry(domain, bob, "", "bob's");
    save(alice_browser, {{"addadrbook", "1"}, {"adrbook", std::to_string(of_bob)}, {"last", "taken"}}, alice);
    EXPECT_EQ(column(of_bob, adrbook_col::name), "bob's");
    EXPECT_EQ(adrbook.size(), 1);

    save(alice_browser,
         {{"addadrbook", "1"}, {"number", "(030) 123-45"}, {"mobile", "0170 1"}, {"first", "Ada"}, {"last", "L"},
          {"type", "white"}, {"cmc", "7"}, {"comment", "c"}},
         alice);
    const int added = adrbook.last();
    ASSERT_NE(added, of_bob);
    EXPECT_EQ(column(added, adrbook_col::domain), std::to_string(domain));
    EXPECT_EQ(column(added, adrbook_col::user), std::to_string(alice));
    EXPECT_EQ(column(added, adrbook_col::display_number), "(030) 123-45");
    EXPECT_EQ(column(added, adrbook_col::number), text_of(normalize_phone_number(domain, str("(030) 123-45"))));
    EXPECT_EQ(column(added, adrbook_col::display_mopbile), "0170 1");
    EXPECT_EQ(column(added, adrbook_col::first), "Ada");
    EXPECT_EQ(column(added, adrbook_col::name), "L");
    EXPECT_EQ(column(added, adrbook_col::type), "white");

    // Changing it again keeps its row.
    save(alice_browser, {{"addadrbook", "1"}, {"adrbook", std::to_string(added)}, {"last", "Lovelace"}}, alice);
    EXPECT_EQ(column(added, adrbook_col::name), "Lovelace");
    EXPECT_EQ(adrbook.size(), 2);

    // Another domain's administrator deletes no entry of this domain.
    const browser far = log_in("oadm@other.example.test", "other-pw");
    save(far, {{"delete_address", "1"}, {"adrbook", std::to_string(added)}}, carol, domain);
    save(far, {{"black_list", "1"}, {"adrbook", std::to_string(of_bob)}}, carol, domain);
    EXPECT_TRUE(adrbook.exists(added));
    EXPECT_EQ(column(of_bob, adrbook_col::type), "");
}

TEST_F(user_form, a_speed_dial_of_the_domain_stays_and_one_of_the_account_moves)
{
    system_log_capture log({log_category::WEBSERVER});
    const browser alice_browser = user();
    entry(domain, 0, "5", "shared");
    const int older = entry(domain, alice, "6", "older");
    const int of_bob = entry(domain, bob, "6", "bob's");
    save(alice_browser, {{"addadrbook", "1"}, {"last", "first"}, {"speed", "5"}}, alice);
    EXPECT_EQ(column(adrbook.last(), adrbook_col::speed), "");
    EXPECT_TRUE(log.has("Speed dial 5 is already set under this domain. Don't overwrite it"));

    save(alice_browser, {{"addadrbook", "1"}, {"last", "second"}, {"speed", "6"}}, alice);
    EXPECT_EQ(column(adrbook.last(), adrbook_col::speed), "6");
    EXPECT_EQ(column(older, adrbook_col::speed), "");
    EXPECT_EQ(column(of_bob, adrbook_col::speed), "6");
}

TEST_F(user_form, the_location_takes_a_location_of_the_account_s_domain)
{
    const browser alice_browser = user();
    // Location rows up to id 7, the last one of this domain; a foreign one.
    int own = 0;
    while (own < 7) {
        own = locations.add(false);
        locations.set(own, locations_col::domain, str(domain, 1), true);
    }
    const int foreign = locations.add(false);
    locations.set(foreign, locations_col::domain, str(other_domain, 1), true);
    const std::string foreign_text = std::to_string(foreign);
    users.set(alice, users_col::location, str("3"), true);
    const struct {
        const char* posted;
        const char* stored;
    } cases[] = {{"0", "3"}, {"abc", "3"}, {"", "3"}, {foreign_text.c_str(), "3"}, {"007", "7"}};
    for (const auto& c : cases) {
        save(alice_browser, {{"setloc", "1"}, {"location", c.posted}}, alice);
        EXPECT_EQ(text_of(users.get(alice, users_col::location)), c.stored) << c.posted;
    }
    EXPECT_EQ(text_of(get_session(str(alice_browser.id.c_str())).variable("location")), "7");

    system_log_capture log({log_category::WEBSERVER});
    save(alice_browser, {{"setloc", "1"}, {"location", "9"}}, 0);
    EXPECT_TRUE(log.has("locations: A user id must be set in the session"));
    EXPECT_EQ(text_of(users.get(alice, users_col::location)), "7");
    locations.clear();
}

TEST_F(user_form, an_instant_message_reaches_the_matching_colleagues_registrations)
{
    const int desk = make_extension(domain, {"42"});
    const int hunt = make_account(domain, {"43"}, "hunts");
    for (int account : {alice, bob, bob, desk, hunt, carol}) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(account, 1), true);
    }
    const browser alice_browser = user();
    session& s = get_session(str(alice_browser.id.c_str()));
    const struct {
        const char* destinations;
        const char* delivered;
    } cases[] = {
        {"*", "3"},       // bob twice and the desk; not the sender, the hunt group or another domain
        {"4[1]", "2"},    // bob's two phones
        {"42  41", "3"},  // runs of blanks part the patterns
        {"50", "0"},      // carol is of another domain
        {"   ", "0"},
    };
    for (const auto& c : cases) {
        s.variables[str("im_delivered")] = str("9");
        save(alice_browser, {{"sendim", "1"}, {"im_dest", c.destinations}, {"im_msg", "hello"}}, alice);
        EXPECT_EQ(text_of(s.variable("im_delivered")), c.delivered) << c.destinations;
    }
}

}  // namespace

TEST_F(user_form, a_user_saves_the_keys_of_its_own_phones)
{
    const browser alice_browser = user();
    save(alice_browser, {{"savebutton", "1"}, {"a0", "2"}, {"b0", "login"}}, alice);
    const std::set<int> own = button_lists.select(button_lists_col::user, str(alice, 1));
    ASSERT_EQ(own.size(), 1u);
    const std::set<int> keys = buttons.select(buttons_col::profile, str(*own.begin(), 1));
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(text_of(buttons.get(*keys.begin(), buttons_col::type)), "login");
    button_lists.clear();
    buttons.clear();
}

}  // namespace VANTREL_TEST_FILE_ID
