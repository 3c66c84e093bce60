// REGISTER and SUBSCRIBE handling for one binding: the requests held until
// the control half's policy, the challenge and refusal of an unknown account, how a flow
// is recognised (outbound, a NAT, a stream connection) and what expiry is
// reported, the choice between a report and a plain refresh, and the
// requests refused for their expiry.
#include "sip/registration/register_handling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pattern/quoted_string.h"
#include "sip/registration/binding_answers.h"
#include "sip/registration/reg_in.h"
#include "runtime/net/login_guard.h"
#include "server/link_messages.h"
#include "server/message_link.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/pending_packet.h"
#include "tests/sip/registration/registration_test_util.h"
#include "tests/support/link_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace registration_test;

// What the registrar told the control half, read off the link's queue.
struct control_record {
    // The Call-IDs asked about.
    std::vector<std::string> policies() const
    {
        std::vector<std::string> keys;
        for (const get_register_policy_message& message : posted_messages<get_register_policy_message>())
            keys.push_back(text_of(message.call_id));
        return keys;
    }
    std::vector<register_request_message> reports() const { return posted_messages<register_request_message>(); }
    // The Call-IDs of the plain refreshes (RRU).
    std::vector<std::string> refreshes() const
    {
        std::vector<std::string> keys;
        for (const rru_message& message : posted_messages<rru_message>()) keys.push_back(text_of(message.call_id));
        return keys;
    }
    void clear() { clear_ctrl_queue(); }
};

class register_handling_test : public registration_fixture {
protected:
    void SetUp() override
    {
        registration_fixture::SetUp();
        clear_ctrl_queue();
        pass_every_request();
    }
    void TearDown() override
    {
        clear_bindings();
        clear_ctrl_queue();
        clear_flow_settings();
        registration_fixture::TearDown();
    }

    // A REGISTER of one Call-ID as it arrives; extra header lines end in
    // CR LF and the Via may be replaced.
    sip_message register_request(const std::string& extra, transport_type over = transport_type::tcp,
                                 const std::string& via = "")
    {
        sip_message request = arrive("REGISTER", "sip:pbx.example.org", extra, over);
        request.call_id = "reg-1";
        // A stream request comes from the address its connection is keyed by.
        if (over.is_reliable()) request.source = pair.server_end.get_peer();
        if (!via.empty()) {
            request.vias.clear();
            request.add_via(value_of(via));
        }
        return request;
    }
    void handle(sip_message request) REQUIRES(srv_run_mutex)
    {
        handle_register_request(find_or_make_binding(request), request);
    }
    // As the intake hands a request on: the transaction layer first, then
    // the registrar for what it did not absorb.
    void deliver(const sip_message& request) REQUIRES(srv_run_mutex)
    {
        if (!message_repetition(request, str("tcp"))) handle(request);
    }
    void allow() REQUIRES(srv_run_mutex)
    {
        register_policy policy;
        policy.found = true;
        policy.realm = "pbx.example.org";
        policy.user = "alice";
        set_register_policy(str("reg-1"), policy);
    }
    reg_in& binding() { return reg_ins.at(str("reg-1")); }

    control_record record;
    log_capture log;
};

TEST_F(register_handling_test, requests_wait_for_the_policy_and_an_unknown_account_is_challenged_then_forbidden)
{
    const std::string contact = "Contact: <sip:alice@127.0.0.1:5062>\r\n";
    for (int i = 0; i < 11; i++) handle(register_request(contact));
    EXPECT_EQ(record.policies(), std::vector<std::string>{"reg-1"}) << "asked once";
    EXPECT_EQ(binding().policy_queue().size(), 10u);
    EXPECT_EQ(log.level_of("Security has 11 pending packets"), 4);
    EXPECT_EQ(binding().timer.remaining_seconds(), 15);

    set_register_policy(str("reg-1"), register_policy());
    // Each held request gets the challenge an account's request gets, under
    // the realm the From names, although empty passwords are allowed here.
    std::string nonce;
    for (int i = 0; i < 10; i++) {
        const sip_message challenge = next_answer();
        EXPECT_EQ(status_line(challenge), "401 Authentication Required");
        const str value = challenge.get_other_header("WWW-Authenticate", "");
        EXPECT_EQ(text_of(get_list_parameter(value.words_from(1, str(" ")), str("realm"), ',')), "pbx.example.org");
        nonce = text_of(get_list_parameter(value.words_from(1, str(" ")), str("nonce"), ','));
    }
    EXPECT_EQ(binding().timer.remaining_seconds(), 15);
    // The answer is checked and refused as a wrong password is.
    handle(register_request(contact + "Authorization: " +
                            counted_answer(nonce, "REGISTER", "sip:pbx.example.org", "pbx.example.org", "alice",
                                           "", "auth", "00000001", "c1") +
                            "\r\n"));
    EXPECT_EQ(status_line(next_answer()), "403 Forbidden");
    EXPECT_EQ(authentication_failures_size(), 1);
    EXPECT_TRUE(record.reports().empty());
    set_register_policy(str("reg-2"), register_policy());
    EXPECT_EQ(log.level_of("SetRegisterPolicy: Call-ID not found"), 4);
}

