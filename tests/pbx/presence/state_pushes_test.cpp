// State pushes: the user-state and call-state documents, which WebSocket
// clients receive them (by domain, by topic, by dialog_subscribe), and the
// POSTs to the domain's notification URLs.
#include "pbx/presence/state_pushes.h"

#include <gtest/gtest.h>

#include "clients/http_client.h"
#include "core/json/json.h"
#include "tests/pbx/presence/delivery_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/web_requests_offered.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<websocket_client> open_clients;
std::vector<std::pair<int32_t, std::string>> frames;

class state_pushes : public delivery_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        delivery_fixture::SetUp();
        open_clients.clear();
        frames.clear();
        state_push_hooks.websocket_clients = [] { return open_clients; };
        state_push_hooks.send_websocket_text = [](int32_t connection, const str& text) {
            frames.emplace_back(connection, text_of(text));
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        state_push_hooks = state_push_duties{};
        delivery_fixture::TearDown();
    }
    static websocket_client client(int32_t connection, int32_t user, int32_t domain, const char* topic = "",
                                   bool administrator = false)
    {
        websocket_client each;
        each.connection = connection;
        each.user = user;
        each.domain = domain;
        each.topic = str(topic);
        each.session_account = user;
        each.administrator = administrator;
        return each;
    }
    const domain_reader anyone{writer_role::domain_admin};
    static std::vector<int32_t> receivers()
    {
        std::vector<int32_t> ids;
        for (const auto& frame : frames) ids.push_back(frame.first);
        return ids;
    }
};

TEST_F(state_pushes, the_user_state_carries_chat_status_and_account_state)
{
    EXPECT_EQ(text_of(user_state_json(carl)),
              "{\"action\":\"user-state\",\"type\":\"extensions\",\"account\":\"41\",\"chatstatus\":\"offline\","
              "\"registered\":false,\"dnd\":false}");
    // Online through a connection of any domain.
    open_clients = {client(7, carl, domain + 5)};
    const std::string online = text_of(user_state_json(carl));
    EXPECT_NE(online.find("\"chatstatus\":\"online\""), std::string::npos) << online;
    EXPECT_EQ(text_of(json(str(online.c_str())).member_string(str("chatstatus"))), "online") << online;
}

TEST_F(state_pushes, user_state_reaches_the_domains_clients_that_may_see_the_account)
{
    const int dora = make_extension(domain, {"43"});
    // Carl lets only 42 watch him: anna's connection gets nothing, an
    // administrator's and carl's own do.
    users.set(carl, users_col::dialog_subscribe, str("42"), false);
    open_clients = {client(1, anna, domain), client(2, carl, domain), client(3, dora, domain + 1),
                    client(4, 0, domain, "", true), client(5, dora, domain, "calls")};
    push_user_state(carl, domain);
    EXPECT_EQ(receivers(), (std::vector<int32_t>{2, 4}));
    frames.clear();
    push_user_state(anna, domain);
    EXPECT_EQ(receivers(), (std::vector<int32_t>{1, 2, 4, 5}));
    for (const auto& frame : frames) EXPECT_EQ(frame.second, text_of(user_state_json(anna)));
}

TEST_F(state_pushes, call_state_lists_the_calls_a_user_takes_part_in)
{
    const int trunk = trunks.add(false);
    trunks.set(trunk, trunks_col::name, str("Carrier \"A\""), false);
    const int first = make_call("extcall");
    const int carl_leg = make_leg(first, "k1", "connected", carl);
    const int outside = make_leg(first, "k2", "connected");
    legs.set(outside, legs_col::trunk, str(trunk, 1), false);
    legs.set(carl_leg, legs_col::rm, str("adhoc mute"), false);
    cobjs.set(first, cobjs_col::state, str("talking"), false);
    const int second = make_call("hunt");
    make_leg(second, "k3", "alerting", anna);

    EXPECT_EQ(text_of(json(call_state_json(anyone, domain, 0)).member_string(str("action"))), "call-state");
    const std::string everything = text_of(call_state_json(anyone, domain, 0));
    EXPECT_NE(everything.find("{\"id\":" + std::to_string(first) +
                              ",\"from\":\"\",\"to\":\"\",\"start\":\"\",\"domain\":\"pbx.example.test\","
                              "\"rec\":\"none\",\"cmc\":\"\",\"priority\":\"\",\"trunk\":\"Carrier \\\"A\\\"\","
                              "\"callstate\":\"\",\"state\":\"talking\"}"),
              std::string::npos)
        << everything;
    EXPECT_NE(everything.find("\"id\":" + std::to_string(second)), std::string::npos);

    const std::string carls = text_of(call_state_json(anyone, domain, carl));
    EXPECT_EQ(carls.find("\"id\":" + std::to_string(second)), std::string::npos) << carls;
    EXPECT_NE(carls.find("\"rec\":\"mute\""), std::string::npos) << carls;
    EXPECT_NE(carls.find("\"callstate\":\"connected\""), std::string::npos) << carls;
    // Another domain's view lists none of these calls; domain 0 lists all.
    EXPECT_EQ(text_of(call_state_json(anyone, domain + 1, 0)), "{\"action\":\"call-state\",\"calls\":[]}");
    EXPECT_EQ(text_of(call_state_json(anyone, 0, 0)), everything);
}

