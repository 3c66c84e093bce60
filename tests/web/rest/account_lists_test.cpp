// The lists behind an account's pages: who may read them, how the list text
// is cut, the choices they offer and mark, and the page actions with their
// checks that a row taken by id belongs to the path's account.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <string>

#include "db/schema.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/conference_bookings.h"
#include "prov/ring_tones.h"
#include "runtime/settings/settings.h"
#include "tests/web/rest/rest_fixture.h"
#include "web/rest/account_lists.h"

namespace rest_test {

namespace VANTREL_TEST_FILE_ID {
namespace {

class account_lists : public rest_fixture {
protected:
    void TearDown() override
    {
        ringtones.clear();
        rest_fixture::TearDown();
    }
    std::string alice_list(const std::string& text, const std::string& who) REQUIRES(ctrl_run_mutex)
    {
        return rest("GET", "/rest/domain/pbx.example.test/account/40/list/" + text, who);
    }
    std::string alice_body(const std::string& text) REQUIRES(ctrl_run_mutex)
    {
        return body_of(alice_list(text, basic("40", "alice-pw")));
    }
    std::string alice_post(const std::string& text, const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        return rest("POST", "/rest/domain/pbx.example.test/account/40/list/" + text, basic("40", "alice-pw"), body);
    }
    int add_location(int in_domain, int user, const char* name) REQUIRES(ctrl_run_mutex)
    {
        const int row = locations.add(false);
        locations.set(row, locations_col::domain, str(in_domain, 1), false);
        locations.set(row, locations_col::user, user == 0 ? str() : str(user, 1), false);
        locations.set(row, locations_col::name, str(name), false);
        return row;
    }
    static bool has(const std::string& body, const std::string& part) { return body.find(part) != std::string::npos; }
};

TEST_F(account_lists, the_list_text_is_cut_at_runs_of_commas)
{
    const struct {
        const char* text;
        std::vector<const char*> words;
    } cases[] = {
        {"list_moh,,x,y", {"list_moh", "x", "y"}},
        {",list_moh,x,y", {"list_moh", "x", "y"}},
        {"a,b,", {"a", "b"}},
        {",,,", {}},
        {"", {}},
    };
    for (const auto& each : cases) {
        const std::vector<str> words = account_list_words(str(each.text));
        ASSERT_EQ(words.size(), each.words.size()) << each.text;
        for (size_t i = 0; i < words.size(); i++) EXPECT_EQ(text_of(words[i]), each.words[i]) << each.text;
    }
}

TEST_F(account_lists, only_the_account_and_its_administrators_read_and_the_reply_forms_differ)
{
    const std::string path = "/rest/domain/pbx.example.test/account/40/list/list_identity";
    for (const std::string& who : {basic("40", "alice-pw"), basic("dadm", "dom-pw"), basic("root", "root-pw")}) {
        const std::string reply = rest("GET", path, who);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 200 Ok") << who;
        EXPECT_EQ(body_of(reply), "{\"user\":\"40\",\"userid\":\"" + std::to_string(alice) + "\"}");
        EXPECT_EQ(header_of(reply, "Cache-Control"), "no-cache");
    }
    for (const std::string& who : {basic("41", "bob-pw"), basic("oadm", "other-pw"), std::string()}) {
        const std::string reply = rest("GET", path, who);
        EXPECT_EQ(status_of(reply), "HTTP/1.1 403 Permission Denied") << who;
        EXPECT_EQ(body_of(reply), "");
        EXPECT_EQ(header_of(reply, "Cache-Control"), "") << "the refusal is in the plain form";
    }
    // An account of the other domain is not found through this domain's path.
    EXPECT_EQ(status_of(rest("GET", "/rest/domain/pbx.example.test/account/50/list/list_identity",
                             basic("root", "root-pw"))),
              "HTTP/1.1 404 notfound");
    EXPECT_EQ(status_of(rest("DELETE", path, basic("40", "alice-pw"))), "HTTP/1.1 404 notfound");
    EXPECT_EQ(alice_body("no_such_list"), "{}");
    EXPECT_EQ(alice_body(",,,"), "{}");
    const std::string plain = alice_list("list_flags,dnd,a,b,,f", basic("40", "alice-pw"));
    EXPECT_EQ(status_of(plain), "HTTP/1.1 200 Ok");
    EXPECT_EQ(header_of(plain, "Cache-Control"), "");
    EXPECT_EQ(header_of(plain, "Content-Type"), "application/json");
}

TEST_F(account_lists, languages_are_the_fields_of_the_named_setting_marked_by_the_account_column)
{
    set_extension_value(alice, extensions_col::lang_web, str("de"));
    set_registry_value(setting::languages_web, str("en  de"));
    const std::string two = alice_body("list_languages,lang_web,languages_web,pick,f.xml");
    EXPECT_EQ(two.rfind("{\"list\":[{ \"name\":", 0), 0u) << two;
    EXPECT_TRUE(has(two, "\"value\":\"\", \"selected\":\"false\" }")) << two;
    EXPECT_TRUE(has(two, "\"value\":\"en\", \"selected\":\"false\" }")) << two;
    EXPECT_TRUE(has(two, "\"value\":\"de\", \"selected\":\"true\" }")) << two;
    // A line break ends the field list.
    set_registry_value(setting::languages_web, str("en\r\nde"));
    const std::string one = alice_body("list_languages,lang_web,languages_web,pick,f.xml");
    EXPECT_TRUE(has(one, "\"value\":\"en\"")) << one;
    EXPECT_FALSE(has(one, "\"value\":\"de\"")) << one;
    // A name of no setting leaves the default item alone, chosen for an
    // account without a language.
    set_extension_value(alice, extensions_col::lang_web, str());
    EXPECT_EQ(alice_body("list_languages,lang_web,no_setting,pick,f.xml").find("\"selected\":\"true\" }]}") !=
                  std::string::npos,
              true);
}

TEST_F(account_lists, secret_settings_mark_no_choice_while_plain_ones_do)
{
    // A user could otherwise learn a secret one guess at a time, by naming
    // it as the setting whose value the list marks.
    ringtones[str("guess")].intercom = false;
    ringtones[str("pager")].intercom = true;
    set_registry_value(setting::email_pass, str("guess"));
    set_registry_value(setting::password_history, str("guess"));
    const std::string secret = alice_body("list_melodies,email_pass");
    EXPECT_TRUE(has(secret, "\"value\":\"guess\", \"selected\":\"false\"")) << secret;
    const std::string plain = alice_body("list_melodies,password_history");
    EXPECT_TRUE(has(plain, "\"value\":\"guess\", \"selected\":\"true\"")) << plain;
    EXPECT_FALSE(has(plain, "pager")) << "an intercom tone is no melody";
    EXPECT_EQ(plain.rfind("{\"list\":[{ \"name\":\"guess\"", 0), 0u) << "without w2 the first tone leads";
    EXPECT_TRUE(has(alice_body("list_melodies,password_history,pick"), "{\"list\":[{ \"name\":"));
    // The master password's hash is no zone and no hold-music row either.
    const int music = mohs.add(false);
    mohs.set(music, mohs_col::name, str("tune"), false);
    set_registry_value(setting::pw_pass, str(music, 1));
    set_registry_value(setting::password_history, str(music, 1));
    EXPECT_TRUE(has(alice_body("list_moh,password_history"), "\"value\":\"" + std::to_string(music) +
                                                                 "\", \"selected\":\"true\""));
    const std::string master = alice_body("list_moh,pw_pass");
    EXPECT_TRUE(has(master, "\"value\":\"" + std::to_string(music) + "\", \"selected\":\"false\"")) << master;
    EXPECT_TRUE(has(master, "{ \"name\":\"\", \"value\":\"\", \"selected\":\"true\" }")) << master;
}

TEST_F(account_lists, hold_music_and_locations_stay_within_their_domain)
{
    const int shared = mohs.add(false);
    mohs.set(shared, mohs_col::name, str("shared tune"), false);
    const int own = mohs.add(false);
    mohs.set(own, mohs_col::name, str("own tune"), false);
    mohs.set(own, mohs_col::domain, str(domain, 1), false);
    const int foreign = mohs.add(false);
    mohs.set(foreign, mohs_col::name, str("foreign \"tune\""), false);
    mohs.set(foreign, mohs_col::domain, str(other_domain, 1), false);
    const std::string id = rest_log_in("40 " + text_of(md5_hex(str("alice-pw"))));
    ASSERT_FALSE(id.empty());
    const std::string music =
        body_of(rest("GET", "/rest/domain/self/account/self/list/list_moh,,x,k,f", cookie(id)));
    EXPECT_TRUE(has(music, "shared tune"));
    EXPECT_TRUE(has(music, "own tune"));
    EXPECT_FALSE(has(music, "foreign"));

    const int domain_wide = add_location(domain, 0, "hall");
    const int mine = add_location(domain, alice, "desk");
    const int bobs = add_location(domain, bob, "bobs desk");
    const int elsewhere = add_location(other_domain, 0, "far");
    domains.set(domain, domains_col::default_location, str(mine, 1), false);
    const std::string places = body_of(rest("GET", "/rest/domain/self/account/self/list/list_locations_set,e,f",
                                            cookie(id)));
    EXPECT_TRUE(has(places, "{ \"name\":\"hall\", \"value\":\"" + std::to_string(domain_wide) +
                                "\", \"selected\":\"false\" }"));
    EXPECT_TRUE(has(places, "{ \"name\":\"desk\", \"value\":\"" + std::to_string(mine) +
                                "\", \"selected\":\"true\" }")) << places;
    EXPECT_FALSE(has(places, "bobs desk"));
    EXPECT_FALSE(has(places, "far"));
    (void)bobs;
    (void)elsewhere;
    // The record list holds the account's own rows alone.
    const std::string own_rows = alice_body("list_locations");
    EXPECT_TRUE(has(own_rows, "\"name\":\"desk\"")) << own_rows;
    EXPECT_FALSE(has(own_rows, "hall"));
}

TEST_F(account_lists, flags_and_rooms_lead_with_their_fixed_items)
{
    const std::string flags = alice_body("list_flags,dnd,none,other,,f");
    EXPECT_EQ(flags.rfind("{\"list\":[{ \"name\":", 0), 0u);
    EXPECT_TRUE(has(flags, "\"value\":\"\" },{ \"name\":")) << flags;
    EXPECT_TRUE(has(flags, "\"value\":\"specify\", \"selected\":\"false\" }]}")) << flags;
    set_extension_value(alice, extensions_col::dnd, str("specify"));
    EXPECT_TRUE(has(alice_body("list_flags,dnd,none,other,,f"), "\"value\":\"specify\", \"selected\":\"true\""));

    const int room = make_account(domain, {"80"}, "conferences");
    const int row = conferences.add(false);
    conferences.set(row, conferences_col::type, str("adhoc"), false);
    users.set(room, users_col::id, str(row, 1), true);
    const std::string none = alice_body("list_confrooms,,,none,f");
    EXPECT_TRUE(has(none, "\"value\":\"-\", \"selected\":\"false\" }]}")) << none;
    conferences.set(row, conferences_col::type, str("scheduled"), false);
    conferences.set(row, conferences_col::name, str("Board <room>"), false);
    const std::string one = alice_body("list_confrooms,,,none,f");
    EXPECT_TRUE(has(one, "{ \"name\":\"Board &#60;room&#62; (80)\", \"value\":\"80\", \"selected\":\"false\" }"))
        << one;
    EXPECT_FALSE(has(one, "\"-\""));
}

TEST_F(account_lists, edit_mode_shows_the_key_only_for_exactly_true)
{
    const std::string id = rest_log_in("40 " + text_of(md5_hex(str("alice-pw"))));
    ASSERT_FALSE(id.empty());
    const std::string path = "/rest/domain/self/account/self/list/list_moh,x,y,entry,file.xml";
    get_session(value_of(id)).variables[str("editmode")] = str("True");
    EXPECT_FALSE(has(body_of(rest("GET", path, cookie(id))), ":file.xml#entry"));
    get_session(value_of(id)).variables[str("editmode")] = str("true");
    EXPECT_TRUE(has(body_of(rest("GET", path, cookie(id))), ":file.xml#entry\""));
}

TEST_F(account_lists, contacts_conferences_and_greetings_are_listed_as_the_account_has_them)
{
    const struct {
        const char* first;
        const char* name;
        const char* number;
        int user;
    } contacts[] = {{"Abby", "Smith", "100", 0}, {"Carl", "Cabot", "200", 0}, {"Dan", "Doe", "3ab", 0},
                    {"Eve", "Egg", "400", 0},   {"Abe", "Other", "500", -1}};
    for (const auto& each : contacts) {
        const int row = synced_contacts.add(false);
        synced_contacts.set(row, synced_contacts_col::user, str(each.user < 0 ? bob : alice, 1), false);
        synced_contacts.set(row, synced_contacts_col::first, str(each.first), false);
        synced_contacts.set(row, synced_contacts_col::name, str(each.name), false);
        synced_contacts.set(row, synced_contacts_col::number, str(each.number), false);
    }
    const std::string all = alice_body("list_actsync");
    for (const char* first : {"Abby", "Carl", "Dan", "Eve"}) EXPECT_TRUE(has(all, first)) << first;
    EXPECT_FALSE(has(all, "Abe"));
    const std::string found = alice_body("list_actsync,10,AB");
    EXPECT_TRUE(has(found, "\"firstname\":\"Abby\""));
    EXPECT_TRUE(has(found, "\"lastname\":\"Cabot\""));
    EXPECT_TRUE(has(found, "\"number\":\"3ab\""));
    EXPECT_FALSE(has(found, "Eve"));

    set_registry_value(setting::conf_expiry, str("3600"));
    const int64_t now = ::time(nullptr);
    auto booking = [&](const char* name, int64_t end, const char* record) REQUIRES(ctrl_run_mutex) {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::moderator, str(alice, 1), false);
        schedules.set(row, schedules_col::name, str(name), false);
        if (end != 0) {
            schedules.set(row, schedules_col::start, str(int(end - 600), 1), false);
            schedules.set(row, schedules_col::end, str(int(end), 1), false);
        }
        schedules.set(row, schedules_col::record, str(record), false);
        return row;
    };
    const int recent = booking("recent", now - 1800, "false");
    const int old = booking("old", now - 7200, "false");
    const int kept = booking("kept", now - 7200, "true");
    const int open = booking("open", 0, "false");
    const std::string confs = alice_body("list_confs");
    EXPECT_TRUE(has(confs, "\"name\":\"recent\"")) << confs;
    EXPECT_TRUE(has(confs, "\"name\":\"kept\", \"recording\":\" (R)\""));
    EXPECT_TRUE(has(confs, "\"name\":\"open\""));
    EXPECT_FALSE(has(confs, "\"old\""));
    EXPECT_TRUE(has(confs, "\"filelink\":\"\""));
    EXPECT_FALSE(schedules.exists(old));
    // A recorded booking offers its recording by the booking's key, the
    // file the conference wrote; the moderator's PIN names no file.
    std::filesystem::create_directories(std::filesystem::path(text_of(booking_recording_file(kept))).parent_path());
    std::ofstream(text_of(booking_recording_file(kept))) << "RIFF....WAVE";
    const std::string recorded = alice_body("list_confs");
    EXPECT_TRUE(has(recorded, "playback.wav?conf=" + std::to_string(kept) + "\\\"")) << recorded;
    EXPECT_FALSE(has(recorded, "playback.wav?file=")) << recorded;
    std::filesystem::remove(text_of(booking_recording_file(kept)));
    for (int row : {recent, kept, open}) EXPECT_TRUE(schedules.exists(row));