// An account the control half knows, asked for by a From it has no
// credentials for (no local extension): challenged and refused under the
// From's realm, as a missing account is, although empty passwords are
// allowed here.
TEST_F(register_handling_test, a_from_without_credentials_is_challenged_then_forbidden)
{
    const std::string contact = "Contact: <sip:alice@127.0.0.1:5062>\r\n";
    handle(register_request(contact));
    register_policy policy;
    policy.found = true;
    set_register_policy(str("reg-1"), policy);
    const sip_message challenge = next_answer();
    ASSERT_EQ(status_line(challenge), "401 Authentication Required");
    const str value = challenge.get_other_header("WWW-Authenticate", "").words_from(1, str(" "));
    EXPECT_EQ(text_of(get_list_parameter(value, str("realm"), ',')), "pbx.example.org");
    const std::string nonce = text_of(get_list_parameter(value, str("nonce"), ','));
    handle(register_request(contact + "Authorization: " +
                            counted_answer(nonce, "REGISTER", "sip:pbx.example.org", "pbx.example.org", "alice",
                                           "", "auth", "00000001", "c1") +
                            "\r\n"));
    EXPECT_EQ(status_line(next_answer()), "403 Forbidden");
    EXPECT_TRUE(record.reports().empty());
}

// Which requests keep a flow, and the expiry reported for them.
TEST_F(register_handling_test, flows_and_the_expiry_they_report)
{
    struct flow_case {
        const char* name;
        transport_type over;
        std::string via;
        std::string extra;
        const char* nat_udp;
        const char* nat_tcp;
        const char* via_count;
        bool flow;
        const char* expires;
    };
    const std::string contact = "Contact: <sip:alice@192.0.2.9:5062>;expires=600\r\n";
    const flow_case cases[] = {
        {"UDP, Via received", transport_type::udp, "SIP/2.0/UDP 192.0.2.9:5062;received=198.51.100.1", contact,
         "30", "", "", true, "30"},
        {"UDP, rport differs", transport_type::udp, "SIP/2.0/UDP 192.0.2.9:5062;rport=40000", contact, "", "",
         "", true, "600"},
        {"UDP, rport the same", transport_type::udp, "SIP/2.0/UDP 192.0.2.9:5062;rport=5062", contact, "30", "",
         "", false, "600"},
        {"UDP through a proxy", transport_type::udp,
         "SIP/2.0/UDP proxy.example.org;received=198.51.100.1, SIP/2.0/UDP 192.0.2.9:5062", contact, "30", "", "",
         false, "600"},
        {"UDP through a proxy, Via count off", transport_type::udp,
         "SIP/2.0/UDP proxy.example.org;received=198.51.100.1, SIP/2.0/UDP 192.0.2.9:5062", contact, "30", "",
         "false", true, "30"},
        {"TCP with nat_tcp2", transport_type::tcp, "", contact, "", "120", "", true, "120"},
        {"TCP with reg-id", transport_type::tcp, "",
         "Contact: <sip:alice@192.0.2.9:5062>;reg-id=1;expires=600\r\n", "", "", "", true, "600"},
        {"TCP outbound", transport_type::tcp, "", contact + "Supported: outbound, path\r\n", "", "120", "", true,
         "600"},
        {"a request for 0 keeps it", transport_type::udp, "SIP/2.0/UDP 192.0.2.9:5062;received=198.51.100.1",
         "Contact: <sip:alice@192.0.2.9:5062>;expires=0\r\n", "30", "", "", true, "0"},
    };
    for (const flow_case& c : cases) {
        SCOPED_TRACE(c.name);
        set_engine_setting(setting::nat_udp, str(c.nat_udp));
        set_engine_setting(setting::nat_tcp2, str(c.nat_tcp));
        set_engine_setting(setting::register_via_count, str(c.via_count));
        record.clear();
        handle(register_request(c.extra, c.over, c.via));
        allow();
        EXPECT_EQ(binding().flow, c.flow);
        ASSERT_EQ(record.reports().size(), 1u);
        EXPECT_EQ(text_of(record.reports()[0].expires), c.expires);
        clear_bindings();
    }
}

