// The registrar's answers on the wire: RegisterResponse refusals and grants
// as the phone receives them, the binding's timer they set, the 200 of a
// subscription, and the idle drop of a registered stream connection.
#include "sip/registration/binding_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/text/random.h"
#include "runtime/net/access_list.h"
#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/user_agent.h"
#include "sip/transport/sip_connection.h"
#include "tests/sip/registration/binding_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace binding_test;
using transport_test::log_capture;
using transport_test::stream_pair;

const char* const phone_contact_headers =
    "Contact: <sip:alice@127.0.0.1:5062;transport=udp>;+sip.instance=\"<urn:uuid:0001>\";reg-id=1;expires=600,"
    " \"Desk\" <sip:alice@127.0.0.1:5064>;q=0.5\r\n";

// The values of the headers of that name in the order written.
std::vector<std::string> header_values(const sip_message& message, const char* name)
{
    std::vector<std::string> values;
    for (const header& entry : message.other_headers) {
        if (entry.name.equals_nocase(name)) values.push_back(text_of(entry.value));
    }
    return values;
}

// Names of the headers without a field of their own, in the order written.
std::vector<std::string> other_header_names(const sip_message& message)
{
    std::vector<std::string> names;
    for (const header& entry : message.other_headers) names.push_back(text_of(entry.name));
    return names;
}

int expires_of(const from_to_spec& contact)
{
    return contact.get_parameter(str("expires")).to_int();
}

class binding_answers_test : public registrar_test {
protected:
    // A binding of the phone with one reported REGISTER waiting for the
    // control half.
    reg_in& reported(device& phone, const std::string& key, uint32_t cseq, const std::string& headers)
        REQUIRES(srv_run_mutex)
    {
        reg_in& binding = add_binding(key, "<sip:alice@example.org>;tag=phone-tag", transport_type::udp,
                                      phone.address(), engine_socket);
        binding.response_queue().push_back(phone.request("REGISTER", key, cseq, headers));
        return binding;
    }
};

TEST_F(binding_answers_test, a_refusal_carries_the_status_and_the_binding_goes_a_second_later)
{
    mutex_guard engine(srv_run_mutex);
    struct refusal_case {
        int status;
        const char* reason;
        const char* retry_after;
    };
    const refusal_case cases[] = {
        {403, "Forbidden", "3600"},
        {404, "Not Found", "3600"},
        {503, "Service Unavailable", ""},
        {302, "Moved Temporarily", ""},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.status);
        posted.clear();
        device phone;
        ASSERT_TRUE(phone.open());
        const std::string key = "refused-" + std::to_string(c.status);
        reg_in& binding = reported(phone, key, 5, phone_contact_headers);

        register_response(binding, 5, c.status, str(c.reason), 3600);

        const sip_message answer = phone.receive();
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(text_of(answer.reason), c.reason);
        EXPECT_EQ(text_of(answer.call_id), key);
        EXPECT_EQ(answer.cseq, 5u);
        EXPECT_EQ(text_of(answer.get_other_header("Retry-After", "")), c.retry_after);
        EXPECT_TRUE(answer.contacts.empty());
        EXPECT_TRUE(binding.response_queue().empty());
        EXPECT_FALSE(binding.answered);
        EXPECT_EQ(binding.expires, 20);
        EXPECT_EQ(binding.timer.remaining_seconds(), 1);

        // Requests of the Call-ID still in flight find the binding for that
        // second.
        advance_ms(900);
        ASSERT_EQ(reg_ins.count(value_of(key)), 1u);
        EXPECT_TRUE(posted.register_expires().empty());
        advance_ms(200);
        EXPECT_EQ(reg_ins.count(value_of(key)), 0u);
        EXPECT_EQ(posted.register_expires(), std::vector<std::string>{key});
    }
}

