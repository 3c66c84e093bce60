// The dispatcher over the router: which key acts, which gate lets whom
// through, that only a POST of this session's page changes anything, and
// the page served afterwards.
#include "web/forms/form_dispatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/web/forms/forms_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class form_dispatcher : public forms_fixture {
protected:
    // A registration row of the account, as the registrar keeps one.
    int register_phone(int account) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(account, 1), true);
        return row;
    }
};

TEST_F(form_dispatcher, the_first_present_key_whose_gate_passes_acts_and_the_page_is_served)
{
    const browser signed_in = user();
    const int alice_phone = register_phone(alice);
    const int bob_phone = register_phone(bob);
    // delete_selected comes first but a user may not delete accounts: the
    // search goes on to clear_reg, which a user may run on its own account
    // only.
    const std::string reply =
        submit(signed_in, "usr_index.htm", "delete_selected=1&clear_reg=1&remove_mac=1&accounts=40+41");
    EXPECT_EQ(header_of(reply, "Location"), "/usr_index.htm");
    EXPECT_NE(body_of(page_after(signed_in, reply)).find("page usr_index.htm type 3"), std::string::npos);
    EXPECT_NE(account_named(domain, "40"), 0);
    EXPECT_NE(account_named(domain, "41"), 0);
    EXPECT_FALSE(registrations.exists(alice_phone));
    EXPECT_TRUE(registrations.exists(bob_phone));
}

TEST_F(form_dispatcher, field_tests_count_image_buttons_only_for_named_keys_and_never_empty_values)
{
    const browser administrator = admin();
    const struct {
        const char* body;
        bool cleared;
    } cases[] = {
        {"clear_reg=1&accounts=41", true},
        {"clear_reg.x=12&clear_reg.y=3&accounts=41", true},
        {"clear_reg=&accounts=41", false},
        {"clear_reg.y=3&accounts=41", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const int phone = register_phone(bob);
        submit(administrator, "dom_accounts.htm", c.body);
        EXPECT_EQ(registrations.exists(phone), !c.cleared);
        registrations.clear();
    }
    // clearreg is an exact key: its image-button form selects nothing.
    open_account(administrator, bob);
    const int phone = register_phone(bob);
    submit(administrator, "dom_accounts.htm", "clearreg.x=4&clearreg.y=2");
    EXPECT_TRUE(registrations.exists(phone));
    submit(administrator, "dom_accounts.htm", "clearreg=true");
    EXPECT_FALSE(registrations.exists(phone));
}

TEST_F(form_dispatcher, only_a_post_with_the_token_from_this_host_changes_anything)
{
    const browser administrator = domain_admin();
    const struct {
        std::string request;
        bool created;
    } cases[] = {
        {post("/dom_accounts.htm", "token=" + administrator.token + "&addacc=1&type=extensions&account_ext=301",
              cookie(administrator.id)),
         true},
        {post("/dom_accounts.htm", "token=" + administrator.token + "&addacc=1&type=extensions&account_ext=302",
              cookie(administrator.id) + "Origin: http://pbx.example.test\r\n"),
         true},
        {post("/dom_accounts.htm", "token=" + administrator.token + "&addacc=1&type=extensions&account_ext=303",
              cookie(administrator.id) + "Origin: http://evil.example.test\r\n"),
         false},
        {post("/dom_accounts.htm", "token=" + administrator.token + "&addacc=1&type=extensions&account_ext=304",
              cookie(administrator.id) + "Origin: null\r\n"),
         false},
        {post("/dom_accounts.htm", "addacc=1&type=extensions&account_ext=305", cookie(administrator.id)), false},
        {post("/dom_accounts.htm", "token=wrong&addacc=1&type=extensions&account_ext=306", cookie(administrator.id)),
         false},
        {get("/dom_accounts.htm?token=" + administrator.token + "&addacc=1&type=extensions&account_ext=307",
             cookie(administrator.id)),
         false},
    };
    system_log_capture log({log_category::WEBSERVER});
    int number = 301;
    for (const auto& c : cases) {
        const std::string name = std::to_string(number++);
        SCOPED_TRACE(name);
        test_connection connection;
        const std::string reply = exchange(connection, c.request);
        EXPECT_EQ(account_named(domain, name.c_str()) != 0, c.created);
        // A change is answered by a redirect to its page; a refused one
        // still gets its page, unless the router refused the form outright
        // for its missing token.
        if (c.request.find("token=" + administrator.token) != std::string::npos) {
            EXPECT_EQ(status_of(reply), c.created ? "HTTP/1.1 303 See Other" : "HTTP/1.1 200 Ok");
        }
    }
    // The refusal names the key, so an administrator can tell which form.
    EXPECT_TRUE(log.has("Form action addacc without a POST of this session's page ignored"));
}

TEST_F(form_dispatcher, a_link_may_choose_a_view_but_changes_nothing)
{
    const int queue = make_account(domain, {"600"}, "acds");
    set_extension_value(alice, extensions_col::showacd, str("600"));
    const browser signed_in = user();
    const int phone = register_phone(alice);
    system_log_capture log({log_category::WEBSERVER});
    // The queue tab of the navigation header is a link: it chooses the
    // queue the live views show.
    EXPECT_EQ(status_of(link(signed_in, "usr_acd.htm?sq=600")), "HTTP/1.1 200 Ok");
    EXPECT_EQ(text_of(get_session(str(signed_in.id.c_str())).variable("queue")), std::to_string(queue));
    EXPECT_FALSE(log.has("Form action sq without a POST"));
    // The same link carrying a change makes none.
    link(signed_in, "usr_acd.htm?clear_reg=1&accounts=40");
    EXPECT_TRUE(registrations.exists(phone));
    EXPECT_TRUE(log.has("Form action clear_reg without a POST of this session's page ignored"));
}

TEST_F(form_dispatcher, the_account_pages_routing_form_saves_the_dial_plan_and_the_location)
{
    const browser administrator = domain_admin();
    const int plan = add_row(dial_plan, {{dial_plan_col::name, "Office"}, {dial_plan_col::domain, id(domain)}});
    const int place = add_row(locations, {{locations_col::name, "HQ"}, {locations_col::domain, id(domain)}});
    // The page put the account it shows into the session ("copytosess id").
    open_account(administrator, bob);
    // The fields of the page's form: its key and the two "users" columns.
    const std::string reply = submit(administrator, "dom_account.htm",
                                     "editaccount=true&users%3Adial_plan=" + id(plan) + "&users%3Alocation=" + id(place));
    EXPECT_EQ(status_of(reply), "HTTP/1.1 303 See Other");
    EXPECT_EQ(text_of(users.get(bob, users_col::dial_plan)), id(plan));
    EXPECT_EQ(text_of(users.get(bob, users_col::location)), id(place));
    EXPECT_EQ(text_of(users.get(alice, users_col::dial_plan)), "");
    // Without its key the form saves nothing: the page is only served again.
    submit(administrator, "dom_account.htm", "users%3Adial_plan=999");
    EXPECT_EQ(text_of(users.get(bob, users_col::dial_plan)), id(plan));
}

TEST_F(form_dispatcher, a_hunt_group_made_on_the_account_form_keeps_its_stages_saved_on_its_page)
{
    const browser administrator = domain_admin();
    // The account form with "Hunt group" chosen: the number goes in
    // "account", and the extension's fields stay behind.
    submit(administrator, "dom_accounts.htm", "addacc=true&type=hunts&account=300");
    const int group = account_named(domain, "300");
    ASSERT_NE(group, 0);
    EXPECT_EQ(text_of(users.get(group, users_col::type)), "hunts");
    const int row = users.get(group, users_col::id).to_int();
    ASSERT_TRUE(hunts.exists(row));
    // Its page's form: the plain columns of the group's row.
    open_account(administrator, group);
    submit(administrator, "dom_account.htm",
           "editaccount=true&display=Sales&st1_ext=40+41&st1_dur=15&st2_ext=&st2_dur=&st4_ext=50");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::display)), "Sales");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st1_ext)), "40 41");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st1_dur)), "15");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st4_ext)), "50");
    // A second save changes the ring time and leaves the members.
    submit(administrator, "dom_account.htm", "editaccount=true&st1_dur=25");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st1_dur)), "25");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st1_ext)), "40 41");
    // The form stores into the open account's own row only: an extension
    // open, the hunt group's fields change nothing.
    open_account(administrator, bob);
    submit(administrator, "dom_account.htm", "editaccount=true&st1_dur=99");
    EXPECT_EQ(text_of(hunts.get(row, hunts_col::st1_dur)), "25");
}