// A binding kept across a restart is made again as its 200 made it: known
// by its source, among the answered bindings of its address of record,
// with its route, its flow when its contact lies on another host, and a
// timer for the time it has left; what cannot be read, or a key bound
// meanwhile, changes nothing.
TEST_F(register_handling_test, a_kept_binding_is_made_again_as_its_answer_made_it)
{
    const kept_binding behind_nat{.key = "kept-1",
                                  .source = "udp:192.0.2.7:5062",
                                  .event = {},
                                  .from = "<sip:alice@pbx.example.org>;tag=1",
                                  .to = "<sip:alice@pbx.example.org>;tag=9",
                                  .contact = "<sip:edge@192.0.2.1;lr>,<sip:alice@10.0.0.5:5060>",
                                  .user_agent = "Desk Phone",
                                  .domain = 3,
                                  .seconds = 40};
    restore_binding(behind_nat);
    ASSERT_EQ(reg_ins.count(str("kept-1")), 1u);
    const reg_in& made = reg_ins.at(str("kept-1"));
    EXPECT_TRUE(made.answered);
    EXPECT_TRUE(made.timer.pending());
    EXPECT_EQ(made.expires, 40 - binding_grace_seconds);
    EXPECT_TRUE(made.flow);
    EXPECT_TRUE(ipadr2regs.holds(str("udp:192.0.2.7:5062")));
    EXPECT_TRUE(aor_bindings.holds(str("sip:alice@pbx.example.org")));
    ASSERT_EQ(made.route_set.size(), 2u);
    EXPECT_EQ(text_of(made.route_set.back().addr_spec().get_host()), "10.0.0.5");
    EXPECT_EQ(text_of(made.to.tag()), "9");
    EXPECT_EQ(text_of(made.user_agent), "Desk Phone");
    EXPECT_EQ(made.domain, 3);
    // Nothing went to the phone and no report to the control half; the
    // policy is asked for the kept parties.
    EXPECT_TRUE(record.reports().empty());
    EXPECT_EQ(record.policies(), std::vector<std::string>{"kept-1"});
    const get_register_policy_message asked = posted_messages<get_register_policy_message>().front();
    EXPECT_EQ(text_of(asked.from), "<sip:alice@pbx.example.org>;tag=1");
    EXPECT_EQ(text_of(asked.to), "<sip:alice@pbx.example.org>;tag=9");
    EXPECT_EQ(text_of(asked.transport), "udp:192.0.2.7:5062");
    EXPECT_TRUE(made.policy_asked);

    // Bound again meanwhile: the kept values do not move it, nor end it.
    kept_binding moved = behind_nat;
    moved.source = "udp:192.0.2.8:5062";
    restore_binding(moved);
    EXPECT_EQ(reg_ins.at(str("kept-1")).source, made.source);
    EXPECT_FALSE(ipadr2regs.holds(str("udp:192.0.2.8:5062")));
    EXPECT_TRUE(posted_messages<register_expires_message>().empty());

    // A contact on the host its requests came from is reached directly.
    kept_binding direct = behind_nat;
    direct.key = "kept-2";
    direct.contact = "<sip:alice@192.0.2.7:5070>";
    restore_binding(direct);
    ASSERT_EQ(reg_ins.count(str("kept-2")), 1u);
    EXPECT_FALSE(reg_ins.at(str("kept-2")).flow);

    // A subscription comes back as its SUBSCRIBE left it: its event and
    // dialog, known by its source, but no binding calls to its address of
    // record would ring.
    kept_binding watcher = behind_nat;
    watcher.key = "kept-3";
    watcher.event = "dialog";
    watcher.to = "<sip:bob@pbx.example.org>;tag=77";
    watcher.source = "udp:192.0.2.10:5062";
    watcher.contact = "<sip:alice@192.0.2.10:5062>";
    restore_binding(watcher);
    ASSERT_EQ(reg_ins.count(str("kept-3")), 1u);
    const reg_in& watching = reg_ins.at(str("kept-3"));
    EXPECT_EQ(text_of(watching.event), "dialog");
    EXPECT_EQ(text_of(watching.to.tag()), "77");
    EXPECT_TRUE(watching.answered);
    EXPECT_TRUE(watching.timer.pending());
    EXPECT_TRUE(ipadr2regs.holds(str("udp:192.0.2.10:5062")));
    EXPECT_FALSE(aor_bindings.holds(str("sip:bob@pbx.example.org")));

    struct refused_case {
        const char* what;
        const char* source;
        const char* contact;
        int seconds;
    };
    const refused_case refused[] = {
        {"no time left", "udp:192.0.2.9:5062", "<sip:bob@192.0.2.9>", 0},
        {"a source that does not read", "192.0.2.9", "<sip:bob@192.0.2.9>", 30},
        {"an unknown transport", "pigeon:192.0.2.9:5062", "<sip:bob@192.0.2.9>", 30},
        {"a contact that cannot be bound", "udp:192.0.2.9:5062", "<tel:+15550100>", 30},
        {"no contact", "udp:192.0.2.9:5062", "", 30},
    };
    for (const refused_case& c : refused) {
        kept_binding kept = behind_nat;
        kept.key = "kept-refused";
        kept.source = c.source;
        kept.contact = c.contact;
        kept.seconds = c.seconds;
        clear_ctrl_queue();
        restore_binding(kept);
        EXPECT_EQ(reg_ins.count(str("kept-refused")), 0u) << c.what;
        // The control half hears that the kept row ended.
        const std::vector<register_expires_message> ended = posted_messages<register_expires_message>();
        ASSERT_EQ(ended.size(), 1u) << c.what;
        EXPECT_EQ(text_of(ended[0].call_id), "kept-refused") << c.what;
    }
}