TEST_F(binding_answers_test, a_grant_answers_every_contact_with_the_granted_expiry_alone)
{
    mutex_guard engine(srv_run_mutex);
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "granted", 9, phone_contact_headers);

    register_response(binding, 9, 200, str("OK"), 3600);

    sip_message answer = phone.receive();
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(text_of(answer.reason), "Ok");
    EXPECT_EQ(text_of(answer.call_id), "granted");
    EXPECT_EQ(answer.cseq, 9u);
    EXPECT_EQ(text_of(answer.cseq_method), "REGISTER");
    ASSERT_EQ(answer.contacts.size(), 2u);
    // The instance and reg-id were the phone's to give: the answer says only
    // how long each contact is bound, the same for both.
    EXPECT_EQ(text_of(answer.contacts[0].addr_spec().serialize()), "sip:alice@127.0.0.1:5062;transport=udp");
    EXPECT_EQ(text_of(answer.contacts[1].addr_spec().serialize()), "sip:alice@127.0.0.1:5064");
    EXPECT_EQ(text_of(answer.contacts[1].display_name()), "Desk");
    for (const from_to_spec& contact : answer.contacts) {
        EXPECT_GE(expires_of(contact), 3598);
        EXPECT_LE(expires_of(contact), 3602);
        EXPECT_EQ(contact.get_parameter(str("+sip.instance")), "");
        EXPECT_EQ(contact.get_parameter(str("reg-id")), "");
        EXPECT_EQ(contact.get_parameter(str("q")), "");
    }
    EXPECT_EQ(expires_of(answer.contacts[0]), expires_of(answer.contacts[1]));
    EXPECT_TRUE(answer.expires.empty());
    // A phone that asked for nothing more gets the product text only.
    EXPECT_EQ(other_header_names(answer), std::vector<std::string>{"Server"});
    EXPECT_EQ(answer.get_other_header("Server", ""), get_user_agent());

    EXPECT_TRUE(binding.answered);
    EXPECT_EQ(binding.expires, 3600);
    EXPECT_TRUE(binding.response_queue().empty());
    EXPECT_EQ(binding.timer.remaining_seconds(), 3615);
    advance_ms(3614 * 1000);
    EXPECT_EQ(reg_ins.count(str("granted")), 1u);
    advance_ms(2000);
    EXPECT_EQ(reg_ins.count(str("granted")), 0u);
    EXPECT_EQ(posted.register_expires(), std::vector<std::string>{"granted"});
}

// The 200 lists every binding of the address of record: the device's own
// contacts first, then the others with the time each has left. A web
// client's binding among them leaves the phone's answer a phone's.
TEST_F(binding_answers_test, a_grant_lists_the_other_bindings_of_the_address_after_the_own_contacts)
{
    mutex_guard engine(srv_run_mutex);
    device browser;
    device desk;
    device phone;
    ASSERT_TRUE(browser.open());
    ASSERT_TRUE(desk.open());
    ASSERT_TRUE(phone.open());
    const struct {
        device* from;
        const char* key;
        const char* contact;
    } others[] = {
        {&browser, "browser", "<sip:alice@192.0.2.30:443;wrtc=true>"},
        {&desk, "desk", "<sip:alice@127.0.0.1:5066>"},
    };
    for (const auto& other : others) {
        reg_in& binding = reported(*other.from, other.key, 1, std::string("Contact: ") + other.contact + "\r\n");
        binding.aor = str("sip:alice@example.org");
        binding.route_set.emplace_back(from_to_spec(str(other.contact)));
        register_response(binding, 1, 200, str("OK"), 600);
        if (other.from == &desk) desk.receive();
    }
    reg_in& own = reported(phone, "phone", 2, "Contact: <sip:alice@127.0.0.1:5062>\r\n");
    own.aor = str("sip:alice@example.org");
    own.route_set.emplace_back(from_to_spec(str("<sip:alice@127.0.0.1:5062>")));
    register_response(own, 2, 200, str("OK"), 3600);

    sip_message answer = phone.receive();
    ASSERT_EQ(answer.status, 200);
    ASSERT_EQ(answer.contacts.size(), 3u);
    EXPECT_EQ(text_of(answer.contacts[0].addr_spec().serialize()), "sip:alice@127.0.0.1:5062");
    EXPECT_GE(expires_of(answer.contacts[0]), 3598);
    std::set<std::string> listed;
    for (size_t i = 1; i < answer.contacts.size(); i++) {
        listed.insert(text_of(answer.contacts[i].addr_spec().serialize()));
        EXPECT_GE(expires_of(answer.contacts[i]), 590);
        EXPECT_LE(expires_of(answer.contacts[i]), 600);
    }
    EXPECT_EQ(listed, (std::set<std::string>{"sip:alice@192.0.2.30:443;wrtc=true", "sip:alice@127.0.0.1:5066"}));
}

