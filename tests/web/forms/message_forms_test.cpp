// The message, access list, queue and outbound forms: who an instant
// message reaches, which access list entries are taken and what they do to
// the live lists, and the owner tests of messages and outbound numbers.
#include "web/forms/message_forms.h"

#include <gtest/gtest.h>

#include <string>

#include "db/schema.h"
#include "pbx/calls/instant_messages.h"
#include "core/string/file_helpers.h"
#include "runtime/clock/timestamp.h"
#include "pbx/voicemail/page_queue.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"
#include "tests/web/forms/forms_fixture.h"
#include "web/server/ajax_commands.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace forms_test;

class message_forms : public forms_fixture {
protected:
    void SetUp() override
    {
        forms_fixture::SetUp();
        declare_large_tables();
        clear_instant_messages();
        registrations.clear();
        accesslist.clear();
    }
    void TearDown() override
    {
        clear_instant_messages();
        outbounds.clear();
        ajax_builder_hooks.ajax_acd_agents = nullptr;
        forms_fixture::TearDown();
    }
    void registration(int account, const std::string& call_id) REQUIRES(ctrl_run_mutex)
    {
        add_row(registrations, {{registrations_col::tuser, std::to_string(account)}, {registrations_col::callid, call_id}});
    }
    static int listed(const char* address) { return bw_lookup(ip_port(parse_ip_address(str(address)), 5060), 1); }
    std::string variable(const browser& b, const char* name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(get_session(str(b.id.c_str())).variable(name));
    }
};

TEST_F(message_forms, an_instant_message_reaches_every_registration_of_the_matching_extensions)
{
    const int third = make_extension(domain, {"42"});
    const int disabled = make_extension(domain, {"43"});
    users.set(disabled, users_col::disabled, str("true"), true);
    const int hunt = make_account(domain, {"44"}, "hunts");
    for (int account : {alice, bob, bob, third, disabled, hunt, carol})
        registration(account, "reg-" + std::to_string(registrations.get_index()));
    const browser b = user();
    const struct {
        const char* dest;
        const char* delivered;
    } cases[] = {
        {"4*", "3"},        // bob twice and 42; not the sender, the disabled one or the hunt group
        {"41", "2"},
        {"42+41", "3"},
        {"*", "3"},
        {"", "0"},
        {"50", "0"},        // another domain's extension
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        clear_instant_messages();
        submit(b, "user_im.htm", std::string("sendim=1&im_msg=hi&im_dest=") + c.dest);
        EXPECT_EQ(variable(b, "im_delivered"), c.delivered);
    }
}

TEST_F(message_forms, access_list_entries_follow_the_form_and_never_cover_every_source)
{
    const browser administrator = admin();
    submit(administrator, "system_access.htm", "addaccess=1&ip=10.1.2.0&netmask=24&type=true&comment=office");
    submit(administrator, "system_access.htm", "addaccess=1&ip=10.1.2.0&netmask=24&type=true");
    ASSERT_EQ(accesslist.select().size(), 1u);
    const int row = *accesslist.select().begin();
    EXPECT_EQ(listed("10.1.2.9"), 1);
    submit(administrator, "system_access.htm", "addaccess=1&ip=10.1.2.0&netmask=24&type=false&comment=gone");
    EXPECT_EQ(accesslist.select().size(), 1u);
    EXPECT_EQ(accesslist.get(row, accesslist_col::type), "false");
    EXPECT_EQ(accesslist.get(row, accesslist_col::comment), "gone");
    EXPECT_EQ(listed("10.1.2.9"), -1);

    submit(administrator, "system_access.htm", "addaccess=1&ip=2001:db8::&netmask=64&type=false");
    const int v6 = accesslist.find(accesslist_col::adr, str("[2001:db8::]"));
    ASSERT_NE(v6, 0);
    EXPECT_EQ(listed("2001:db8::5"), -1);

    const char* refused[] = {
        "ip=10.9.9.9&netmask=33",  "ip=0.0.0.0&netmask=0",   "ip=10.9.9.9&netmask=-1",
        "ip=&netmask=24",          "ip=10.9.9&netmask=24",   "ip=host.example&netmask=24",
        "ip=10.9.9.9&netmask=",    "ip=2001:db8::&netmask=129", "ip=2001:zz::&netmask=64",
        // Lengths the lists keep no entry of: stored, they would never hold.
        "ip=10.9.9.9&netmask=1",   "ip=10.9.9.9&netmask=17",  "ip=2001:db8::&netmask=48",
    };
    for (const char* body : refused) {
        SCOPED_TRACE(body);
        submit(administrator, "system_access.htm", std::string("addaccess=1&type=false&") + body);
    }
    EXPECT_EQ(accesslist.select().size(), 2u);
    EXPECT_EQ(listed("10.9.9.9"), 0);

    // A domain administrator is no administrator of the installation.
    submit(domain_admin(), "system_access.htm", "addaccess=1&ip=10.7.0.0&netmask=16&type=false");
    submit(domain_admin(), "system_access.htm", "da=" + std::to_string(row));
    EXPECT_EQ(accesslist.select().size(), 2u);

    submit(administrator, "system_access.htm", "da=" + std::to_string(v6) + "&entries=" + std::to_string(row) + "+999");
    EXPECT_TRUE(accesslist.select().empty());
    EXPECT_EQ(listed("10.1.2.9"), 0);
    EXPECT_EQ(listed("2001:db8::5"), 0);
}

