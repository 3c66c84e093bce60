// The browsers' commands over call and account rows: who may answer, hold,
// transfer and list calls (the access rules as a table of sessions), the
// call lists each connection is pushed, chat between tabs with the sender
// the connection is signed in as, and what is dropped or only logged.
#include "web/server/websocket/websocket_commands.h"

#include <gtest/gtest.h>

#include <string>

#include "db/call_leg_row.h"
#include "pbx/calls/call_rows.h"
#include "runtime/sync/boundary.h"
#include "tests/support/link_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/web/server/websocket/websocket_test_fixture.h"
#include "web/server/websocket/websocket_server.h"
#include "web/server/websocket_connections.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace ws_test;

class websocket_commands : public websocket_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        websocket_fixture::SetUp();
        register_websocket_server();
        home = make_domain("a.example.test");
        other = make_domain("b.example.test");
        a40 = make_extension(home, {"40"});
        a41 = make_extension(home, {"41"});
        b50 = make_extension(other, {"50"});
        // Each call: a trunk leg (the primary) and the extension's leg.
        call_40 = make_call(home, a40, "x");
        call_41 = make_call(home, a41, "y");
        call_50 = make_call(other, b50, "z");
        second_40 = make_call(home, a40, "w");
        // The domains' replication is no concern of these tests.
        clear_srv_queue();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        state_push_hooks = state_push_duties();
        browser_connections = browser_connection_duties();
        websocket_fixture::TearDown();
    }

    int make_call(int domain, int account, const std::string& name) REQUIRES(ctrl_run_mutex)
    {
        const int call = cobjs.add(false);
        cobjs.set(call, cobjs_col::domain, str(domain, 1), false);
        cobjs.set(call, cobjs_col::from, value_of("<sip:0301234@" + name + ">"), false);
        cobjs.set(call, cobjs_col::state, str("talking"), false);
        const int trunk_leg = add_leg(call, "", "trunk-" + name);
        cobjs.set(call, cobjs_col::leg, str(trunk_leg, 1), false);
        add_leg(call, std::to_string(account), "ext-" + name);
        return call;
    }
    int add_leg(int call, const std::string& account, const std::string& key) REQUIRES(ctrl_run_mutex)
    {
        const int leg = legs.add(false);
        legs.set(leg, legs_col::ref, str(call, 1), false);
        legs.set(leg, legs_col::ext, value_of(account), false);
        legs.set(leg, legs_col::id, value_of(key), false);
        legs.set(leg, legs_col::cid, value_of(key + "@cid"), false);
        legs.set(leg, legs_col::state, str("ringing"), false);
        return leg;
    }
    // The bodies the engine was sent since the last look.
    std::string sent_to_engine()
    {
        std::string all;
        for (int i = 0; i < srv_queue_size(); i++) all += queued_command(i) + "\n";
        clear_srv_queue();
        return all;
    }
    static std::string id_json(int call) { return "\"" + std::to_string(call) + "\""; }

    int home = 0, other = 0, a40 = 0, a41 = 0, b50 = 0;
    int call_40 = 0, call_41 = 0, call_50 = 0, second_40 = 0;
};

TEST_F(websocket_commands, answering_and_holding_follow_the_party_and_administrator_rules)
{
    struct who {
        const char* name;
        session::session_t type;
        int account;
        int domain;
        bool with_session;
    };
    const who user40{"user 40", session::user, a40, home, true};
    const who user41{"user 41", session::user, a41, home, true};
    const who home_admin{"home domain admin", session::domain_admin, 0, home, true};
    const who other_admin{"other domain admin", session::domain_admin, 0, other, true};
    const who system_admin{"system admin", session::system_admin, 0, 0, true};
    const who visitor{"no session", session::not_logged_in, 0, 0, false};
    const struct {
        who sender;
        std::string command;
        // The leg the engine is told about (empty: nothing sent) and how.
        std::string leg;
        std::string event;
    } cases[] = {
        {user40, "{\"action\":\"accept-call\",\"id\":" + id_json(call_40) + "}", "ext-x", "talk"},
        {user41, "{\"action\":\"accept-call\",\"id\":" + id_json(call_40) + "}", "", ""},
        {home_admin, "{\"action\":\"accept-call\",\"id\":" + id_json(call_41) + "}", "ext-y", "talk"},
        {other_admin, "{\"action\":\"accept-call\",\"id\":" + id_json(call_41) + "}", "", ""},
        {system_admin, "{\"action\":\"accept-call\",\"id\":" + id_json(call_50) + "}", "ext-z", "talk"},
        {visitor, "{\"action\":\"accept-call\",\"id\":" + id_json(call_40) + "}", "", ""},
        // A number where the text of an id belongs reads as no id.
        {user40, "{\"action\":\"accept-call\",\"id\":" + std::to_string(call_40) + "}", "", ""},
        {user40, "{\"action\":\"hold-call\",\"id\":" + id_json(call_40) + "}", "ext-x", "hold"},
        // Holding needs a leg of one's own: administrators are no party.
        {home_admin, "{\"action\":\"hold-call\",\"id\":" + id_json(call_41) + "}", "", ""},
        {user41, "{\"action\":\"hold-call\",\"id\":" + id_json(call_40) + "}", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sender.name) + ": " + c.command);
        const client sender = open(c.sender.type, c.sender.account, c.sender.domain, c.sender.with_session);
        sent_to_engine();
        command(sender, c.command);
        const std::string sent = sent_to_engine();
        if (c.leg.empty()) {
            EXPECT_EQ(sent, "");
        } else {
            EXPECT_NE(sent.find(c.leg), std::string::npos) << sent;
            EXPECT_NE(sent.find(c.event), std::string::npos) << sent;
        }
        EXPECT_TRUE(texts(sender).empty());
    }
}