TEST_F(binding_answers_test, the_granted_expiry_spreads_over_two_seconds_either_side)
{
    mutex_guard engine(srv_run_mutex);
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "spread", 1, phone_contact_headers);
    binding.expires = 120;
    const sip_message request = binding.response_queue().front();
    std::set<int> granted;
    for (int i = 0; i < 30; i++) {
        send_binding_ok(binding, request, str());
        const sip_message answer = phone.receive();
        ASSERT_EQ(answer.contacts.size(), 2u);
        granted.insert(expires_of(answer.contacts[0]));
    }
    EXPECT_GE(*granted.begin(), 118);
    EXPECT_LE(*granted.rbegin(), 122);
    // Phones registered together must not all come back in the same second.
    EXPECT_GT(granted.size(), 1u);
}

// Random bytes all of one value; the values 0 to 4 give the words whose
// residues modulo 5 are 0, 4, 3, 2 and 1, so every step of the spread.
unsigned char random_fill = 0;
void fill_random(void* buffer, int n)
{
    std::memset(buffer, random_fill, size_t(n));
}

TEST_F(binding_answers_test, a_short_granted_expiry_is_never_announced_as_zero_or_less)
{
    mutex_guard engine(srv_run_mutex);
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "short", 1, phone_contact_headers);
    const sip_message request = binding.response_queue().front();
    struct scripted_randomness {
        scripted_randomness() { random_source = fill_random; }
        ~scripted_randomness() { random_source = system_random; }
    } scripted;
    for (int expires : {1, 2, 3}) {
        std::set<int> announced;
        for (int fill = 0; fill < 5; fill++) {
            random_fill = static_cast<unsigned char>(fill);
            binding.expires = expires;
            send_binding_ok(binding, request, str());
            const sip_message answer = phone.receive();
            ASSERT_EQ(answer.contacts.size(), 2u);
            announced.insert(expires_of(answer.contacts[0]));
        }
        // A phone reads 0 as a contact with no time left and registers
        // again at once; the spread upwards stays.
        EXPECT_EQ(*announced.begin(), std::max(1, expires - 2)) << expires;
        EXPECT_EQ(*announced.rbegin(), expires + 2) << expires;
    }
}

TEST_F(binding_answers_test, expires_zero_answers_without_contact_and_removes_the_binding_after_the_answer)
{
    mutex_guard engine(srv_run_mutex);
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "unregister", 3, phone_contact_headers);

    register_response(binding, 3, 200, str("OK"), 0);

    // Still there as the answer leaves; gone as soon as the timer queue runs.
    ASSERT_EQ(reg_ins.count(str("unregister")), 1u);
    EXPECT_TRUE(binding.response_queue().empty());
    run_due_timers();
    EXPECT_EQ(reg_ins.count(str("unregister")), 0u);
    EXPECT_EQ(posted.register_expires(), std::vector<std::string>{"unregister"});

    const sip_message answer = phone.receive();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.contacts.empty());
}

TEST_F(binding_answers_test, a_cseq_without_queued_request_is_logged_and_changes_nothing)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "twice", 7, phone_contact_headers);
    binding.response_queue().push_back(phone.request("REGISTER", "twice", 8, phone_contact_headers));

    register_response(binding, 7, 200, str("OK"), 60);
    EXPECT_EQ(phone.receive().cseq, 7u);
    ASSERT_EQ(binding.response_queue().size(), 1u);
    EXPECT_EQ(binding.response_queue().front().cseq, 8u);
    EXPECT_FALSE(log.has("RegisterResponse 7 not found"));

    // The same decision again: the request was answered already.
    register_response(binding, 7, 403, str("Forbidden"), 60);
    EXPECT_EQ(log.level_of("RegisterResponse 7 not found"), 4);
    register_response(binding, 99, 200, str("OK"), 3600);
    EXPECT_EQ(log.level_of("RegisterResponse 99 not found"), 4);
    EXPECT_TRUE(phone.receive(200).empty());
    EXPECT_EQ(binding.response_queue().size(), 1u);
    EXPECT_EQ(binding.expires, 60);
    EXPECT_EQ(binding.timer.remaining_seconds(), 75);
}