TEST_F(message_forms, messages_and_pages_are_deleted_only_by_their_owner)
{
    system_log_capture log({log_category::APP});
    const int own = add_row(messages, {{messages_col::user, std::to_string(alice)}, {messages_col::type, "page"}});
    const int bobs = add_row(messages, {{messages_col::user, std::to_string(bob)}});
    const int carols = add_row(messages, {{messages_col::user, std::to_string(carol)}, {messages_col::type, "page"}});
    const browser alice_browser = user();
    submit(alice_browser, "user_messages.htm", "msgdel=" + std::to_string(bobs));
    submit(alice_browser, "user_messages.htm", "pagedel=" + std::to_string(carols));
    const browser administrator = domain_admin();
    open_account(administrator, carol);
    submit(administrator, "user_messages.htm", "msgdel=" + std::to_string(carols));
    EXPECT_TRUE(messages.exists(bobs));
    EXPECT_TRUE(messages.exists(carols));
    EXPECT_FALSE(log.has("Web interface requested to stop this paging"));

    submit(alice_browser, "user_messages.htm", "pagedel=" + std::to_string(own));
    EXPECT_TRUE(log.has("Web interface requested to stop this paging"));
    submit(alice_browser, "user_messages.htm", "msgdel=" + std::to_string(own));
    EXPECT_FALSE(messages.exists(own));
}

TEST_F(message_forms, a_message_is_marked_heard_by_its_owner_from_a_post_only)
{
    // Just recorded: a message whose file is missing stays listed for a while.
    const std::string now = text_of(atimestamp::now().get_string());
    const int own = add_row(messages, {{messages_col::user, std::to_string(alice)}, {messages_col::type, "vmail"}, {messages_col::new_, "true"},
                                       {messages_col::start, now}});
    const int bobs = add_row(messages, {{messages_col::user, std::to_string(bob)}, {messages_col::type, "vmail"}, {messages_col::new_, "true"},
                                        {messages_col::start, now}});
    const browser alice_browser = user();
    // A link cannot mark it: the page loads, the message stays new.
    link(alice_browser, "usr_mailbox.htm?msgread=" + std::to_string(own));
    EXPECT_EQ(text_of(messages.get(own, messages_col::new_)), "true");
    submit(alice_browser, "usr_mailbox.htm", "msgread=" + std::to_string(bobs));
    EXPECT_EQ(text_of(messages.get(bobs, messages_col::new_)), "true");
    submit(alice_browser, "usr_mailbox.htm", "msgread=" + std::to_string(own));
    EXPECT_EQ(text_of(messages.get(own, messages_col::new_)), "false");
    EXPECT_TRUE(messages.exists(own));
}