TEST_F(websocket_commands, clear_call_ends_a_call_of_the_party_or_of_the_administrators_domain_only)
{
    const client user41 = open(session::user, a41, home);
    const client other_admin = open(session::domain_admin, 0, other);
    for (const client& c : {user41, other_admin}) command(c, "{\"action\":\"clear-call\",\"id\":" + id_json(call_40) + "}");
    EXPECT_EQ(call_leg_at(cobj_primary_leg(call_40)).state(), "ringing");
    const client home_admin = open(session::domain_admin, 0, home);
    command(home_admin, "{\"action\":\"clear-call\",\"id\":" + id_json(call_40) + "}");
    EXPECT_NE(sent_to_engine().find("trunk-x"), std::string::npos);
}

// Which connections clear-call with "connected" "false" withdraws: only
// one whose own call is not yet answered, with or without a call id (the
// page knows none before the answer), signed in or a public page. The
// withdrawal is the CANCEL of the page's call queued for the engine.
bool cancel_queued()
{
    for (int i = 0; i < srv_queue_size(); i++)
        if (text_of(srv_queue_text(i)).find("CANCEL sip:41@a.example.test SIP/2.0") != std::string::npos) return true;
    return false;
}

TEST_F(websocket_commands, clear_call_withdraws_only_the_connections_own_unanswered_call)
{
    struct placed {
        const char* name;
        const char* state;
        bool own_invite;
        const char* command;
        bool withdrawn;
    };
    const placed cases[] = {
        {"placed, no id", "seized", true, R"({"action":"clear-call","connected":"false"})", true},
        {"placed, another's call id", "seized", true,
         R"({"action":"clear-call","connected":"false","id":"CALL41"})", true},
        {"placed, hung up after the answer", "connected", true, R"({"action":"clear-call","connected":"false"})",
         false},
        {"placed, connected not false", "seized", true, R"({"action":"clear-call"})", false},
        {"offered to the browser", "seized", false, R"({"action":"clear-call","connected":"false"})", false},
        {"no call", "idle", false, R"({"action":"clear-call","connected":"false"})", false},
    };
    for (const bool signed_in : {true, false}) {
        for (const placed& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (signed_in ? ", signed in" : ", public page"));
            const client page = signed_in ? open(session::user, a40, home) : open(session::not_logged_in, 0, 0, false);
            browser_connection& browser = connection_of(page).browser();
            browser.state = str(c.state);
            if (std::string(c.state) != "idle") browser.call_id = str("call-of-the-page");
            if (c.own_invite) browser.target = str("sip:41@a.example.test");
            else if (std::string(c.state) != "idle") browser.invite_via = str("Via: SIP/2.0/UDP 10.0.0.1\r\n");
            clear_srv_queue();
            std::string text = c.command;
            const size_t at = text.find("CALL41");
            if (at != std::string::npos) text.replace(at, 6, std::to_string(call_41));
            command(page, text);
            EXPECT_EQ(cancel_queued(), c.withdrawn);
            // Another's call is not touched by the page's withdrawal.
            EXPECT_EQ(call_leg_at(cobj_primary_leg(call_41)).state(), "ringing");
        }
    }
}

// The list the engine link's way back walks keeps the domain each
// browser's call was placed in: a public page has no signed-in domain, but
// its call belongs to its trunk's.
TEST_F(websocket_commands, the_browser_list_keeps_the_domain_of_each_browsers_call)
{
    const client page = open(session::not_logged_in, 0, 0, false);
    const client user = open(session::user, a40, home);
    connection_of(page).browser().domain = other;
    connection_of(user).browser().domain = home;
    const std::vector<browser_connection*> list = browser_connection_list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->id, page.id);
    EXPECT_EQ(list[0]->domain, other);
    EXPECT_EQ(list[1]->id, user.id);
    EXPECT_EQ(list[1]->domain, home);
}