TEST_F(binding_answers_test, outbound_path_and_a_fresh_check_show_in_the_headers_of_the_200)
{
    mutex_guard engine(srv_run_mutex);
    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "outbound", 2, phone_contact_headers);
    binding.outbound = true;
    binding.path_supported = true;
    binding.send_date = true;

    register_response(binding, 2, 200, str("OK"), 300);

    const sip_message answer = phone.receive();
    EXPECT_EQ(other_header_names(answer), (std::vector<std::string>{"Require", "Supported", "Date", "Server"}));
    EXPECT_EQ(header_values(answer, "Require"), std::vector<std::string>{"outbound"});
    EXPECT_EQ(header_values(answer, "Supported"), std::vector<std::string>{"path"});
    // The day in two digits, as the SIP Date header must have it.
    const std::string date = text_of(answer.get_other_header("Date", ""));
    EXPECT_TRUE(std::regex_match(date, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT")))
        << date;
    // The date tells the phone its registration was checked just now: only
    // once per check.
    EXPECT_FALSE(binding.send_date);
    send_binding_ok(binding, phone.request("REGISTER", "outbound", 3, phone_contact_headers), str());
    EXPECT_EQ(other_header_names(phone.receive()), (std::vector<std::string>{"Require", "Supported", "Server"}));
    // Outbound is used only for a Contact with both reg-id and instance
    // (RFC 5626 5.2): without them the 200 requires nothing.
    for (const char* contact : {"Contact: <sip:alice@127.0.0.1:5062>\r\n",
                                "Contact: <sip:alice@127.0.0.1:5062>;+sip.instance=\"<urn:uuid:0001>\"\r\n",
                                "Contact: <sip:alice@127.0.0.1:5062>;reg-id=1\r\n"}) {
        SCOPED_TRACE(contact);
        send_binding_ok(binding, phone.request("REGISTER", "outbound", 4, contact), str());
        EXPECT_EQ(other_header_names(phone.receive()), (std::vector<std::string>{"Supported", "Server"}));
    }
}

TEST_F(binding_answers_test, a_subscription_gets_expires_our_contact_and_eventlist_where_it_applies)
{
    mutex_guard engine(srv_run_mutex);
    struct subscription_case {
        const char* name;
        const char* headers;
        const char* event;
        std::vector<std::string> require;
    };
    const subscription_case cases[] = {
        {"dialog with eventlist", "Event: dialog\r\nSupported: replaces, eventlist\r\n", "dialog", {"eventlist"}},
        {"compact forms, case and parameters", "o: Dialog ;call-id=x\r\nk: EventList;x=1\r\n", "dialog",
         {"eventlist"}},
        {"eventlist in a second Supported", "Event: dialog\r\nSupported: path\r\nSupported: eventlist\r\n", "dialog",
         {"eventlist"}},
        {"another event", "Event: presence\r\nSupported: eventlist\r\n", "presence", {}},
        {"dialog without eventlist", "Event: dialog\r\nSupported: path, outbound\r\n", "dialog", {}},
        // A subscription's Contact names no flow: outbound is not in use.
        {"with outbound", "Event: dialog\r\nSupported: eventlist, outbound\r\n", "dialog", {"eventlist"}},
    };
    const int engine_port = sip_sockets[str(engine_socket)].get_port();
    for (const subscription_case& c : cases) {
        SCOPED_TRACE(c.name);
        device phone;
        ASSERT_TRUE(phone.open());
        const std::string headers = std::string(c.headers) +
                                    "Record-Route: <sip:proxy.example.org;lr>\r\n"
                                    "Contact: <sip:alice@127.0.0.1:5062>\r\n";
        const sip_message request = phone.request("SUBSCRIBE", "subscription", 4, headers);
        EXPECT_EQ(eventlist_require(request), c.require.empty() ? str() : str("eventlist"));

        reg_in& binding = add_binding("subscription", "<sip:alice@example.org>;tag=phone-tag", transport_type::udp,
                                      phone.address(), engine_socket);
        binding.event = c.event;
        binding.outbound = std::string(c.name) == "with outbound";
        binding.response_queue().push_back(request);
        register_response(binding, 4, 202, str("Accepted"), 600);

        const sip_message answer = phone.receive();
        EXPECT_EQ(answer.status, 200);
        // Exactly the grant: the NOTIFY requests count down from it.
        EXPECT_EQ(answer.expires.to_int(), 600);
        ASSERT_EQ(answer.contacts.size(), 1u);
        EXPECT_EQ(text_of(answer.contacts[0].name_addr()),
                  "<sip:127.0.0.1:" + std::to_string(engine_port) + ";transport=udp>");
        ASSERT_EQ(answer.record_routes.size(), 1u);
        EXPECT_EQ(text_of(answer.record_routes[0].name_addr()), "<sip:proxy.example.org;lr>");
        EXPECT_EQ(header_values(answer, "Require"), c.require);
        EXPECT_EQ(binding.timer.remaining_seconds(), 615);
        clear_bindings();
    }
}

TEST_F(binding_answers_test, a_subscription_is_never_granted_more_than_it_asked_and_zero_ends_it_with_a_notify)
{
    mutex_guard engine(srv_run_mutex);
    const struct {
        const char* name;
        const char* expires_header;  // of the SUBSCRIBE; empty: none
        int decided;                 // by the control half
        int granted;
        bool final_notify;
    } cases[] = {
        {"asked less than decided", "Expires: 300\r\n", 3600, 300, false},
        {"asked more than decided", "Expires: 7200\r\n", 3600, 3600, false},
        {"asked a number too long for an int", "Expires: 99999999999\r\n", 600, 600, false},
        {"no Expires", "", 600, 600, false},
        {"unsubscribe", "Expires: 0\r\n", 0, 0, true},
        {"decided 0 for an ask", "Expires: 300\r\n", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device phone;
        ASSERT_TRUE(phone.open());
        const std::string headers = std::string("Event: message-summary\r\n") + c.expires_header +
                                    "Contact: <sip:alice@" + phone.host_port() + ">\r\n";
        const sip_message request = phone.request("SUBSCRIBE", "asked", 5, headers);
        reg_in& binding = add_binding("asked", "<sip:alice@example.org>;tag=phone-tag", transport_type::udp,
                                      phone.address(), engine_socket);
        binding.event = str("message-summary");
        binding.route_set.push_back(from_to_spec(value_of("<sip:alice@" + phone.host_port() + ">")));
        binding.response_queue().push_back(request);
        register_response(binding, 5, 200, str("OK"), c.decided);

        const sip_message answer = phone.receive();
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.expires.to_int(), c.granted);
        if (c.granted > 0) {
            EXPECT_EQ(binding.timer.remaining_seconds(), c.granted + binding_grace_seconds);
            // A NOTIFY straight after states what the 200 granted.
            binding.send_notify(str("message-summary"), str("application/simple-message-summary"),
                                str("Messages-Waiting: no\r\n"));
            const sip_message notify = phone.receive();
            EXPECT_EQ(text_of(notify.method), "NOTIFY");
            EXPECT_EQ(text_of(notify.get_other_header("Subscription-State", "")),
                      "active;expires=" + std::to_string(c.granted));
        }
        if (c.final_notify) {
            const sip_message notify = phone.receive();
            EXPECT_EQ(text_of(notify.method), "NOTIFY");
            EXPECT_EQ(text_of(notify.call_id), "asked");
            EXPECT_EQ(text_of(notify.to.tag()), "phone-tag");
            EXPECT_EQ(text_of(notify.get_other_header("Subscription-State", "")), "terminated;reason=timeout");
        }
        clear_bindings();
    }
}

TEST_F(binding_answers_test, a_registered_stream_connection_stays_open_past_the_granted_expiry)
{
    mutex_guard engine(srv_run_mutex);
    struct drop_case {
        const char* name;
        const char* event;
        int drop_before;
        int low, high;
    };
    const drop_case cases[] = {
        {"idle connection raised to the expiry and 8 seconds", "", 8, 306, 310},
        {"a longer drop time is kept", "", 5000, 5000, 5000},
        {"a subscription leaves it alone", "presence", 8, 8, 8},
    };
    for (const drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        stream_pair pair;
        const std::string key = open_connection(pair);
        sip_connection* connection = find_sip_connection(value_of(key));
        ASSERT_NE(connection, nullptr);
        connection->drop_timeout = c.drop_before;
        connection->schedule_drop();

        device phone;
        ASSERT_TRUE(phone.open());
        sip_message request = phone.request("REGISTER", "over-tcp", 1, phone_contact_headers);
        request.transport = transport_type::tcp;
        request.socket_name = value_of(key);
        request.source = pair.server_end.get_peer();
        reg_in& binding = add_binding("over-tcp", "<sip:alice@example.org>;tag=phone-tag", transport_type::tcp,
                                      request.source, key);
        binding.event = c.event;
        binding.response_queue().push_back(request);
        register_response(binding, 1, 200, str("OK"), 300);

        // The answer goes back over the connection.
        const std::string written = pair.client_read(2000, 12);
        EXPECT_EQ(written.rfind("SIP/2.0 200 Ok\r\n", 0), 0u) << written;
        EXPECT_GE(connection->drop_timeout, c.low);
        EXPECT_LE(connection->drop_timeout, c.high);
        EXPECT_EQ(connection->drop_timer.remaining_seconds(), connection->drop_timeout);
        clear_bindings();
        sip_connections.clear();
    }
}

}  // namespace