TEST_F(form_dispatcher, settings_179_to_181_keep_the_domain_forms_to_system_administrators)
{
    const browser domain_administrator = domain_admin();
    const browser administrator = admin();
    set_registry_value(setting::ac_dom_admin, str("false"));
    // Refused, and the page says so rather than showing itself unchanged.
    for (const char* posted : {"delete_selected=1&accounts=41", "addob=1&number=5550100"}) {
        const std::string shown = body_of(page_after(domain_administrator,
                                                     submit(domain_administrator, "dom_accounts.htm", posted)));
        EXPECT_NE(shown.find("Not changed: only the system&#39;s administrators may change this."), std::string::npos)
            << posted << "\n" << shown;
        EXPECT_EQ(shown.find("Deleted."), std::string::npos) << posted;
        EXPECT_EQ(shown.find("Saved."), std::string::npos) << posted;
    }
    EXPECT_NE(account_named(domain, "41"), 0);
    submit(administrator, "dom_accounts.htm", "delete_selected=1&accounts=41");
    EXPECT_EQ(account_named(domain, "41"), 0);
    set_registry_value(setting::ac_dom_admin, str(""));
    submit(domain_administrator, "dom_accounts.htm", "delete_selected=1&accounts=40");
    EXPECT_EQ(account_named(domain, "40"), 0);
}

TEST_F(form_dispatcher, without_a_session_nothing_acts_and_an_empty_page_name_serves_reg_link)
{
    const browser administrator = admin();
    get_session(str(administrator.id.c_str())).variables[str("reg_link")] = str("reg_status.htm");
    test_connection connection;
    connection.request.headers = str("POST /x HTTP/1.1\r\nHost: pbx.example.test\r\n");
    connection.request.set_session(str(administrator.id.c_str()));
    post_file(connection.request, str());
    connection.request.end_slowdown();
    connection.request.flush();
    EXPECT_EQ(body_of(connection.reply()).rfind("page reg_status.htm", 0), 0u);

    test_connection stranger;
    stranger.request.headers = str("POST /x HTTP/1.1\r\nHost: pbx.example.test\r\n");
    stranger.request.session_id = str("no-such-session-00000");
    stranger.request.domain = domain;
    stranger.request.args[str("delete_selected")] = str("1");
    stranger.request.args[str("accounts")] = str("40");
    post_file(stranger.request, str("dom_accounts.htm"));
    EXPECT_NE(account_named(domain, "40"), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