TEST_F(websocket_commands, an_attended_transfer_may_only_replace_a_call_of_the_user)
{
    const client user40 = open(session::user, a40, home);
    // Call 41 is not 40's: naming it as the call to replace does nothing.
    command(user40, "{\"action\":\"att-transfer\",\"from\":\"40\",\"to\":\"41\",\"id\":" + id_json(call_40) +
                        ",\"id2\":" + id_json(call_41) + "}");
    EXPECT_EQ(sent_to_engine(), "");
    EXPECT_EQ(call_leg_at(cobj_primary_leg(call_41)).state(), "ringing");
    // Its own second call it may: the transfer then acts on 40's leg.
    command(user40, "{\"action\":\"att-transfer\",\"from\":\"40\",\"to\":\"41\",\"id\":" + id_json(call_40) +
                        ",\"id2\":" + id_json(second_40) + "}");
    EXPECT_NE(sent_to_engine().find("<CallID>ext-x</CallID>"), std::string::npos);
}

TEST_F(websocket_commands, chat_reaches_every_tab_of_the_addressee_in_the_senders_name)
{
    const client tab1 = open(session::user, a40, home);
    const client tab2 = open(session::user, a40, home);
    const client sender = open(session::user, a41, home);
    const client stranger = open(session::user, b50, other);
    // "src" names someone else; the pushed sender is the signed-in account.
    command(sender, "{\"action\":\"chat\",\"src\":\"99\",\"dest\":\"40\",\"message\":\"hi \\\"there\\\"\"}");
    const std::string expected = "{ \"action\": \"chat\", \"dest\":\"41\", \"message\":\"hi \\\"there\\\"\" }";
    for (const client& tab : {tab1, tab2}) {
        const std::vector<std::string> received = texts(tab);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], expected);
    }
    EXPECT_TRUE(texts(sender).empty());

    // No such account in the sender's domain, an account of another domain,
    // and a sender that is not signed in: nothing anywhere.
    command(sender, "{\"action\":\"chat\",\"src\":\"41\",\"dest\":\"77\",\"message\":\"lost\"}");
    command(sender, "{\"action\":\"chat\",\"src\":\"41\",\"dest\":\"50\",\"message\":\"lost\"}");
    const client visitor = open(session::not_logged_in, 0, 0, false);
    command(visitor, "{\"action\":\"chat\",\"src\":\"41\",\"dest\":\"40\",\"message\":\"lost\"}");
    for (const client& c : {tab1, tab2, sender, stranger, visitor}) EXPECT_TRUE(texts(c).empty());

    // To oneself: the sender's own tabs.
    command(tab1, "{\"action\":\"chat\",\"dest\":\"40\",\"message\":\"note\"}");
    EXPECT_EQ(texts(tab1).size(), 1u);
    EXPECT_EQ(texts(tab2).size(), 1u);
}

TEST_F(websocket_commands, get_calls_answers_the_asking_connection_alone_with_the_calls_it_may_see)
{
    const client user40 = open(session::user, a40, home);
    const client home_admin = open(session::domain_admin, 0, home);
    const client user50 = open(session::user, b50, other);
    const client visitor = open(session::not_logged_in, 0, 0, false);
    const client late = open(session::user, a41, home);
    for (const client& c : {home_admin, user50, visitor}) command(c, "{\"action\":\"get-calls\"}");
    clear_srv_queue();
    command(user40, "{\"action\":\"get-calls\"}");

    const auto calls_in = [](const std::string& push) {
        std::vector<int> ids;
        for (size_t at = push.find("{\"id\":"); at != std::string::npos; at = push.find("{\"id\":", at + 1))
            ids.push_back(std::atoi(push.c_str() + at + 6));
        return ids;
    };
    const std::vector<std::string> own = texts(user40);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].rfind("{\"action\":\"call-state\",\"calls\":[", 0), 0u) << own[0];
    EXPECT_EQ(calls_in(own[0]), (std::vector<int>{call_40, second_40}));
    // The domain's administrator had its list already; another tab asking
    // sends it nothing more.
    const std::vector<std::string> admin = texts(home_admin);
    ASSERT_EQ(admin.size(), 1u);
    EXPECT_EQ(calls_in(admin[0]), (std::vector<int>{call_40, call_41, second_40}));
    // Another domain's user saw only its own call, once; a page without a
    // session, and a user who never asked, get nothing.
    const std::vector<std::string> foreign = texts(user50);
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(calls_in(foreign[0]), (std::vector<int>{call_50}));
    EXPECT_TRUE(texts(visitor).empty());
    EXPECT_TRUE(texts(late).empty());
}