namespace {

// A 200 shields the binding's address and port in the access list, so that
// failures others forge in its name never list it; the shield goes when the
// binding ends or moves, and a refusal gives none.
TEST_F(binding_answers_test, a_granted_binding_shields_its_source_until_it_ends_or_moves)
{
    mutex_guard engine(srv_run_mutex);
    bw_clear_all();
    const auto forge_failures = [](const ip_port& source) {
        for (int n = 0; n < 12; n++)
            authentication_result(rtimestamp::now(), source, 16, bw_transport::sip_udp, str("REGISTER"));
    };

    device refused_phone;
    ASSERT_TRUE(refused_phone.open());
    reg_in& refused = reported(refused_phone, "refused", 1, phone_contact_headers);
    register_response(refused, 1, 403, str("Forbidden"), 3600);
    EXPECT_FALSE(bw_is_protected(refused_phone.address()));

    device phone;
    ASSERT_TRUE(phone.open());
    reg_in& binding = reported(phone, "shielded", 2, phone_contact_headers);
    register_response(binding, 2, 200, str("OK"), 60);
    EXPECT_TRUE(bw_is_protected(phone.address()));
    forge_failures(phone.address());
    EXPECT_TRUE(bw_valid_source(phone.address(), bw_transport::sip_udp));

    // A refresh keeps one shield; the end of the binding takes it.
    binding.response_queue().push_back(phone.request("REGISTER", "shielded", 3, phone_contact_headers));
    register_response(binding, 3, 200, str("OK"), 60);
    advance_ms(int64_t(binding.timer.remaining_seconds() + 1) * 1000);
    ASSERT_EQ(reg_ins.count(str("shielded")), 0u);
    EXPECT_FALSE(bw_is_protected(phone.address()));

    // A binding that moves leaves its old source unshielded; the new one is
    // shielded by the next 200 from there.
    reg_in& moving = reported(phone, "moving", 4, phone_contact_headers);
    register_response(moving, 4, 200, str("OK"), 600);
    device other;
    ASSERT_TRUE(other.open());
    const sip_message from_elsewhere = other.request("REGISTER", "moving", 5, phone_contact_headers);
    accept_binding_source(moving, from_elsewhere);
    EXPECT_FALSE(bw_is_protected(phone.address()));
    EXPECT_FALSE(bw_is_protected(other.address()));
    moving.response_queue().push_back(from_elsewhere);
    register_response(moving, 5, 200, str("OK"), 600);
    EXPECT_TRUE(bw_is_protected(other.address()));

    // The engine's Reset takes every shield with the bindings.
    clear_bindings();
    EXPECT_FALSE(bw_is_protected(other.address()));
    bw_clear_all();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