TEST_F(state_pushes, call_state_goes_to_clients_that_asked_and_to_unbound_sessions)
{
    make_leg(make_call("extcall"), "k1", "connected", carl);
    open_clients = {client(1, carl, domain, "calls"), client(2, anna, domain, ""),
                    client(3, anna, domain, "accounts"), client(4, 0, 0, "calls", true),
                    client(5, carl, domain + 1, "calls")};
    push_call_state(domain);
    ASSERT_EQ(receivers(), (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(frames[0].second, text_of(call_state_json(anyone, domain, carl)));
    EXPECT_EQ(frames[1].second, text_of(call_state_json(anyone, domain, anna)));
    EXPECT_EQ(frames[2].second, text_of(call_state_json(anyone, 0, 0)));
}

TEST_F(state_pushes, a_hidden_domains_calls_reach_no_other_system_administrator)
{
    const int call = make_call("extcall");
    make_leg(call, "k1", "connected", carl);
    domains.set(domain, domains_col::visible, str("false"), false);
    const domain_reader system{writer_role::system_admin};
    const domain_reader super{writer_role::super_admin};
    const std::string none = "{\"action\":\"call-state\",\"calls\":[]}";
    EXPECT_EQ(text_of(call_state_json(system, 0, 0)), none);
    EXPECT_EQ(text_of(call_state_json(system, domain, 0)), none);
    EXPECT_NE(text_of(call_state_json(super, 0, 0)).find("\"id\":" + std::to_string(call)), std::string::npos);
    EXPECT_EQ(text_of(call_state_json(super, 0, 0)), text_of(call_state_json(anyone, domain, 0)));

    // A system administrator's connection, unbound or left in the domain,
    // hears of neither its calls nor its accounts; the super
    // administrator's and the domain's own do.
    const auto with_role = [](websocket_client each, writer_role role) {
        each.role = role;
        return each;
    };
    open_clients = {with_role(client(1, 0, 0, "calls", true), writer_role::system_admin),
                    with_role(client(2, 0, domain, "calls", true), writer_role::system_admin),
                    with_role(client(3, 0, 0, "calls", true), writer_role::super_admin),
                    with_role(client(4, carl, domain, "calls"), writer_role::user)};
    push_call_state(domain);
    EXPECT_EQ(receivers(), (std::vector<int32_t>{3, 4}));
    frames.clear();
    push_user_state(carl, domain);
    EXPECT_EQ(receivers(), (std::vector<int32_t>{4}));
}

TEST_F(state_pushes, every_notification_url_item_is_posted_and_an_empty_one_only_logged)
{
    system_log_capture log({log_category::WEBCLIENT});
    domains.set(domain, domains_col::notification_url, str("http://127.0.0.1:21/a  https://127.0.0.1:23/b"), false);
    const int before_a = web_requests_offered_to("127.0.0.1:21");
    const int before_b = web_requests_offered_to("127.0.0.1:23");
    push_user_state(carl, domain);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:21"), before_a + 1);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:23"), before_b + 1);
    EXPECT_EQ(log.count_containing("HTTP address is empty"), 1);
    push_call_state(domain);
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:21"), before_a + 2);
    EXPECT_EQ(log.count_containing("HTTP address is empty"), 2);
    // Without clients and URLs nothing is built or sent.
    domains.set(domain, domains_col::notification_url, str(), false);
    push_user_state(carl, domain);
    push_call_state(domain);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(web_requests_offered_to("127.0.0.1:21"), before_a + 2);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