    const std::string a = std::to_string(alice);
    const std::string second = "recordings/personal" + a + "-2.wav";
    const std::string empty_name = "recordings/name" + a + ".wav";
    const bool made_folder = std::filesystem::create_directory("recordings");
    std::ofstream(second) << "RIFF";
    std::ofstream(empty_name).close();
    const std::string greetings = alice_body("list_greeting_files");
    std::remove(second.c_str());
    std::remove(empty_name.c_str());
    if (made_folder) std::filesystem::remove("recordings");
    EXPECT_EQ(greetings, "{\"list\":[\"personal2\"]}");
}

TEST_F(account_lists, page_actions_touch_only_the_accounts_own_rows)
{
    const int mine = add_location(domain, alice, "desk");
    const int bobs = add_location(domain, bob, "bobs desk");
    const std::string ids = "{\"table\":\"locations\",\"list\":[{\"id\":\"loc_" + std::to_string(mine) +
                            "\"},{\"id\":\"" + std::to_string(mine + 100) + "\"}]}";
    EXPECT_EQ(body_of(alice_post("delete_locations", "{\"table\":\"users\",\"list\":[{\"id\":\"x_" +
                                                         std::to_string(mine) + "\"}]}")),
              "{}");
    EXPECT_TRUE(locations.exists(mine));
    // A row of another account, even next to one's own, removes nothing.
    const std::string mixed = "{\"table\":\"locations\",\"list\":[{\"id\":\"x_" + std::to_string(mine) +
                              "\"},{\"id\":\"x_" + std::to_string(bobs) + "\"}]}";
    EXPECT_EQ(status_of(alice_post("delete_locations", mixed)), "HTTP/1.1 404 notfound");
    EXPECT_TRUE(locations.exists(mine));
    EXPECT_TRUE(locations.exists(bobs));
    EXPECT_EQ(body_of(alice_post("delete_locations", ids)), "{}");
    EXPECT_FALSE(locations.exists(mine));

    const int theirs = schedules.add(false);
    schedules.set(theirs, schedules_col::moderator, str(bob, 1), false);
    const int own = schedules.add(false);
    schedules.set(own, schedules_col::moderator, str(alice, 1), false);
    EXPECT_EQ(body_of(alice_post("delete_conf", "{\"confid\":\"" + std::to_string(theirs) + "\"}")), "{}");
    EXPECT_TRUE(schedules.exists(theirs));
    EXPECT_EQ(body_of(alice_post("delete_conf", "{\"confid\":\"" + std::to_string(own) + "\"}")), "{}");
    EXPECT_FALSE(schedules.exists(own));
    EXPECT_EQ(body_of(alice_post("list_languages", "not json")), "{}");

    // The saved form joins repeated fields with a blank.
    const std::string id = rest_log_in("40 " + text_of(md5_hex(str("alice-pw"))));
    ASSERT_FALSE(id.empty());
    auto save = [&](const std::string& list) REQUIRES(ctrl_run_mutex) {
        return rest("POST", "/rest/domain/self/account/self/list/saveform", cookie(id), "{\"list\":[" + list + "]}");
    };
    save(R"({"name":"searchadrbook","value":"1"},{"name":"search","value":" 1 "},{"name":"search","value":"2"})");
    EXPECT_EQ(text_of(get_session(value_of(id)).variable("search")), "1 2");
    save(R"({"name":"searchadrbook","value":"1"},{"name":"search","value":""},{"name":"search","value":"2"})");
    EXPECT_EQ(text_of(get_session(value_of(id)).variable("search")), "2");
    // A location is chosen among the account's own and the domain's shared.
    const int hall = add_location(domain, 0, "hall");
    EXPECT_EQ(status_of(save(R"({"name":"setloc","value":"1"},{"name":"location","value":")" +
                             std::to_string(bobs) + "\"}")),
              "HTTP/1.1 404 notfound");
    EXPECT_NE(users.get(alice, users_col::location).to_int(), bobs);
    EXPECT_EQ(body_of(save(R"({"name":"setloc","value":"1"},{"name":"location","value":")" +
                           std::to_string(hall) + "\"}")),
              "{}");
    EXPECT_EQ(users.get(alice, users_col::location).to_int(), hall);
}

}  // namespace
}  // namespace VANTREL_TEST_FILE_ID

}  // namespace rest_test