// Over TCP the binding lives and dies with its connection; an outbound
// flow also gets its keep-alives echoed.
TEST_F(register_handling_test, a_stream_binding_is_held_by_its_connection)
{
    handle(register_request("Contact: <sip:alice@127.0.0.1:5062;transport=tcp>\r\nSupported: outbound\r\n"));
    allow();
    sip_connection* connection = find_sip_connection(value_of(connection_key));
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->registrations.count(str("reg-1")), 1u);
    EXPECT_TRUE(connection->echo_keep_alive);
    EXPECT_TRUE(binding().outbound);
    // The phone's ping is answered with its own blank line.
    ASSERT_TRUE(connection->handle_input(str("\r\n\r\n")));
    EXPECT_EQ(pair.client_read(500), "\r\n\r\n");
}

// A client repeats a request it has no answer to yet, with the same branch
// and the same Authorization. The repeat belongs to the transaction of the
// held request: it is absorbed while that request waits for the policy or
// for the control half's decision, never checked again as a fresh Digest
// answer whose nonce count did not grow. A new transaction reusing the
// count is still refused.
TEST_F(register_handling_test, a_repeat_of_a_request_awaiting_its_answer_is_absorbed)
{
    struct method_case {
        const char* method;
        const char* uri;
        std::string extra;
    };
    const std::string contact = "Contact: <sip:alice@127.0.0.1:5062>\r\n";
    const method_case cases[] = {
        {"REGISTER", "sip:pbx.example.org", contact},
        {"SUBSCRIBE", "sip:bob@pbx.example.org", contact + "Event: dialog\r\nExpires: 600\r\n"},
    };
    set_engine_setting(setting::allow_empty_passwords, str());
    register_policy policy;
    policy.found = true;
    policy.realm = "pbx.example.org";
    policy.user = "alice";
    policy.password = "pw-alice";
    for (const method_case& c : cases) {
        SCOPED_TRACE(c.method);
        auto request = [&](const std::string& extra) {
            sip_message made = arrive(c.method, c.uri, extra, transport_type::tcp);
            made.call_id = "reg-1";
            return made;
        };
        // Held for the policy: one request in the queue, one challenge.
        const sip_message first = request(c.extra);
        deliver(first);
        deliver(first);
        EXPECT_EQ(binding().policy_queue().size(), 1u);
        set_register_policy(str("reg-1"), policy);
        const sip_message challenge = next_answer();
        ASSERT_EQ(status_line(challenge), "401 Authentication Required");
        const str offered = challenge.get_other_header("WWW-Authenticate", "").words_from(1, str(" "));
        const std::string nonce = text_of(get_list_parameter(offered, str("nonce"), ','));

        // Held for the control half's decision: the repeat changes nothing.
        const std::string authorization = "Authorization: " +
                                          counted_answer(nonce, c.method, c.uri, "pbx.example.org", "alice",
                                                         "pw-alice", "auth", "00000001", "c1") +
                                          "\r\n";
        const sip_message answered = request(c.extra + authorization);
        deliver(answered);
        deliver(answered);
        ASSERT_EQ(record.reports().size(), 1u);
        EXPECT_EQ(binding().response_queue().size(), 1u);
        EXPECT_EQ(binding().nonces.count(value_of(nonce)), 1u);
        // The control half may take seconds to write a new binding to disk:
        // the binding waits as long as the client repeats its request.
        EXPECT_GE(binding().timer.remaining_seconds(rtimestamp::now()), 31);
        EXPECT_EQ(authentication_failures_size(), 0);
        register_response(binding(), answered.cseq, 200, str("Ok"), 300);
        EXPECT_EQ(status_line(next_answer()), "200 Ok");
        // Nothing waits any more: the binding holds no part for waiting
        // requests, which every settled binding would otherwise carry.
        EXPECT_EQ(binding().waiting_if_any(), nullptr);
        // Nor does a policy that comes for an answered binding, as it does
        // for one made again at start.
        set_register_policy(str("reg-1"), policy);
        EXPECT_EQ(binding().waiting_if_any(), nullptr);
        // Once answered, the transaction layer takes the repeats.
        EXPECT_TRUE(message_repetition(answered, str("tcp")));

        // A new transaction that reuses the nonce count is a replay: refused
        // and its nonce retired, but its password was right, so neither the
        // source nor the account is charged with a wrong one.
        clear_login_guesses();
        deliver(request(c.extra + authorization));
        EXPECT_EQ(status_line(next_answer()), "403 Forbidden");
        EXPECT_EQ(binding().nonces.count(value_of(nonce)), 0u);
        EXPECT_EQ(authentication_failures_size(), 0);
        EXPECT_EQ(login_guess_records(), 0);

        clear_bindings();
        clear_pending_packets();
        bw_clear_all();
        record.clear();
    }
}