TEST_F(websocket_commands, a_socket_whose_session_expired_is_refused_lists_and_chat)
{
    const client tab = open(session::user, a40, home);
    const client addressee = open(session::user, a41, home);
    const str session_id = connection_of(tab).session_id;
    session_expired(session_id);
    // The main loop has not deleted it yet; whatever it sends meanwhile
    // counts for no one.
    ASSERT_TRUE(alive(tab));
    EXPECT_EQ(connection_of(tab).user, 0);
    EXPECT_LT(connection_of(tab).conn.get_socket(), 0);
    command(tab, "{\"action\":\"get-calls\"}");
    command(tab, "{\"action\":\"chat\",\"dest\":\"41\",\"message\":\"hi\"}");
    EXPECT_TRUE(texts(addressee).empty());
    EXPECT_EQ(connection_of(tab).conn.output_bytes(), 0);
    // Its peer sees the end of the connection.
    char byte = 0;
    EXPECT_EQ(::recv(tab.fd, &byte, 1, MSG_DONTWAIT), 0);

    // A visitor's page (the public call page, perhaps in a call) had no
    // account to lose and stays.
    const client visitor = open(session::not_logged_in, 0, 0);
    session_expired(connection_of(visitor).session_id);
    EXPECT_GE(connection_of(visitor).conn.get_socket(), 0);
}

TEST_F(websocket_commands, get_users_answers_a_listing_session_only)
{
    const client visitor = open(session::not_logged_in, 0, 0, false);
    command(visitor, "{\"action\":\"get-users\"}");
    EXPECT_TRUE(texts(visitor).empty());
    EXPECT_EQ(connection_of(visitor).ws_subscription, "");

    const client admin = open(session::system_admin, 0, 0);
    command(admin, "{\"action\":\"get-users\"}");
    const std::vector<std::string> reply = texts(admin);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0].rfind("{ \"action\": \"domain-state\"", 0), 0u) << reply[0];

    const client user = open(session::user, a40, home);
    command(user, "{\"action\":\"get-users\"}");
    const std::vector<std::string> own = texts(user);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_NE(own[0].find("\"account\":\"41\""), std::string::npos) << own[0];
    EXPECT_EQ(connection_of(user).ws_subscription, "accounts");
}

TEST_F(websocket_commands, the_end_of_candidates_is_dropped_and_an_unknown_action_is_logged)
{
    system_log_capture log({log_category::WEBSERVER});
    const client user = open(session::user, a40, home);
    // A payload that ends in a null candidate is dropped before it reaches
    // the browser phone, whatever its action; any other signalling action
    // does (ringing sets the browser's call state).
    browser_connection& browser = connection_of(user).browser();
    const str before = browser.state;
    command(user, "{\"action\":\"sip-ringing\",\"candidate\":null}");
    EXPECT_EQ(browser.state, before);
    command(user, "{\"action\":\"sip-ringing\",\"candidate\":\"candidate:1 1 udp 1 127.0.0.1 5000 typ host\"}");
    EXPECT_EQ(browser.state, "ringback");

    for (const char* text : {"{\"action\":\"fly\"}", "not json at all", "{\"action\":\"Get-Calls\"}"})
        command(user, text);
    EXPECT_EQ(log.level_of("Received unknown action fly"), 5);
    EXPECT_EQ(log.level_of("Received unknown action "), 5);
    EXPECT_EQ(log.level_of("Received unknown action Get-Calls"), 5);
    // A line feed in the browser's text starts no log line of its own.
    command(user, "{\"action\":\"fly\\n[0] forged line\"}");
    EXPECT_EQ(log.level_of("Received unknown action fly\\x0A[0] forged line"), 5);
    EXPECT_TRUE(texts(user).empty());
}

}  // namespace

namespace {

TEST_F(websocket_commands, the_installations_own_events_reach_administrators_pages_only)
{
    const client system_admin = open(session::system_admin, 0, 0);
    const client domain_admin = open(session::domain_admin, 0, home);
    const client user = open(session::user, a40, home);
    const client visitor = open(session::not_logged_in, 0, 0, false);
    push_websocket_text(str("{\"prov\":\"true\"}"));
    EXPECT_EQ(texts(system_admin), std::vector<std::string>{"{\"prov\":\"true\"}"});
    for (const client& c : {domain_admin, user, visitor}) EXPECT_TRUE(texts(c).empty());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