TEST_F(message_forms, an_administrator_pages_the_open_group_s_own_announcement)
{
    system_log_capture log({log_category::APP});
    const int group = make_account(domain, {"60"}, "hoots");
    const int row = hoots.add(false);
    users.set(group, users_col::id, str(row, 1), true);
    // The announcement its row names.
    const std::string own = "recordings/pag-own0000000000.wav";
    hoots.set(row, hoots_col::wavfile, value_of(own), true);
    const std::string queued = "Hoot 60: Request received from the web interface to play " + own;
    // Without an announcement there is nothing to page.
    remove_file(value_of(own), true);
    const browser administrator = domain_admin();
    open_account(administrator, group);
    submit(administrator, "dom_account.htm", "playpage=true");
    EXPECT_FALSE(log.has("Request received"));
    ASSERT_TRUE(write_whole_file(str("RIFF-some-sound"), value_of(own)));
    // A user, even with the group open, and a link: nothing.
    const browser user_browser = user();
    open_account(user_browser, group);
    submit(user_browser, "usr_index.htm", "playpage=true");
    link(administrator, "dom_account.htm?playpage=true");
    EXPECT_FALSE(log.has("Request received"));
    // The group's administrator: its own announcement is paged, whatever
    // file the form names. The group has no member to reach, so the page
    // fails at once and its message goes.
    submit(administrator, "dom_account.htm", "playpage=true&file=recordings%2Fmsg1.wav");
    EXPECT_TRUE(log.has(queued.c_str()));
    EXPECT_TRUE(log.has("Paging: No registered destinations at this moment"));
    EXPECT_TRUE(messages.select(messages_col::user, str(group, 1)).empty());
    remove_file(value_of(own), true);
    hoots.clear();
}

TEST_F(message_forms, only_a_queue_the_extension_may_watch_is_chosen_and_its_views_follow)
{
    // The live view of the queue the session watches, named by the view.
    ajax_builder_hooks.ajax_acd_agents = [](int queue, session&) { return str("agents of ") + str(queue, 1); };
    const auto agents_view = [this](const browser& b) REQUIRES(ctrl_run_mutex) {
        return link(b, "ajax.htm?action=acd_agents");
    };
    const int queue = make_account(domain, {"600"}, "acds");
    make_account(domain, {"601"}, "acds");
    set_extension_value(alice, extensions_col::showacd, str("600 602"));
    const browser b = user();
    for (const char* name : {"601", "600x", "6"}) {
        submit(b, "user_acd.htm", std::string("sq=") + name);
        EXPECT_EQ(variable(b, "queue"), "") << name;
    }
    EXPECT_EQ(status_of(agents_view(b)), "HTTP/1.1 404 Not Found");
    submit(b, "user_acd.htm", "sq=600");
    EXPECT_EQ(variable(b, "queue"), std::to_string(queue));
    const std::string view = agents_view(b);
    EXPECT_EQ(status_of(view), "HTTP/1.1 200 Ok");
    EXPECT_EQ(body_of(view), "agents of " + std::to_string(queue));
}

TEST_F(message_forms, outbound_numbers_are_added_once_to_an_account_of_the_domain)
{
    system_log_capture log({log_category::WEBSERVER});
    domains.set(domain, domains_col::country_code, str("1"), false);
    domains.set(domain, domains_col::area_code, str("212"), true);
    const browser administrator = domain_admin();
    submit(administrator, "acd_outbound.htm",
           "addob=1&user=" + std::to_string(alice) + "&number=7654321+2127654321+7650000");
    const auto numbers_of = [](int account) REQUIRES(ctrl_run_mutex) {
        std::vector<std::string> found;
        for (int row : outbounds.select(outbounds_col::user, str(account, 1)))
            found.push_back(text_of(outbounds.get(row, outbounds_col::number)));
        return found;
    };
    EXPECT_EQ(numbers_of(alice), (std::vector<std::string>{"+12127654321", "+12127650000"}));
    EXPECT_TRUE(log.has("The number +12127654321 already exists under outbound table for " +
                        text_of(account_from(alice, str()))));

    submit(administrator, "acd_outbound.htm", "addob=1&user=" + std::to_string(carol) + "&number=5551234");
    submit(user(), "acd_outbound.htm", "addob=1&user=" + std::to_string(alice) + "&number=5559999");
    set_registry_value(setting::ac_dom_admin, str("false"));
    submit(administrator, "acd_outbound.htm", "addob=1&user=" + std::to_string(alice) + "&number=5558888");
    EXPECT_TRUE(numbers_of(carol).empty());
    EXPECT_EQ(numbers_of(alice).size(), 2u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