// After the control half granted the binding, the same request again is a
// plain refresh answered here; a new Contact or a new source is reported.
TEST_F(register_handling_test, plain_refreshes_are_answered_and_changes_reported)
{
    const std::string contact = "Contact: <sip:alice@127.0.0.1:5062;transport=tcp>\r\n";
    handle(register_request(contact));
    allow();
    ASSERT_EQ(record.reports().size(), 1u);
    register_response(binding(), record.reports()[0].cseq, 200, str("Ok"), 300);
    EXPECT_EQ(status_line(next_answer()), "200 Ok");

    handle(register_request(contact));
    EXPECT_EQ(record.refreshes(), std::vector<std::string>{"reg-1"});
    EXPECT_EQ(record.reports().size(), 1u);
    EXPECT_EQ(status_line(next_answer()), "200 Ok");

    handle(register_request("Contact: <sip:alice@127.0.0.1:5099;transport=tcp>\r\n"));
    EXPECT_EQ(record.reports().size(), 2u);
    sip_message moved = register_request(contact);
    moved.source = ip_port(str(127, 0, 0, 1), 5999);
    handle(moved);
    EXPECT_EQ(record.reports().size(), 3u);
    EXPECT_EQ(record.refreshes().size(), 1u);
}

// A binding lives for hours: the texts it keeps from its requests are its
// own, since a part of a packet would keep the packet's whole buffer as long.
TEST_F(register_handling_test, a_binding_keeps_no_part_of_its_packets)
{
    sip_message request = register_request("Contact: <sip:alice@127.0.0.1:5062;transport=tcp>\r\n"
                                           "User-Agent: desk phone 2.1\r\n");
    const unsigned char* packet = request.raw.peek_bytes();
    const int length = request.raw.length();
    auto in_packet = [&](const str& text) {
        return text.peek_bytes() >= packet && text.peek_bytes() < packet + length;
    };
    handle(request);
    allow();
    ASSERT_EQ(record.reports().size(), 1u);
    const reg_in& kept = binding();
    const struct {
        const char* name;
        const str& text;
        const char* expected;
    } texts[] = {{"aor", kept.aor, "sip:alice@pbx.example.org"},
                 {"user_agent", kept.user_agent, "desk phone 2.1"},
                 {"call_id", kept.call_id, "reg-1"},
                 {"key", kept.key, "reg-1"},
                 {"from", kept.from.value_text(), "<sip:alice@pbx.example.org>;tag=ft1"}};
    for (const auto& text : texts) {
        EXPECT_EQ(text_of(text.text), text.expected) << text.name;
        EXPECT_FALSE(in_packet(text.text)) << text.name;
    }
    // The To came without a tag and is kept with the registrar's; its parts
    // read back from the text.
    EXPECT_FALSE(in_packet(kept.to.value_text()));
    EXPECT_EQ(text_of(kept.to.addr_spec().get_user()), "alice");
    EXPECT_FALSE(text_of(kept.to.tag()).empty());
}

// The expiry reaches the control half as a number or not at all; "*" goes
// only with 0.
TEST_F(register_handling_test, requests_with_an_unusable_expiry_are_refused)
{
    handle(register_request("Contact: <sip:alice@127.0.0.1:5062>\r\nExpires: soon<x/>\r\n"));
    allow();
    EXPECT_EQ(status_line(next_answer()), "400 Bad Request");
    EXPECT_TRUE(record.reports().empty());

    handle(register_request("Contact: *\r\nExpires: 5\r\n"));
    EXPECT_EQ(status_line(next_answer()), "400 Bad Request");
    handle(register_request("Contact: *\r\nExpires: 0\r\n"));
    ASSERT_EQ(record.reports().size(), 1u);
    EXPECT_EQ(text_of(record.reports()[0].expires), "0");
}

}  // namespace

// The bound on bindings never answered drops one the control half already
// gave its policy (a challenge nobody answered), but keeps one whose policy
// is still on its way: its request waits here, and in a storm of new
// registrations the answers lag behind. Those are bounded on their own.
TEST_F(register_handling_test, a_binding_waiting_for_its_policy_outlives_the_bound_on_unanswered_ones)
{
    const std::string contact = "Contact: <sip:alice@127.0.0.1:5062>\r\n";
    auto make = [&](const std::string& call_id) REQUIRES(srv_run_mutex) {
        sip_message request = register_request(contact);
        request.call_id = value_of(call_id);
        handle(request);
    };
    make("challenged");
    set_register_policy(str("challenged"), register_policy());
    EXPECT_EQ(status_line(next_answer()), "401 Authentication Required");
    make("waiting");
    for (int i = 0; i < max_pending_bindings; i++) make("storm-" + std::to_string(i));
    EXPECT_EQ(reg_ins.count(str("challenged")), 0u);
    ASSERT_EQ(reg_ins.count(str("waiting")), 1u);
    EXPECT_EQ(reg_ins.count(str("storm-0")), 1u);

    // The late policy finds the binding and answers the request it held.
    log.clear();
    set_register_policy(str("waiting"), register_policy());
    EXPECT_EQ(status_line(next_answer()), "401 Authentication Required");
    EXPECT_FALSE(log.has("SetRegisterPolicy: Call-ID not found"));

    // Waiting ones beyond their own bound go, oldest first.
    for (int i = 0; i < max_pending_bindings + max_waiting_bindings; i++) make("more-" + std::to_string(i));
    EXPECT_EQ(reg_ins.count(str("waiting")), 0u);
    EXPECT_EQ(reg_ins.count(str("storm-0")), 0u);
    EXPECT_EQ(reg_ins.count(str("more-0")), 1u);
    int unanswered = 0;
    for (const auto& [key, kept] : reg_ins) unanswered += kept.answered ? 0 : 1;
    EXPECT_EQ(unanswered, max_pending_bindings + max_waiting_bindings);
}

}  // namespace VANTREL_TEST_FILE_ID
