// The request router's decisions, in process: its own answers to every
// method in and out of dialog, loops, repeated INVITEs, admission limits and
// new call legs, in-dialog hand-over and hang-up, REGISTER and SUBSCRIBE
// bindings (a source moves only once accepted, unanswered ones are bounded),
// trust by TLS connection, MESSAGE and OPTIONS. The call legs and the
// registrar are the stand-ins of tests/support.
#include "sip/routing/request_router.h"
#include "sip/routing/held_messages.h"
#include "wiring/wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "sip/routing/call_admission.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "sip/transport/sip_tls_binding.h"
#include "tests/crypto/tls/tls_handshake_test_util.h"
#include "tests/sip/message/torture_messages.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/call_legs_stub.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/link_test_util.h"
#include "tests/support/registrar_stub.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// The log folds a line that repeats the one before; a line of its own
// between cases keeps each case's line visible.
void separate_log(const std::string& name)
{
    log_add_message(log_category::GENERAL, 0, 0, value_of("case " + name), str());
}

// One request as a test writes it; the defaults make an initial INVITE.
struct request_form {
    std::string method = "INVITE";
    std::string uri = "sip:100@pbx.example.org";
    std::string call_id = "call-1";
    std::string from = "<sip:alice@example.org>";
    std::string from_tag = "ft1";
    std::string to = "<sip:100@pbx.example.org>";
    std::string to_tag;
    std::vector<std::string> contacts = {"<sip:alice@192.0.2.10:5062>"};
    std::string via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1;rport";
    std::string extra;  // further header lines, each ending in CR LF
    std::string content_type;
    std::string body;

    std::string text() const
    {
        std::string t = method + " " + uri + " SIP/2.0\r\n";
        if (!via.empty()) t += "Via: " + via + "\r\n";
        t += "From: " + from + (from_tag.empty() ? "" : ";tag=" + from_tag) + "\r\n";
        t += "To: " + to + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
        t += "Call-ID: " + call_id + "\r\nCSeq: 1 " + method + "\r\n";
        for (const std::string& contact : contacts) t += "Contact: " + contact + "\r\n";
        t += extra;
        if (!content_type.empty()) t += "Content-Type: " + content_type + "\r\n";
        t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return t;
    }
};

request_form with_method(const std::string& method)
{
    request_form form;
    form.method = method;
    return form;
}

std::string status_of(const sip_message& answer)
{
    return answer.empty() ? "none" : std::to_string(answer.status) + " " + text_of(answer.reason);
}


struct posted_message {
    std::string from, to, type, body, subject, id;
};
struct admin_email {
    int domain;
    std::string kind, subject, body, attachment;
};
struct router_world {
    // The Message and AdminEmail posts for the control half, read off the
    // link's queue.
    std::vector<posted_message> messages() const
    {
        std::vector<posted_message> found;
        for (const instant_message_message& m : posted_messages<instant_message_message>())
            found.push_back({text_of(m.from), text_of(m.to), text_of(m.type), text_of(m.body), text_of(m.subject),
                             text_of(m.id)});
        return found;
    }
    std::vector<std::string> transactions() const
    {
        std::vector<std::string> found;
        for (const instant_message_message& m : posted_messages<instant_message_message>())
            found.push_back(text_of(m.transaction));
        return found;
    }
    std::vector<admin_email> emails() const
    {
        std::vector<admin_email> found;
        for (const admin_email_message& m : posted_messages<admin_email_message>())
            found.push_back({m.domain, text_of(m.type), text_of(m.subject), text_of(m.body), text_of(m.attachment)});
        return found;
    }
    std::string trunk_of_source;  // find_trunk's answer for trunk_source
    bool trunk_proven = true;     // ... and whether the source proved it
    ip_port trunk_source;
    bool trunk_answers = false;   // authenticate_sip_request answers itself
    bool trunk_marks_authenticated = false;
    std::vector<std::string> trunk_checks;
    int media_load = 0;
};
router_world* world = nullptr;

class router_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        world = &facts;
        install_call_legs_stub();
        install_registrar_stub();
        request_router_functions& hooks = request_router_hooks;
        hooks.find_trunk = [](const sip_message& request, bool& proven) {
            proven = request.source == world->trunk_source && world->trunk_proven;
            return request.source == world->trunk_source ? value_of(world->trunk_of_source) : str();
        };
        hooks.authenticate_sip_request = [](const str& trunk, sip_message& request) {
            world->trunk_checks.push_back(text_of(trunk));
            if (world->trunk_marks_authenticated) request.authenticated = true;
            return world->trunk_answers;
        };
        call_admission_hooks.get_media_load = [](int& load, int& ports) {
            load = world->media_load;
            ports = 0;
        };
        clear_ctrl_queue();
        clear_bindings();
        sip_connections.clear();
        clear_invite_rate_window();
        for (setting which : {setting::loop_detection, setting::multicast, setting::out_of_dialog_options,
                              setting::max_udp_invite, setting::performance_limit})
            set_engine_setting(which, "");
        source = ip_port(loopback4(), 5062);
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        for (setting which : {setting::loop_detection, setting::multicast, setting::out_of_dialog_options,
                              setting::max_udp_invite, setting::performance_limit})
            set_engine_setting(which, "");
        reg_ins.clear();
        ipadr2regs.clear();
        sip_connections.clear();
        clear_invite_rate_window();
        request_router_hooks = request_router_functions();
        call_admission_hooks = call_admission_functions();
        clear_ctrl_queue();
        sip_intake = sip_intake_functions();
        bw_clear_all();
        srv_run_mutex.unlock();
        world = nullptr;
    }

    // The request as the intake hands it over: parsed for its transport,
    // source and socket set, the call leg looked up, the top Via marked.
    sip_message arrive(const request_form& form, transport_type over = transport_type::udp,
                       const str& socket = str("udp:1"))
    {
        sip_message request(value_of(form.text()), over);
        request.source = source;
        request.transport = over;
        request.socket_name = socket;
        request.port_slot = sip_intake.find_port(request.call_id, request.to.tag(), request.from.tag());
        set_via_received(request, source);
        return request;
    }
    sip_message route(const request_form& form, transport_type over = transport_type::udp,
                      const str& socket = str("udp:1"), bool control_half = false) REQUIRES(srv_run_mutex)
    {
        last = arrive(form, over, socket);
        return route_request(last, value_of(form.text()), control_half);
    }
    // The To tag kept for the request's transaction: what the router gave
    // it, and what a repeat of it gets. Drawn, so never empty.
    std::string kept_tag(const request_form& form) REQUIRES(srv_run_mutex)
    {
        const std::string tag = text_of(answer_tag(arrive(form)));
        EXPECT_EQ(tag.size(), 16u);
        return tag;
    }

    router_world facts;
    ip_port source;
    sip_message last;  // the request as the router left it
    log_capture log{{log_category::SIP, log_category::REGISTER, log_category::GENERAL}};
};

// ---- answers of the router's own ------------------------------------------

TEST_F(router_test, answers_requests_nothing_else_takes)
{
    mutex_guard engine(srv_run_mutex);
    struct answer_case {
        const char* name;
        request_form form;
        std::string answer;
        enum { no_tag, kept_for_repeats, kept } tag;
    };
    auto form_of = [](const std::string& method, std::function<void(request_form&)> change = nullptr) {
        request_form form = with_method(method);
        if (change) change(form);
        return form;
    };
    const std::string no_dialog = "481 Call/Transaction Does Not Exist";
    const std::string unsupported = "501 Not Supported";
    const std::string one_contact = "500 Expecting One Contact";
    std::vector<answer_case> cases = {
        {"BYE", form_of("BYE", [](request_form& s) { s.to_tag = "tt"; }), no_dialog, answer_case::kept},
        {"CANCEL", form_of("CANCEL"), no_dialog, answer_case::no_tag},
        {"NOTIFY", form_of("NOTIFY", [](request_form& s) { s.extra = "Event: dialog\r\n"; }), "404 Not Available",
         answer_case::no_tag},
        {"NOTIFY for a dialog nobody holds",
         form_of("NOTIFY", [](request_form& s) {
                     s.to_tag = "gone";
                     s.extra = "Event: refer\r\n";
                 }), no_dialog,
         answer_case::kept},
        {"MESSAGE for a dialog nobody holds", form_of("MESSAGE", [](request_form& s) { s.to_tag = "gone"; }),
         no_dialog, answer_case::kept},
        // The methods of a call that Allow lists name no call when there is
        // none; a REFER outside any dialog is a method not supported here.
        {"INFO", form_of("INFO"), no_dialog, answer_case::no_tag},
        {"REFER", form_of("REFER"), unsupported, answer_case::no_tag},
        {"REFER for a dialog nobody holds", form_of("REFER", [](request_form& s) { s.to_tag = "gone"; }), no_dialog,
         answer_case::kept},
        {"PRACK", form_of("PRACK"), no_dialog, answer_case::no_tag},
        {"UPDATE", form_of("UPDATE"), no_dialog, answer_case::no_tag},
        {"INFO for a dialog nobody holds", form_of("INFO", [](request_form& s) { s.to_tag = "gone"; }), no_dialog,
         answer_case::kept},
        // What no call here supports is refused before anything else.
        {"INVITE requiring an unknown option",
         form_of("INVITE", [](request_form& s) { s.extra = "Require: x-no-such-option\r\n"; }), "420 Bad Extension",
         answer_case::kept_for_repeats},
        {"INVITE requiring join", form_of("INVITE", [](request_form& s) { s.extra = "Require: replaces, join\r\n"; }),
         "420 Bad Extension", answer_case::kept_for_repeats},
        {"INVITE with two Replaces",
         form_of("INVITE",
                 [](request_form& s) { s.extra = "Replaces: a@h;to-tag=1;from-tag=2\r\nReplaces: b@h;to-tag=3;from-tag=4\r\n"; }),
         "400 Bad Request", answer_case::kept_for_repeats},
        {"INVITE with two Replaces in one line",
         form_of("INVITE",
                 [](request_form& s) { s.extra = "Replaces: a@h;to-tag=1;from-tag=2, b@h;to-tag=3;from-tag=4\r\n"; }),
         "400 Bad Request", answer_case::kept_for_repeats},
        {"PUBLISH", form_of("PUBLISH"), unsupported, answer_case::kept_for_repeats},
        {"unknown method", form_of("NEWMETHOD"), unsupported, answer_case::no_tag},
        {"REGISTER, two Contacts",
         form_of("REGISTER", [](request_form& s) { s.contacts = {"<sip:a@192.0.2.1>", "<sip:b@192.0.2.2>"}; }),
         one_contact, answer_case::kept_for_repeats},
        {"REGISTER, two Contacts in one line",
         form_of("REGISTER", [](request_form& s) { s.contacts = {"<sip:a@192.0.2.1>, <sip:b@192.0.2.2>"}; }),
         one_contact, answer_case::kept_for_repeats},
        {"REGISTER, expires=0 in the URI",
         form_of("REGISTER", [](request_form& s) { s.contacts = {"<sip:a@192.0.2.1;expires=0>"}; }), one_contact,
         answer_case::kept_for_repeats},
        {"REGISTER, tel Contact", form_of("REGISTER", [](request_form& s) { s.contacts = {"<tel:+4930123>"}; }),
         one_contact, answer_case::kept_for_repeats},
        {"REGISTER, star and one more",
         form_of("REGISTER", [](request_form& s) { s.contacts = {"*", "<sip:a@192.0.2.1>", "<sip:b@192.0.2.2>"}; }),
         "200 Ok", answer_case::kept_for_repeats},
        {"SUBSCRIBE, two Contacts",
         form_of("SUBSCRIBE", [](request_form& s) { s.contacts = {"<sip:a@192.0.2.1>", "<sips:b@192.0.2.2>"}; }),
         one_contact, answer_case::kept_for_repeats},
        {"INVITE without Contact", form_of("INVITE", [](request_form& s) { s.contacts.clear(); }), "400 Bad Request",
         answer_case::kept_for_repeats},
        {"INVITE for a dialog nobody holds", form_of("INVITE", [](request_form& s) { s.to_tag = "gone"; }), no_dialog,
         answer_case::kept},
        {"ACK without dialog", form_of("ACK"), "none", answer_case::no_tag},
        {"OPTIONS from a stranger", form_of("OPTIONS"), "none", answer_case::kept_for_repeats},
        {"no Via", form_of("BYE", [](request_form& s) { s.via.clear(); }), "none", answer_case::no_tag},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        sip_message answer = route(c.form);
        EXPECT_EQ(status_of(answer), c.answer);
        std::string expected_tag = c.tag == answer_case::kept_for_repeats ? kept_tag(c.form)
                                   : c.tag == answer_case::kept  ? c.form.to_tag
                                                                 : "";
        EXPECT_EQ(text_of(last.to.tag()), expected_tag);
        if (!answer.empty()) {
            // Built from the request as the router left it.
            EXPECT_EQ(text_of(answer.to.tag()), expected_tag);
            EXPECT_EQ(text_of(answer.call_id), c.form.call_id);
            EXPECT_EQ(answer.vias, last.vias);
            EXPECT_EQ(answer.cseq_method, last.method);
        }
        EXPECT_EQ(used_call_legs(), 0);
        EXPECT_TRUE(registrar.requests.empty());
        EXPECT_TRUE(reg_ins.empty());
    }
    // A REGISTER whose only Contact is "*" ends the registrations of its
    // address of record: the router leaves it to the registrar to check.
    EXPECT_EQ(status_of(route(form_of("REGISTER", [](request_form& s) { s.contacts = {"*"}; }))), "none");
    ASSERT_EQ(registrar.requests.size(), 1u);
    EXPECT_EQ(registrar.requests[0].second, "challenged");
    // So does a REGISTER without Contact, which asks for the bindings.
    EXPECT_EQ(status_of(route(form_of("REGISTER", [](request_form& s) { s.contacts.clear(); }))), "none");
    ASSERT_EQ(registrar.requests.size(), 2u);
    EXPECT_EQ(registrar.requests[1].second, "challenged");

    // A request without Via leaves not even a log line.
    log.clear();
    route(form_of("INVITE", [](request_form& s) { s.via.clear(); }));
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(router_test, options_are_answered_for_known_sources_or_when_the_setting_asks)
{
    mutex_guard engine(srv_run_mutex);
    request_form options = with_method("OPTIONS");
    EXPECT_EQ(status_of(route(options)), "none");
    // Only the exact text switches the answer on.
    set_engine_setting(setting::out_of_dialog_options, "TRUE");
    EXPECT_EQ(status_of(route(options)), "none");
    set_engine_setting(setting::out_of_dialog_options, "true");
    sip_message answer = route(options);
    EXPECT_EQ(status_of(answer), "200 Ok");
    EXPECT_EQ(text_of(answer.get_header("Allow")), "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");
    EXPECT_EQ(text_of(answer.to.tag()), kept_tag(options));
    set_engine_setting(setting::out_of_dialog_options, "");

    // A trunk's source.
    facts.trunk_source = source;
    facts.trunk_of_source = "carrier";
    EXPECT_EQ(status_of(route(options)), "200 Ok");
    facts.trunk_of_source.clear();

    // A registered source, on the same transport, address and port only.
    request_form reg = with_method("REGISTER");
    reg.call_id = "reg-1";
    route(reg);
    EXPECT_EQ(status_of(route(options)), "200 Ok");
    EXPECT_EQ(status_of(route(options, transport_type::tcp, str("127.0.0.1:5062"))), "none");
    source.port = 5063;
    EXPECT_EQ(status_of(route(options)), "none");
}

// Phones reuse their REGISTER's Call-ID for MESSAGE, OPTIONS and NOTIFY:
// such a request is answered as it would be with a Call-ID of its own, and
// the registration stays as it was.
TEST_F(router_test, a_registration_call_id_reused_out_of_dialog_is_answered_as_any_other)
{
    mutex_guard engine(srv_run_mutex);
    request_form reg = with_method("REGISTER");
    reg.call_id = "shared";
    route(reg);
    ASSERT_EQ(reg_ins.count(str("shared")), 1u);
    const size_t registrar_before = registrar.requests.size();
    set_engine_setting(setting::out_of_dialog_options, "true");
    for (const char* method : {"BYE", "CANCEL", "NOTIFY", "MESSAGE", "OPTIONS", "INFO", "PUBLISH"}) {
        SCOPED_TRACE(method);
        request_form own = with_method(method);
        own.call_id = std::string("own-") + method;
        const std::string alone = status_of(route(own));
        EXPECT_NE(alone, "500 Not Implemented");
        request_form form = with_method(method);
        form.call_id = "shared";
        EXPECT_EQ(status_of(route(form)), alone);
    }
    EXPECT_EQ(reg_ins.count(str("shared")), 1u);
    EXPECT_EQ(registrar.requests.size(), registrar_before);
    request_form ack = with_method("ACK");
    ack.call_id = "shared";
    EXPECT_EQ(status_of(route(ack)), "none");
    // INVITE still makes a call; REGISTER and SUBSCRIBE still reach the registrar.
    request_form invite;
    invite.call_id = "shared";
    EXPECT_EQ(status_of(route(invite)), "none");
    EXPECT_EQ(used_call_legs(), 1);
    size_t before = registrar.requests.size();
    route(reg);
    EXPECT_EQ(registrar.requests.size(), before + 1);
}

// ---- INVITE: loops, repeats, admission, new call legs ---------------------

TEST_F(router_test, our_own_call_coming_back_is_a_loop)
{
    mutex_guard engine(srv_run_mutex);
    int ours = open_call_leg(str("looped"), str("our-tag"), str("far-tag"));
    request_form invite;
    invite.call_id = "looped";
    invite.from_tag = "our-tag";
    for (const char* setting : {"", "true", "False"}) {
        SCOPED_TRACE(setting);
        set_engine_setting(setting::loop_detection, setting);
        sip_message answer = route(invite);
        EXPECT_EQ(status_of(answer), "482 Loop Detected");
        EXPECT_EQ(text_of(answer.to.tag()), kept_tag(invite));
        EXPECT_EQ(answer.port_slot, ours);
        EXPECT_EQ(used_call_legs(), 1);
        EXPECT_TRUE(call_legs.slots[ours].handled.empty());
    }
    // Switched off, the loop becomes a call of its own on the trunk "lo".
    set_engine_setting(setting::loop_detection, "false");
    facts.trunk_source = source;
    facts.trunk_of_source = "carrier";
    EXPECT_EQ(status_of(route(invite)), "none");
    ASSERT_EQ(used_call_legs(), 2);
    ASSERT_NE(last.port_slot, ours);
    EXPECT_EQ(call_legs.slots[last.port_slot].trunk, "lo");
    EXPECT_EQ(call_legs.slots[last.port_slot].handled, std::vector<std::string>{"INVITE"});
}

TEST(returning_invite_test, only_a_loopback_leg_come_back_over_the_loopback_is_a_call_with_loop_detection_on)
{
    using verdict = returning_invite;
    struct decision_case {
        bool own_leg, leg_calls_loopback, from_loopback;
        const char* loop_detection;
        verdict expected;
    };
    const decision_case cases[] = {
        // Not our leg's identifiers: an ordinary new call, whatever else holds.
        {false, false, false, "", verdict::new_call},
        {false, false, true, "true", verdict::new_call},
        {false, true, true, "false", verdict::new_call},
        // The dial plan's loopback leg, delivered by the loopback address.
        {true, true, true, "", verdict::loopback_call},
        {true, true, true, "true", verdict::loopback_call},
        {true, true, true, "false", verdict::loopback_call},
        // The loopback leg's identifiers from anywhere else took another hop.
        {true, true, false, "", verdict::loop},
        {true, true, false, "true", verdict::loop},
        // Any other leg's INVITE came back through a peer that sent it to us,
        // also when that peer is on this host.
        {true, false, true, "", verdict::loop},
        {true, false, false, "true", verdict::loop},
        {true, false, true, "False", verdict::loop},
        // Loop detection switched off: every own INVITE becomes a call.
        {true, false, false, "false", verdict::loopback_call},
        {true, true, false, "false", verdict::loopback_call},
    };
    for (const decision_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "own " << c.own_leg << " loopback leg " << c.leg_calls_loopback
                                        << " from loopback " << c.from_loopback << " setting '"
                                        << c.loop_detection << "'");
        EXPECT_EQ(classify_returning_invite(c.own_leg, c.leg_calls_loopback, c.from_loopback, str(c.loop_detection)),
                  c.expected);
    }
}

TEST_F(router_test, the_loopback_legs_invite_becomes_a_loopback_call_while_loop_detection_is_on)
{
    mutex_guard engine(srv_run_mutex);
    const int ours = open_call_leg(str("through-lo"), str("lo-tag"), str());
    call_legs.slots[ours].outbound_proxy = loopback_proxy;
    request_form invite;
    invite.call_id = "through-lo";
    invite.from_tag = "lo-tag";
    const ip_port loopback_socket = source;

    // From anywhere but the loopback address it is a loop all the same.
    source = ip_port(parse_ip_address(str("192.0.2.7")), 5060);
    EXPECT_EQ(status_of(route(invite)), "482 Loop Detected");
    EXPECT_EQ(used_call_legs(), 1);

    // From the loopback socket it is a new call on the loopback trunk; the
    // second arrival is a repeat and goes to the call the first one made.
    source = loopback_socket;
    for (const char* setting : {"", "true"}) {
        SCOPED_TRACE(setting);
        set_engine_setting(setting::loop_detection, setting);
        EXPECT_EQ(status_of(route(invite)), "none");
        ASSERT_EQ(used_call_legs(), 2);
        ASSERT_NE(last.port_slot, ours);
        const int call = last.port_slot;
        EXPECT_EQ(call_legs.slots[call].trunk, "lo");
        EXPECT_TRUE(call_legs.slots[call].incoming);
        EXPECT_TRUE(call_legs.slots[ours].handled.empty());
    }
    EXPECT_EQ(call_legs.slots[last.port_slot].handled, (std::vector<std::string>{"INVITE", "INVITE"}));
}

TEST_F(router_test, a_repeated_initial_invite_goes_to_the_leg_it_made)
{
    mutex_guard engine(srv_run_mutex);
    int leg = open_call_leg(str("again"), str("local-7"), str("ft1"), 3);
    request_form invite;
    invite.call_id = "again";
    EXPECT_EQ(status_of(route(invite)), "none");
    EXPECT_EQ(used_call_legs(), 1);
    EXPECT_EQ(last.port_slot, leg);
    EXPECT_EQ(text_of(last.to.tag()), "local-7");
    EXPECT_EQ(last.domain_id, 3);
    EXPECT_EQ(call_legs.slots[leg].handled, std::vector<std::string>{"INVITE"});
    EXPECT_EQ(log.level_of("Tagging request with existing tag"), 8);
}

TEST_F(router_test, admission_limits_refuse_new_calls_with_503)
{
    mutex_guard engine(srv_run_mutex);
    const std::string refused = "503 Temporarily Unavailable";
    int counter = 0;
    auto next_invite = [&counter](const std::string& to_tag = "") {
        request_form invite;
        invite.call_id = "admit-" + std::to_string(++counter);
        invite.to_tag = to_tag;
        return invite;
    };

    // The rate: with a limit of 1, two calls pass within the second. An
    // INVITE for an unknown dialog counts against it too: it is refused with
    // 503, not 481, once the rate is used up.
    set_engine_setting(setting::max_udp_invite, "1");
    EXPECT_EQ(status_of(route(next_invite())), "none");
    EXPECT_EQ(status_of(route(next_invite("stale"))), "481 Call/Transaction Does Not Exist");
    EXPECT_EQ(status_of(route(next_invite())), refused);
    EXPECT_EQ(status_of(route(next_invite("stale"))), refused);
    EXPECT_EQ(log.level_of("DoS protection: Not accepting more calls"), 3);
    EXPECT_EQ(used_call_legs(), 1);
    // The rate is the source's own: another source still gets through.
    const ip_port flooding = source;
    source = ip_port(parse_ip_address(str("127.0.0.2")), 5062);
    EXPECT_EQ(status_of(route(next_invite())), "none");
    EXPECT_EQ(used_call_legs(), 2);
    source = flooding;
    EXPECT_EQ(status_of(route(next_invite())), refused);
    // A missing Contact is answered before any limit is asked.
    request_form no_contact = next_invite();
    no_contact.contacts.clear();
    EXPECT_EQ(status_of(route(no_contact)), "400 Bad Request");
    set_engine_setting(setting::max_udp_invite, "");

    // The CPU load.
    set_engine_setting(setting::performance_limit, "50");
    facts.media_load = 51;
    EXPECT_EQ(status_of(route(next_invite())), refused);
    EXPECT_EQ(log.level_of("CPU limit: Not accepting more calls"), 3);
    ASSERT_EQ(facts.emails().size(), 1u);
    EXPECT_EQ(facts.emails()[0].subject, "CPU Limit");
    facts.media_load = 50;
    EXPECT_EQ(status_of(route(next_invite())), "none");
    EXPECT_EQ(used_call_legs(), 3);

    // No free call leg.
    call_legs.full = true;
    EXPECT_EQ(status_of(route(next_invite())), refused);
    EXPECT_EQ(log.level_of("No call ports: Not accepting more calls"), 3);
    EXPECT_EQ(used_call_legs(), 3);
}

TEST_F(router_test, a_new_call_takes_a_leg_with_everything_it_starts_with)
{
    mutex_guard engine(srv_run_mutex);
    request_form invite;
    invite.call_id = "new-call";
    // The phone is behind a NAT: its Via names another address.
    invite.via = "SIP/2.0/UDP 192.168.1.20:5060;branch=z9hG4bK-nat;rport";
    invite.extra = "Local-Ice-Ufrag: ourufrag\r\nLocal-Ice-Pwd: ourpwd\r\n";
    invite.content_type = "application/sdp";
    invite.body =
        "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "a=ice-ufrag:sessionufrag\r\na=ice-pwd:sessionpwd\r\n"
        "m=audio 4000 RTP/AVP 0\r\na=ice-ufrag:audioufrag\r\na=ice-pwd:audiopwd\r\n"
        "m=video 4002 RTP/AVP 96\r\na=ice-ufrag:videoufrag\r\n";
    facts.trunk_source = source;
    facts.trunk_of_source = "carrier";
    EXPECT_EQ(status_of(route(invite)), "none");
    ASSERT_EQ(used_call_legs(), 1);
    const call_leg_stub& leg = call_legs.slots[last.port_slot];
    EXPECT_TRUE(leg.incoming);
    EXPECT_EQ(text_of(leg.call_id), "new-call");
    EXPECT_EQ(text_of(leg.local_tag), kept_tag(invite));
    EXPECT_EQ(text_of(leg.remote_tag), "ft1");
    EXPECT_EQ(text_of(leg.trunk), "carrier");
    EXPECT_EQ(text_of(leg.socket_name), "udp:1");
    EXPECT_FALSE(leg.browser_link);
    EXPECT_EQ(leg.handled, std::vector<std::string>{"INVITE"});
    // The later media description wins for what it names; the password
    // comes from the audio one.
    EXPECT_EQ(text_of(leg.ice.remote_ufrag), "videoufrag");
    EXPECT_EQ(text_of(leg.ice.remote_pwd), "audiopwd");
    EXPECT_EQ(text_of(leg.ice.local_ufrag), "ourufrag");
    EXPECT_EQ(text_of(leg.ice.local_pwd), "ourpwd");
    EXPECT_EQ(text_of(leg.outbound_proxy), "sip:127.0.0.1:5062;transport=udp");
    EXPECT_EQ(log.level_of("Using outbound proxy sip:127.0.0.1:5062;transport=udp because UDP packet source did not "
                           "match the via header"),
              8);

    // From the control half: a browser leg, and the request counts as
    // authenticated. A Via that names the source fixes no proxy.
    invite.call_id = "browser-call";
    invite.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-b;rport";
    invite.body = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                  "a=ice-ufrag:sessionufrag\r\na=ice-pwd:sessionpwd\r\nm=audio 4000 RTP/AVP 0\r\n";
    EXPECT_EQ(status_of(route(invite, transport_type::udp, str("udp:1"), true)), "none");
    const call_leg_stub& browser = call_legs.slots[last.port_slot];
    EXPECT_TRUE(browser.browser_link);
    EXPECT_TRUE(last.authenticated);
    EXPECT_EQ(text_of(browser.outbound_proxy), "");
    // No media-level credentials: the session level gives them.
    EXPECT_EQ(text_of(browser.ice.remote_ufrag), "sessionufrag");
    EXPECT_EQ(text_of(browser.ice.remote_pwd), "sessionpwd");
}

// A public call page's INVITE names its browser trunk by the line the
// control half checked before posting it: only from the control half, only
// a browser trunk, and not a disabled one. Anything else is left to the
// trunk search (which knows none of these sources here).
TEST_F(router_test, a_browser_trunks_line_names_the_trunk_of_a_call_from_the_control_half_only)
{
    mutex_guard engine(srv_run_mutex);
    const auto add_trunk = [](const char* name, const char* type, const char* line, bool disabled) {
        trunk& record = srvtrunks[str(name)];
        record.name = str(name);
        record.type = str(type);
        record.disabled = disabled;
        record.set_line_id(str(line));
    };
    add_trunk("Sales", "wrtc", "5a1e5a1e", false);
    add_trunk("Carrier", "", "ca771e70", false);
    add_trunk("Closed", "wrtc", "c105ed00", true);
    const struct {
        const char* line;
        bool control_half;
        const char* trunk;
    } cases[] = {
        {"5a1e5a1e", true, "Sales"},
        {"5a1e5a1e", false, ""},
        {"ca771e70", true, ""},
        {"c105ed00", true, ""},
        {"", true, ""},
        {"0badc0de", true, ""},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.control_half ? " from the control half" : " from a phone"));
        request_form invite;
        invite.uri = std::string("sip:41@pbx.example.org;line=") + c.line;
        invite.call_id = "page-call-" + std::to_string(++call);
        EXPECT_EQ(status_of(route(invite, transport_type::udp, str("udp:1"), c.control_half)), "none");
        EXPECT_EQ(text_of(call_legs.slots[last.port_slot].trunk), c.trunk);
    }
    for (const char* name : {"Sales", "Carrier", "Closed"}) {
        trunk_line_index.erase(srvtrunks[str(name)].line_id);
        srvtrunks.erase(str(name));
    }
}

// ---- in dialog ------------------------------------------------------------

TEST_F(router_test, a_required_option_no_call_supports_is_named_in_the_refusal)
{
    mutex_guard engine(srv_run_mutex);
    struct require_case {
        const char* require;
        const char* unsupported;  // empty: not refused for it
    };
    const require_case cases[] = {
        {"x-no-such-option", "x-no-such-option"},
        {"100rel, join", "join"},
        {"Replaces", ""},
        {"100rel,norefersub", ""},
    };
    for (const require_case& c : cases) {
        SCOPED_TRACE(c.require);
        request_form form = with_method("OPTIONS");
        form.extra = std::string("Require: ") + c.require + "\r\n";
        const sip_message answer = route(form);
        if (*c.unsupported == 0) {
            EXPECT_NE(status_of(answer), "420 Bad Extension");
            continue;
        }
        EXPECT_EQ(status_of(answer), "420 Bad Extension");
        EXPECT_EQ(text_of(answer.get_other_header(str_view("Unsupported"), str_view(""))), c.unsupported);
    }
    // ACK and CANCEL are never refused for what they require.
    for (const char* method : {"ACK", "CANCEL"}) {
        request_form form = with_method(method);
        form.extra = "Require: x-no-such-option\r\n";
        EXPECT_NE(status_of(route(form)), "420 Bad Extension") << method;
    }
}

TEST_F(router_test, in_dialog_requests_reach_their_leg_and_bye_ends_it)
{
    mutex_guard engine(srv_run_mutex);
    struct dialog_case {
        const char* method;
        int state_code;
        bool ends;
    };
    const dialog_case cases[] = {
        {"BYE", 200, true},      {"ACK", 486, true},     {"ACK", 300, true}, {"ACK", 200, false},
        {"INVITE", 200, false},  {"INFO", 200, false},   {"NOTIFY", 200, false},
        {"MESSAGE", 200, false}, {"OPTIONS", 200, false}, {"UPDATE", 180, false},
    };
    for (const dialog_case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " at " + std::to_string(c.state_code));
        clear_ctrl_queue();
        int leg = open_call_leg(str("dialog"), str("ours"), str("ft1"), 4);
        call_legs.slots[leg].state_code = c.state_code;
        call_legs.slots[leg].provisional_sent = true;
        request_form form = with_method(c.method);
        form.call_id = "dialog";
        form.to_tag = "ours";
        EXPECT_EQ(status_of(route(form)), "none");
        EXPECT_EQ(last.port_slot, leg);
        EXPECT_EQ(last.domain_id, 4);
        EXPECT_EQ(call_legs.slots[leg].handled, std::vector<std::string>{c.method});
        EXPECT_EQ(call_legs.slots[leg].used, !c.ends);
        if (c.ends) {
            EXPECT_EQ(call_legs.hangups(), (std::vector<std::pair<int, std::string>>{{leg, "reject"}}));
        } else {
            EXPECT_TRUE(call_legs.hangups().empty());
            call_legs.slots[leg].used = false;
        }
    }
}

TEST_F(router_test, a_request_the_leg_does_not_take_from_its_source_moves_nothing)
{
    mutex_guard engine(srv_run_mutex);
    for (const char* method : {"BYE", "INVITE", "UPDATE", "INFO", "REFER", "NOTIFY", "PRACK", "ACK"}) {
        SCOPED_TRACE(method);
        clear_ctrl_queue();
        int leg = open_call_leg(str("held"), str("ours"), str("ft1"), 4);
        call_legs.slots[leg].state_code = 486;
        call_legs.slots[leg].refuses = true;
        request_form form = with_method(method);
        form.call_id = "held";
        form.to_tag = "ours";
        EXPECT_EQ(status_of(route(form)), "none");
        EXPECT_EQ(call_legs.slots[leg].refused, std::vector<std::string>{method});
        // Not handed on, and neither a BYE nor the ACK of a failure ends it.
        EXPECT_TRUE(call_legs.slots[leg].handled.empty());
        EXPECT_TRUE(call_legs.slots[leg].used);
        EXPECT_TRUE(call_legs.hangups().empty());
        call_legs.slots[leg].used = false;
    }
}

TEST_F(router_test, a_request_names_its_dialog_only_by_the_call_id_and_both_tags)
{
    mutex_guard engine(srv_run_mutex);
    struct tags_case {
        const char* name;
        const char* to_tag;
        const char* from_tag;
    };
    // The leg's own tags are "ours" and "ft1"; every other pair names no
    // dialog here, whichever of the two is right.
    const tags_case cases[] = {
        {"our tag wrong", "not-ours", "ft1"},
        {"the peer's tag wrong", "ours", "someone-else"},
        {"the tags swapped", "ft1", "ours"},
    };
    for (const tags_case& c : cases) {
        for (const char* method : {"BYE", "INFO", "UPDATE", "PRACK", "REFER", "INVITE"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + method);
            clear_ctrl_queue();
            int leg = open_call_leg(str("talking"), str("ours"), str("ft1"), 4);
            request_form form = with_method(method);
            form.call_id = "talking";
            form.to_tag = c.to_tag;
            form.from_tag = c.from_tag;
            EXPECT_EQ(status_of(route(form)), "481 Call/Transaction Does Not Exist");
            EXPECT_TRUE(call_legs.slots[leg].handled.empty());
            EXPECT_TRUE(call_legs.slots[leg].used);
            EXPECT_TRUE(call_legs.hangups().empty());
            call_legs.slots[leg].used = false;
        }
    }
}

TEST_F(router_test, a_second_invite_of_a_live_call_id_from_another_party_is_a_new_dialog_with_its_own_tag)
{
    mutex_guard engine(srv_run_mutex);
    request_form first;
    first.call_id = "shared-id";
    first.from_tag = "caller-a";
    EXPECT_EQ(status_of(route(first)), "none");
    ASSERT_EQ(used_call_legs(), 1);
    const int first_leg = last.port_slot;
    const std::string first_tag = text_of(last.to.tag());

    // Same Call-ID and request URI, another From tag and transaction.
    request_form second = first;
    second.from_tag = "caller-b";
    second.via = "SIP/2.0/UDP 192.0.2.77:5060;branch=z9hG4bK-other";
    EXPECT_EQ(status_of(route(second)), "none");
    ASSERT_EQ(used_call_legs(), 2);
    EXPECT_NE(last.port_slot, first_leg);
    EXPECT_NE(text_of(last.to.tag()), first_tag);
    EXPECT_EQ(call_legs.slots[first_leg].handled, std::vector<std::string>{"INVITE"});
    EXPECT_EQ(text_of(call_legs.slots[last.port_slot].local_tag), text_of(last.to.tag()));

    // The first caller's BYE names the first dialog only.
    request_form bye = with_method("BYE");
    bye.call_id = "shared-id";
    bye.from_tag = "caller-a";
    bye.to_tag = first_tag;
    route(bye);
    EXPECT_EQ(last.port_slot, first_leg);
    EXPECT_FALSE(call_legs.slots[first_leg].used);
    EXPECT_EQ(used_call_legs(), 1);
}

TEST_F(router_test, a_cancel_without_to_tag_takes_the_tag_of_the_ringing_leg)
{
    mutex_guard engine(srv_run_mutex);
    int leg = open_call_leg(str("ringing"), str("local-9"), str("ft1"));
    request_form cancel = with_method("CANCEL");
    cancel.call_id = "ringing";
    EXPECT_EQ(status_of(route(cancel)), "none");
    EXPECT_EQ(last.port_slot, leg);
    EXPECT_EQ(text_of(last.to.tag()), "local-9");
    EXPECT_EQ(call_legs.slots[leg].handled, std::vector<std::string>{"CANCEL"});
    EXPECT_TRUE(call_legs.slots[leg].used);
}

// ---- REGISTER and SUBSCRIBE -----------------------------------------------

class registration_test : public router_test {
protected:
    request_form register_request(const std::string& call_id, bool authorized)
    {
        request_form reg = with_method("REGISTER");
        reg.uri = "sip:example.org";
        reg.call_id = call_id;
        reg.to = reg.from;
        reg.contacts = {"<sip:alice@192.0.2.10:5062>"};
        if (authorized) reg.extra = "Authorization: Digest username=\"alice\"\r\n";
        return reg;
    }
    std::vector<std::string> sources_of(const std::string& call_id)
    {
        std::vector<std::string> sources;
        for (const auto& [text, key] : ipadr2regs) {
            if (text_of(key) == call_id) sources.push_back(text_of(text));
        }
        return sources;
    }
};

TEST_F(registration_test, a_binding_is_made_for_the_source_and_handed_to_the_registrar)
{
    mutex_guard engine(srv_run_mutex);
    EXPECT_EQ(status_of(route(register_request("reg-a", false))), "none");
    ASSERT_EQ(reg_ins.count(str("reg-a")), 1u);
    const reg_in& binding = reg_ins[str("reg-a")];
    EXPECT_FALSE(binding.answered);
    EXPECT_EQ(text_of(binding.call_id), "reg-a");
    EXPECT_TRUE(binding.transport == transport_type::udp);
    EXPECT_TRUE(binding.source == source);
    EXPECT_EQ(sources_of("reg-a"), std::vector<std::string>{"udp:127.0.0.1:5062"});
    EXPECT_EQ(registrar.requests.back(), (std::pair<std::string, std::string>{"reg-a", "challenged"}));

    // A binding not yet accepted follows its next request at once.
    source.port = 5070;
    route(register_request("reg-a", true));
    EXPECT_TRUE(reg_ins[str("reg-a")].answered);
    EXPECT_EQ(sources_of("reg-a"), std::vector<std::string>{"udp:127.0.0.1:5070"});
    EXPECT_TRUE(facts.emails().empty());
    // A refresh from the same source keeps one entry.
    route(register_request("reg-a", true));
    EXPECT_EQ(sources_of("reg-a").size(), 1u);
}

// Two phones that chose the same Call-ID: the second, for another address
// of record from another port, gets a binding of its own and leaves the
// first where it was.
TEST_F(registration_test, another_address_of_record_under_a_call_id_taken_has_its_own_binding)
{
    mutex_guard engine(srv_run_mutex);
    route(register_request("twin", true));
    request_form second = register_request("twin", true);
    second.from = second.to = "<sip:bob@example.org>";
    source.port = 5070;
    route(second);
    ASSERT_EQ(reg_ins.size(), 2u);
    const reg_in& first = reg_ins[str("twin")];
    EXPECT_TRUE(first.source.port == 5062);
    EXPECT_EQ(text_of(first.aor), "sip:alice@example.org");
    const std::string other_key = "twin;sip:bob@example.org;udp:127.0.0.1:5070";
    ASSERT_EQ(reg_ins.count(str(other_key.c_str())), 1u);
    const reg_in& other = reg_ins[str(other_key.c_str())];
    EXPECT_EQ(text_of(other.call_id), "twin");
    EXPECT_TRUE(other.answered);
    EXPECT_EQ(sources_of("twin"), std::vector<std::string>{"udp:127.0.0.1:5062"});
    EXPECT_EQ(sources_of(other_key), std::vector<std::string>{"udp:127.0.0.1:5070"});
    // Each phone's refresh finds its own binding again.
    route(second);
    source.port = 5062;
    route(register_request("twin", true));
    EXPECT_EQ(reg_ins.size(), 2u);
}

TEST_F(registration_test, an_accepted_binding_moves_only_when_the_registrar_accepts_the_move)
{
    mutex_guard engine(srv_run_mutex);
    route(register_request("reg-b", true));
    ASSERT_TRUE(reg_ins[str("reg-b")].answered);
    reg_ins[str("reg-b")].domain = 7;

    // Anyone can send a REGISTER with a known Call-ID: unauthenticated, it
    // moves nothing and reports nothing.
    ip_port home = source;
    source = ip_port(loopback4(), 6000);
    route(register_request("reg-b", false));
    EXPECT_EQ(registrar.requests.back().second, "challenged");
    EXPECT_TRUE(reg_ins[str("reg-b")].source == home);
    EXPECT_EQ(sources_of("reg-b"), std::vector<std::string>{"udp:127.0.0.1:5062"});
    EXPECT_TRUE(facts.emails().empty());
    EXPECT_EQ(log.count_containing("has changed"), 0);

    // Accepted, it moves; the administrator hears of it.
    request_form moved = register_request("reg-b", true);
    route(moved, transport_type::tcp, str("127.0.0.1:6000"));
    EXPECT_TRUE(reg_ins[str("reg-b")].source == source);
    EXPECT_TRUE(reg_ins[str("reg-b")].transport == transport_type::tcp);
    EXPECT_EQ(sources_of("reg-b"), std::vector<std::string>{"tcp:127.0.0.1:6000"});
    const std::string line = "Source address for sip:alice@example.org has changed from udp:127.0.0.1:5062 to "
                             "tcp:127.0.0.1:6000";
    EXPECT_EQ(log.level_in(log_category::REGISTER, line), 3);
    ASSERT_EQ(facts.emails().size(), 1u);
    EXPECT_EQ(facts.emails()[0].domain, 7);
    EXPECT_EQ(facts.emails()[0].kind, "email_address_change");
    EXPECT_EQ(facts.emails()[0].subject, "Address change for sip:alice@example.org");
    EXPECT_EQ(facts.emails()[0].body, line);
    EXPECT_EQ(facts.emails()[0].attachment, moved.text());

    // A SUBSCRIBE binding that moves is only logged.
    request_form subscribe = register_request("sub-b", true);
    subscribe.method = "SUBSCRIBE";
    subscribe.extra += "Event: presence\r\n";
    route(subscribe, transport_type::tcp, str("127.0.0.1:6000"));
    source = ip_port(loopback4(), 6001);
    log.clear();
    route(subscribe, transport_type::tcp, str("127.0.0.1:6001"));
    EXPECT_EQ(sources_of("sub-b"), std::vector<std::string>{"tcp:127.0.0.1:6001"});
    EXPECT_EQ(log.count_containing("has changed from tcp:127.0.0.1:6000 to tcp:127.0.0.1:6001"), 1);
    EXPECT_EQ(facts.emails().size(), 1u);
}

TEST_F(registration_test, bindings_never_accepted_are_bounded)
{
    mutex_guard engine(srv_run_mutex);
    route(register_request("kept-accepted", true));
    for (int i = 0; i < max_pending_bindings + 10; i++) {
        source.port = 10000 + i % 50000;
        route(register_request("flood-" + std::to_string(i), false));
    }
    int inactive = 0;
    for (const auto& [call_id, binding] : reg_ins) inactive += binding.answered ? 0 : 1;
    EXPECT_EQ(inactive, max_pending_bindings);
    EXPECT_EQ(reg_ins.size(), size_t(max_pending_bindings) + 1);
    EXPECT_EQ(reg_ins.count(str("kept-accepted")), 1u);
    // Each of the oldest went once max_pending_bindings newer ones were
    // made, with its source entry.
    EXPECT_EQ(reg_ins.count(str("flood-0")), 0u);
    EXPECT_EQ(reg_ins.count(str("flood-9")), 0u);
    EXPECT_EQ(reg_ins.count(str("flood-10")), 1u);
    EXPECT_TRUE(sources_of("flood-0").empty());
    EXPECT_EQ(ipadr2regs.size(), size_t(max_pending_bindings) + 1);
    EXPECT_EQ(log.level_of("Unanswered registration flood-0 dropped"), 9);
    // The answer to a dropped binding's challenge makes it again.
    route(register_request("flood-0", true));
    EXPECT_TRUE(reg_ins[str("flood-0")].answered);
}

TEST_F(registration_test, a_binding_keeps_its_call_id_not_the_whole_packet)
{
    mutex_guard engine(srv_run_mutex);
    request_form reg = register_request("reg-own", false);
    reg.extra += "X-Padding: " + std::string(4000, 'x') + "\r\n";
    sip_message request = arrive(reg);
    const unsigned char* packet = request.raw.peek_bytes();
    const int length = request.raw.length();
    auto in_packet = [&](const str& value) {
        const unsigned char* bytes = value.peek_bytes();
        return bytes >= packet && bytes < packet + length;
    };
    // The parser hands out the Call-ID inside the packet's buffer.
    ASSERT_TRUE(in_packet(request.call_id));
    route_request(request, request.raw, false);
    auto found = reg_ins.find("reg-own");
    ASSERT_NE(found, reg_ins.end());
    EXPECT_FALSE(in_packet(found->first));
    EXPECT_FALSE(in_packet(found->second.call_id));
    EXPECT_EQ(text_of(found->second.call_id), "reg-own");
}

TEST_F(registration_test, plug_and_play_packages_fall_through_when_multicast_does_not_allow_them)
{
    mutex_guard engine(srv_run_mutex);
    struct package_case {
        const char* event;
        const char* multicast;
        const char* line;
    };
    const package_case cases[] = {
        {"ua-profile;profile-type=\"device\";vendor=\"acme\"", "", "Received SUBSCRIBE for plug and play. SIP "
                                                                   "multicast support is NOT set to handle plug and "
                                                                   "play."},
        {"UA-Profile", "false", "Received SUBSCRIBE for plug and play. SIP multicast support is NOT set to handle "
                                "plug and play."},
        {" x-kvir-discover ", "false", "Received SUBSCRIBE for discovery. SIP multicast support is NOT set to "
                                       "handle discovery."},
    };
    for (const package_case& c : cases) {
        SCOPED_TRACE(c.event);
        set_engine_setting(setting::multicast, c.multicast);
        separate_log(c.event);
        log.clear();
        request_form subscribe = with_method("SUBSCRIBE");
        subscribe.extra = std::string("Event: ") + c.event + "\r\n";
        subscribe.contacts.clear();
        // On to the Contact count like any SUBSCRIBE.
        EXPECT_EQ(status_of(route(subscribe)), "500 Expecting One Contact");
        EXPECT_EQ(log.level_of(c.line), 3);
    }
}

TEST_F(registration_test, without_a_registrar_a_binding_request_is_not_supported)
{
    mutex_guard engine(srv_run_mutex);
    request_router_hooks.handle_register_request = nullptr;
    EXPECT_EQ(status_of(route(register_request("no-registrar", true))), "501 Not Supported");
    EXPECT_TRUE(reg_ins.empty());
    EXPECT_TRUE(ipadr2regs.empty());
}

// ---- trust by TLS connection ----------------------------------------------

TEST_F(registration_test, tls_requests_of_a_registered_phone_are_trusted_only_on_its_connection)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair first;
    ASSERT_TRUE(first.open());
    str key = ip_port_to_text(source);
    auto open_tls = [&](stream_pair& pair) REQUIRES(srv_run_mutex) {
        sip_connection connection(pair.server_end);
        connection.key = key;
        connection.tls_flag = true;
        sip_connections.erase(key);
        return insert_sip_connection(connection) != nullptr;
    };
    ASSERT_TRUE(open_tls(first));
    route(register_request("tls-reg", true), transport_type::tls, key);
    ASSERT_TRUE(reg_ins[str("tls-reg")].answered);
    ASSERT_EQ(reg_ins[str("tls-reg")].auth_countdown, 1);

    struct trust_case {
        const char* name;
        std::string from;
        std::string preferred;
        transport_type over;
        bool trusted;
    };
    const trust_case cases[] = {
        {"From is the address of record", "<sip:alice@example.org>", "", transport_type::tls, true},
        {"another user", "<sip:bob@example.org>", "", transport_type::tls, false},
        {"P-Preferred-Identity names the record", "<sip:bob@example.org>", "<sip:alice@example.org>",
         transport_type::tls, true},
        {"P-Preferred-Identity names another", "<sip:alice@example.org>", "<sip:bob@example.org>",
         transport_type::tls, false},
        {"over TCP", "<sip:alice@example.org>", "", transport_type::tcp, false},
    };
    for (const trust_case& c : cases) {
        SCOPED_TRACE(c.name);
        separate_log(c.name);
        log.clear();
        request_form info = with_method("INFO");
        info.from = c.from;
        if (!c.preferred.empty()) info.extra = "P-Preferred-Identity: " + c.preferred + "\r\n";
        route(info, c.over, key);
        EXPECT_EQ(last.authenticated, c.trusted);
        EXPECT_EQ(log.level_of("Packet authenticated by transport layer"), c.trusted ? 8 : -1);
    }

    // Without a trusted refresh there is no trust.
    reg_ins[str("tls-reg")].auth_countdown = 0;
    route(with_method("INFO"), transport_type::tls, key);
    EXPECT_FALSE(last.authenticated);
    reg_ins[str("tls-reg")].auth_countdown = 1;

    // The phone's connection closed; a new one from the same address and
    // port carries no trust until the phone registers on it.
    stream_pair second;
    ASSERT_TRUE(second.open());
    ASSERT_TRUE(open_tls(second));
    route(with_method("INFO"), transport_type::tls, key);
    EXPECT_FALSE(last.authenticated);
    route(register_request("tls-reg", true), transport_type::tls, key);
    route(with_method("INFO"), transport_type::tls, key);
    EXPECT_TRUE(last.authenticated);
}

TEST_F(registration_test, a_new_call_over_a_registered_flow_keeps_that_flow_as_its_proxy)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    str key = ip_port_to_text(source);
    sip_connection connection(pair.server_end);
    connection.key = key;
    ASSERT_NE(insert_sip_connection(connection), nullptr);
    route(register_request("flow-reg", true), transport_type::tcp, key);
    ASSERT_EQ(find_sip_connection(key)->registrations.count(str("flow-reg")), 1u);

    request_form invite;
    invite.call_id = "flow-call";
    invite.via = "SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK-f";
    EXPECT_EQ(status_of(route(invite, transport_type::tcp, key)), "none");
    const std::string proxy = "sip:127.0.0.1:5062;transport=tcp";
    EXPECT_EQ(text_of(call_legs.slots[last.port_slot].outbound_proxy), proxy);
    EXPECT_EQ(log.level_of("Using outbound proxy " + proxy + " because of flow-label"), 9);
}

// ---- MESSAGE --------------------------------------------------------------

TEST_F(registration_test, configuration_messages_need_an_authenticated_sender)
{
    mutex_guard engine(srv_run_mutex);
    struct type_case {
        const char* content_type;
        bool configuration;
    };
    const type_case types[] = {
        {"x-pbx-config", true},         {"X-PBX-Config", true},          {"x-pbx-config;charset=utf-8", true},
        {"x-pbx-config ; a=b", true},   {"x-pbx-config extra", true},    {"text/plain", false},
        {"application/x-pbx-config", false},
    };
    for (const type_case& t : types) {
        SCOPED_TRACE(t.content_type);
        request_form message = with_method("MESSAGE");
        message.call_id = std::string("config-") + t.content_type;
        message.content_type = t.content_type;
        message.body = "<config/>";
        clear_ctrl_queue();
        // A sender with no registration proves nobody: refused at once,
        // holding nothing.
        EXPECT_EQ(status_of(route(message)), t.configuration ? "403 Authentication Required" : "403 Forbidden");
        EXPECT_EQ(facts.messages().size(), 0u);
        // From the control half the sender is trusted, and the message
        // waits for the control half's word.
        message.call_id += "-trusted";
        EXPECT_EQ(status_of(route(message, transport_type::udp, str("udp:1"), true)), "none");
        EXPECT_EQ(facts.messages().size(), 1u);
    }

    // A trunk's digest check that lets the request pass does not make it
    // trusted for configuration.
    facts.trunk_source = source;
    facts.trunk_of_source = "carrier";
    facts.trunk_marks_authenticated = true;
    request_form config = with_method("MESSAGE");
    config.content_type = "x-pbx-config";
    EXPECT_EQ(status_of(route(config)), "403 Authentication Required");
    EXPECT_EQ(facts.trunk_checks, std::vector<std::string>{"carrier"});
    // A trunk that answered (challenge or refusal) leaves nothing to say.
    facts.trunk_answers = true;
    EXPECT_EQ(status_of(route(config)), "none");
}

TEST_F(registration_test, a_message_is_delivered_to_the_control_half_and_answered)
{
    mutex_guard engine(srv_run_mutex);
    route(register_request("msg-reg", true));
    request_form message = with_method("MESSAGE");
    message.from = "\"Alice\" <sip:alice@example.org>";
    message.content_type = "text/plain";
    message.body = "hello there";
    message.extra = "s: greeting\r\n";
    // The answer waits for the control half, which alone knows the number
    // and its registrations; a repeat meanwhile is not posted again.
    const int waiting = held_message_count();
    EXPECT_EQ(status_of(route(message)), "none");
    EXPECT_EQ(status_of(route(message)), "none");
    ASSERT_EQ(facts.messages().size(), 1u);
    EXPECT_EQ(held_message_count(), waiting + 1);
    ASSERT_FALSE(facts.transactions().back().empty());
    answer_held_message(uint32_t(std::stoul(facts.transactions().back())), 404, str("Not Found"));
    EXPECT_EQ(held_message_count(), waiting);
    // Button presses are taken at once.
    request_form buttons = message;
    buttons.call_id = "buttons-1";
    buttons.content_type = "application/x-buttons";
    EXPECT_EQ(status_of(route(buttons)), "200 Ok");
    EXPECT_EQ(facts.transactions().back(), "");
    const posted_message posted = facts.messages()[0];
    EXPECT_EQ(posted.from, "\"Alice\" <sip:alice@example.org>;tag=ft1");
    EXPECT_EQ(posted.to, "<sip:100@pbx.example.org>");
    EXPECT_EQ(posted.type, "text/plain");
    EXPECT_EQ(posted.body, "hello there");
    EXPECT_EQ(posted.subject, "greeting");
    EXPECT_EQ(posted.id, "msg-reg");
    // From elsewhere: no registration proves the sender, which is refused
    // at once and holds nothing.
    source.port = 7000;
    message.call_id = "msg-elsewhere";
    const size_t posted_before = facts.messages().size();
    EXPECT_EQ(status_of(route(message)), "403 Forbidden");
    EXPECT_EQ(facts.messages().size(), posted_before);
    EXPECT_EQ(held_message_count(), waiting);
}

// ---- RFC 4475 torture messages through the intake and the router ----------

// What became of one message in process: the router's own answer, a hand
// over ("new call", "registrar", "message", "response router") or "dropped".
struct torture_outcome {
    std::string what;
};
torture_outcome* torture_result = nullptr;

void torture_forward(sip_message& request, const str& packet, bool control_half) REQUIRES(srv_run_mutex)
{
    int legs = used_call_legs();
    size_t registrations = registrar.requests.size();
    size_t messages = world->messages().size();
    sip_message answer = route_request(request, packet, control_half);
    if (!answer.empty()) torture_result->what = status_of(answer);
    else if (used_call_legs() > legs) torture_result->what = "new call";
    else if (registrar.requests.size() > registrations) torture_result->what = "registrar";
    else if (world->messages().size() > messages) torture_result->what = "message";
}

void torture_backward(sip_message&, bool)
{
    torture_result->what = "response router";
}

// The transport the top Via names, as the word the intake takes.
std::string via_transport(const std::string& text)
{
    sip_message message(value_of(text));
    if (message.vias.empty()) return "udp";
    std::string via = text_of(message.vias[0]);
    for (const char* name : {"TCP", "TLS"}) {
        if (via.find(std::string("/") + name) != std::string::npos ||
            via.find(std::string("/ ") + name) != std::string::npos) {
            return name == std::string("TCP") ? "tcp" : "tls";
        }
    }
    return "udp";
}

struct torture_case {
    const char* file;
    const char* transport;  // what the top Via names
    const char* outcome;
};

// Each message of RFC 4475 as the system handles it, with OPTIONS answered
// for everyone (setting out_of_dialog_options "true"), no trunks, a registrar that challenges
// and free call legs. A datagram is framed as the SIP thread frames it: one
// whose Content-Length does not fit (clerr) or does not read (ncl) holds no
// message and is dropped there. The router checks neither the SIP version,
// nor Require, nor Max-Forwards, nor the CSeq method, nor missing header
// fields: what it does not take apart it passes on or answers by method.
const torture_case torture_cases[] = {
    {"badaspec", "udp", "200 Ok"},                 // OPTIONS
    {"badbranch", "udp", "200 Ok"},                // OPTIONS
    {"baddate", "udp", "new call"},                // INVITE with Contact
    {"baddn", "udp", "200 Ok"},                    // OPTIONS
    {"badinv01", "udp", "new call"},               // INVITE, its Via list still has entries
    {"badvers", "udp", "200 Ok"},                  // OPTIONS of SIP/7.0; its Via is SIP/7.0/UDP
    {"bcast", "udp", "response router"},           // 200 response
    {"bext01", "tls", "420 Bad Extension"},        // OPTIONS with Require
    {"bigcode", "udp", "response router"},         // response
    {"clerr", "udp", "dropped"},                   // Content-Length beyond the datagram
    {"cparam01", "udp", "registrar"},              // one Contact
    {"cparam02", "udp", "registrar"},              // one Contact
    {"dblreq", "udp", "registrar"},                // the first REGISTER of the datagram
    {"esc01", "udp", "new call"},                  // INVITE
    {"esc02", "tcp", "501 Not Supported"},         // RE%47IST%45R is not REGISTER
    {"escnull", "udp", "500 Expecting One Contact"},  // two Contacts
    {"escruri", "udp", "new call"},                // INVITE
    {"insuf", "udp", "400 Bad Request"},           // INVITE without Contact
    {"intmeth", "tcp", "501 Not Supported"},       // unknown method
    {"inv2543", "udp", "400 Bad Request"},         // INVITE without Contact
    {"invut", "udp", "new call"},                  // INVITE
    {"longreq", "tcp", "new call"},                // INVITE
    {"ltgtruri", "udp", "new call"},               // INVITE
    {"lwsdisp", "udp", "200 Ok"},                  // OPTIONS
    {"lwsruri", "udp", "481 Call/Transaction Does Not Exist"},  // INVITE with a To tag, no dialog
    {"lwsstart", "udp", "new call"},               // INVITE
    {"mcl01", "udp", "200 Ok"},                    // OPTIONS
    {"mismatch01", "udp", "200 Ok"},               // OPTIONS with CSeq method INVITE
    {"mismatch02", "udp", "501 Not Supported"},    // NEWMETHOD
    {"mpart01", "udp", "403 Forbidden"},           // MESSAGE from a sender without registration
    {"multi01", "udp", "new call"},                // INVITE
    {"ncl", "udp", "dropped"},                     // Content-Length -999
    {"noreason", "udp", "response router"},        // 100 response
    {"novelsc", "tcp", "200 Ok"},                  // OPTIONS
    {"quotbal", "udp", "400 Bad Request"},         // unterminated quote in To (RFC 4475 3.1.2.16)
    {"regaut01", "tcp", "registrar"},  // REGISTER without Contact: a query, checked like any other
    {"regbadct", "udp", "registrar"},              // one Contact
    {"regescrt", "udp", "registrar"},              // one Contact
    {"scalar02", "tcp", "registrar"},              // one Contact
    {"scalarlg", "tcp", "response router"},        // 503 response
    {"sdp01", "udp", "new call"},                  // INVITE
    {"semiuri", "udp", "200 Ok"},                  // OPTIONS
    {"test", "udp", "dropped"},                    // no Via
    {"transports", "udp", "200 Ok"},               // OPTIONS
    {"trws", "tcp", "200 Ok"},                     // OPTIONS
    {"unkscm", "tcp", "200 Ok"},                   // OPTIONS
    {"unksm2", "udp", "500 Expecting One Contact"},  // the one Contact is no SIP URI
    {"unreason", "udp", "response router"},        // response
    // INVITE with a To tag and no dialog; its Via protocol has blanks inside,
    // and the answer still finds the transport in the third field.
    {"wsinv", "udp", "481 Call/Transaction Does Not Exist"},
    {"zeromf", "udp", "200 Ok"},                   // OPTIONS
};

TEST_F(router_test, every_rfc4475_message_gets_the_answer_of_the_parts)
{
    mutex_guard engine(srv_run_mutex);
    sip_intake.travel_forward = torture_forward;
    sip_intake.travel_backward = torture_backward;
    set_engine_setting(setting::out_of_dialog_options, "true");
    EXPECT_EQ(std::size(torture_cases), 50u);
    for (const torture_case& c : torture_cases) {
        SCOPED_TRACE(c.file);
        std::string text = torture_message(c.file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(via_transport(text), c.transport);
        torture_outcome outcome{"dropped"};
        torture_result = &outcome;
        bw_clear_all();
        bool datagram = std::string(c.transport) == "udp";
        str packet = datagram ? cut_message(value_of(text)) : value_of(text);
        str socket = datagram ? str("udp:1") : ip_port_to_text(source);
        if (!packet.empty()) handle_sip_packet(socket, packet, source, str(c.transport), false);
        EXPECT_EQ(outcome.what, c.outcome);
        torture_result = nullptr;
    }
}

// ---- over the wire ----------------------------------------------------------

// The real SIP loop on a thread of its own with the intake, the router and
// the transaction layer, inside a namespace of the test's own with only
// loopback. The SIP ports are 5080 (UDP, TCP) and 5081 (TLS), so that the
// torture messages' Vias, most of which name no port, send their answers to
// 5060, where the test listens. The call-leg stand-in answers a new INVITE
// with 100 "Trying", the registrar stand-in a REGISTER with 401.
constexpr int wire_port = 5080;
constexpr int wire_tls_port = 5081;

class router_wire_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("router"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        ENTER_TEST_NAMESPACE(ns, inside);
        was_single_threaded = single_threaded;
        single_threaded = false;
        saved_receiver = sip_packet_receiver;
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv4_enabled = true;
        ipv6_enabled = false;
        srv_run_mutex.lock();
        sip_packet_receiver = handle_sip_packet;
        join_sip_layers();
        install_call_legs_stub();
        install_registrar_stub();
        call_legs.answer_invites = true;
        registrar.send_answers = true;
        reg_ins.clear();
        ipadr2regs.clear();
        clear_invite_rate_window();
        srv_run_mutex.unlock();
        bw_clear_all();
        for (setting which : {setting::max_udp_invite, setting::performance_limit, setting::multicast,
                              setting::loop_detection, setting::out_of_dialog_options})
            set_engine_setting(which, "");
        set_engine_setting(setting::ip_sip_udp_port, str(wire_port, 0));
        set_engine_setting(setting::ip_sip_tcp_port, str(wire_port, 0));
        set_engine_setting(setting::ip_sip_tls_port, "");
        sip_loop.start();
        srv_run_mutex.lock();
        sip_set_port();
        opened = sip_sockets.size() == 1 && sip_listeners.size() == 1;
        srv_run_mutex.unlock();
        ASSERT_TRUE(opened);
    }
    void TearDown() override
    {
        sip_loop.stop();
        if (!inside) return;
        srv_run_mutex.lock();
        clear_sip_tables();
        reg_ins.clear();
        ipadr2regs.clear();
        request_router_hooks = request_router_functions();
        response_router_hooks = response_router_functions();
        sip_intake = sip_intake_functions();
        srv_run_mutex.unlock();
        for (setting which :
             {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port, setting::max_udp_invite,
              setting::performance_limit, setting::multicast, setting::loop_detection, setting::out_of_dialog_options})
            set_engine_setting(which, "");
        bw_clear_all();
        sip_packet_receiver = saved_receiver;
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
        single_threaded = was_single_threaded;
        inside.reset();
    }
    // Runs with srv_run_mutex held, as the SIP thread's work does.
    template <class action>
    void locked(action&& act)
    {
        srv_run_mutex.lock();
        act();
        srv_run_mutex.unlock();
    }

    // The log lines since the last call, for a failure's message.
    std::string recent_log()
    {
        std::string lines;
        for (const auto& entry : log.entries()) lines += text_of(entry.text) + "\n";
        log.clear();
        return lines;
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    log_capture log;
    sip_loop_thread sip_loop;
    sip_packet_function saved_receiver = nullptr;
    bool saved_ipv4 = true, saved_ipv6 = true, was_single_threaded = true, opened = false;
};

test_namespace* router_wire_test::ns = nullptr;

// The status line of the first answer that reaches a UDP socket bound to
// 127.0.0.1:port after the text went out from it; empty when none came.
std::string udp_exchange(const std::string& text, int port, int wait_ms = 2000)
{
    udp phone;
    if (!phone.bind(port, loopback4(), false)) return "cannot bind " + std::to_string(port);
    phone.set(ip_port(loopback4(), wire_port));
    phone.send(value_of(text));
    const std::string answer = receive_datagram(phone, wait_ms);
    return answer.substr(0, answer.find("\r\n"));
}

// The same over a fresh TCP connection.
std::string tcp_exchange(const std::string& text, int wait_ms = 2000)
{
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), wire_port), where);
    if (connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        close(client);
        return "cannot connect";
    }
    ::send(client, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    auto deadline = steady_clock::now() + milliseconds(wait_ms);
    while (answer.find("\r\n") == std::string::npos && steady_clock::now() < deadline) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    close(client);
    return answer.substr(0, answer.find("\r\n"));
}

// The port the top Via names (5060 when it names none), where a UDP answer
// goes.
int via_port(const std::string& text)
{
    sip_message message(value_of(text));
    if (message.vias.empty()) return 5060;
    str sent_by = message.vias[0].words_from(1, str(" \t")).field(0, ';');
    str port = get_port_part(sent_by);
    return port.empty() ? 5060 : port.to_int();
}

TEST_F(router_wire_test, the_routers_own_answers_reach_a_raw_client_over_udp_and_tcp)
{
    int loop_leg = -1;
    locked([&] { loop_leg = open_call_leg(str("wire-loop"), str("our-tag"), str("far-tag")); });
    ASSERT_GE(loop_leg, 0);
    struct wire_case {
        const char* name;
        request_form form;
        std::string answer;
        std::function<void()> before = nullptr;
    };
    int counter = 0;
    auto form_of = [&counter](const std::string& method, std::function<void(request_form&)> change = nullptr) {
        request_form form = with_method(method);
        form.call_id = "wire-" + std::to_string(++counter);
        if (change) change(form);
        return form;
    };
    auto engine_setting = [](setting which, const char* value) { return [=] { set_engine_setting(which, value); }; };
    const std::string refused = "SIP/2.0 503 Temporarily Unavailable";
    std::vector<wire_case> cases = {
        // Before the REGISTER below: its binding makes the source a known one.
        {"OPTIONS, setting off", form_of("OPTIONS"), ""},
        {"OPTIONS, setting on", form_of("OPTIONS"), "SIP/2.0 200 Ok",
         engine_setting(setting::out_of_dialog_options, "true")},
        {"BYE", form_of("BYE", [](request_form& s) { s.to_tag = "x"; }), "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"CANCEL", form_of("CANCEL"), "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"NOTIFY", form_of("NOTIFY"), "SIP/2.0 404 Not Available"},
        {"INFO", form_of("INFO"), "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"REFER", form_of("REFER"), "SIP/2.0 501 Not Supported"},
        {"PRACK", form_of("PRACK"), "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"UPDATE", form_of("UPDATE"), "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"PUBLISH", form_of("PUBLISH"), "SIP/2.0 501 Not Supported"},
        {"REGISTER with two Contacts",
         form_of("REGISTER",
                 [](request_form& s) {
                     s.contacts = {"<sip:a@192.0.2.1>", "<sip:b@192.0.2.2>"};
                 }),
         "SIP/2.0 500 Expecting One Contact"},
        {"REGISTER with one Contact", form_of("REGISTER"), "SIP/2.0 401 Unauthorized"},
        {"INVITE without Contact", form_of("INVITE", [](request_form& s) { s.contacts.clear(); }),
         "SIP/2.0 400 Bad Request"},
        {"INVITE of our own call",
         form_of("INVITE",
                 [](request_form& s) {
                     s.call_id = "wire-loop";
                     s.from_tag = "our-tag";
                 }),
         "SIP/2.0 482 Loop Detected"},
        {"new INVITE", form_of("INVITE"), "SIP/2.0 100 Trying"},
        {"INVITE within the rate", form_of("INVITE"), "SIP/2.0 100 Trying",
         engine_setting(setting::max_udp_invite, "1")},
        {"INVITE at the rate", form_of("INVITE"), "SIP/2.0 100 Trying"},
        {"INVITE over the rate", form_of("INVITE"), refused},
        {"INVITE with all legs busy", form_of("INVITE"), refused,
         [&] {
             set_engine_setting(setting::max_udp_invite, "");
             locked([] { call_legs.full = true; });
         }},
    };
    for (const char* transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        set_engine_setting(setting::max_udp_invite, "");
        set_engine_setting(setting::out_of_dialog_options, "");
        locked([]() REQUIRES(srv_run_mutex) {
            call_legs.full = false;
            clear_invite_rate_window();
        });
        bool udp = std::string(transport) == "udp";
        for (wire_case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.before) c.before();
            request_form form = c.form;
            form.call_id += std::string("-") + transport;
            if (form.call_id.rfind("wire-loop", 0) == 0) form.call_id = "wire-loop";
            form.via = udp ? "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-" + form.call_id + ";rport"
                           : "SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK-" + form.call_id;
            std::string answer = udp ? udp_exchange(form.text(), 5062, c.answer.empty() ? 500 : 2000)
                                     : tcp_exchange(form.text(), c.answer.empty() ? 500 : 2000);
            EXPECT_EQ(answer, c.answer);
        }
    }
}

// What the router answers itself is sent and forgotten (RFC 3261 8.2.7): a
// repeated request gets the same answer again, built anew, and no record is
// kept for it, however many requests come.
TEST_F(router_wire_test, the_routers_own_answers_are_stateless)
{
    set_engine_setting(setting::out_of_dialog_options, "true");
    auto records = [&] {
        size_t n = 0;
        locked([&] { n = pending_packets.size(); });
        return n;
    };
    const size_t before = records();
    udp phone;
    ASSERT_TRUE(phone.bind(5062, loopback4(), false));
    phone.set(ip_port(loopback4(), wire_port));
    const struct {
        const char* method;
        const char* to_tag;
        const char* status;
    } cases[] = {
        {"OPTIONS", "", "SIP/2.0 200 Ok"},
        {"BYE", "x", "SIP/2.0 481 Call/Transaction Does Not Exist"},
        {"NOTIFY", "", "SIP/2.0 404 Not Available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        request_form form = with_method(c.method);
        form.call_id = std::string("stateless-") + c.method;
        form.to_tag = c.to_tag;
        const std::string text = form.text();
        std::string answers[2];
        for (std::string& answer : answers) {
            phone.send(value_of(text));
            answer = receive_datagram(phone, 2000);
            EXPECT_EQ(records(), before);
        }
        EXPECT_EQ(answers[0].substr(0, answers[0].find("\r\n")), c.status);
        EXPECT_EQ(answers[0], answers[1]) << "a repeat gets the same answer";
    }
    // Over TCP the answer goes back on the connection, again without a record.
    request_form form = with_method("OPTIONS");
    form.call_id = "stateless-tcp";
    form.via = "SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK-stateless-tcp";
    EXPECT_EQ(tcp_exchange(form.text()), "SIP/2.0 200 Ok");
    EXPECT_EQ(records(), before);
    // Many requests: each answered, none remembered.
    int answered = 0;
    for (int i = 0; i < 300; i++) {
        request_form many = with_method("OPTIONS");
        many.call_id = "stateless-many-" + std::to_string(i);
        many.via = "SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-many-" + std::to_string(i) + ";rport";
        phone.send(value_of(many.text()));
        if (!receive_datagram(phone, 2000).empty()) answered++;
    }
    EXPECT_EQ(answered, 300);
    EXPECT_EQ(records(), before);
}

// How each outcome of the in-process table shows on the wire: the call-leg
// stand-in's 100, the registrar stand-in's 401, nothing for what the
// response router takes (no request of ours matches) or what is dropped.
std::string wire_answer(const std::string& outcome)
{
    if (outcome == "new call") return "SIP/2.0 100 Trying";
    if (outcome == "registrar") return "SIP/2.0 401 Unauthorized";
    if (outcome == "response router" || outcome == "dropped") return "";
    // No control half here to wait for: the router takes the message at once.
    if (outcome == "message") return "SIP/2.0 200 Ok";
    return "SIP/2.0 " + outcome;
}

TEST_F(router_wire_test, every_rfc4475_message_sent_over_its_via_transport_gets_its_answer)
{
    set_engine_setting(setting::out_of_dialog_options, "true");
    for (const torture_case& c : torture_cases) {
        if (std::string(c.transport) == "tls") continue;  // the TLS test below
        SCOPED_TRACE(c.file);
        bw_clear_all();
        std::string text = torture_message(c.file);
        std::string expected = wire_answer(c.outcome);
        int wait = expected.empty() ? 500 : 3000;
        log.clear();
        std::string answer = std::string(c.transport) == "udp" ? udp_exchange(text, via_port(text), wait)
                                                              : tcp_exchange(text, wait);
        EXPECT_EQ(answer, expected) << recent_log();
    }
}

// openssl s_client as the phone on the TLS port: the texts go in one after
// the other on one connection once the handshake is through; everything the
// engine answered comes back decrypted.
std::string tls_session(test_namespace& ns, const std::vector<std::string>& files)
{
    std::string feed = "sleep 1";
    for (const std::string& file : files) feed += "; cat " + file + "; sleep 1";
    // -nocommands: a line that starts with R (REGISTER) is no renegotiation.
    return command_output(ns.exec("sh -c \"(" + feed + "; sleep 1) | timeout 15 openssl s_client -quiet -no_ign_eof "
                                  "-nocommands -connect 127.0.0.1:" + std::to_string(wire_tls_port) +
                                  " -servername pbx.example.com 2>/dev/null\""));
}

TEST_F(router_wire_test, over_tls_the_torture_options_is_answered_and_a_registered_phone_is_trusted)
{
    REQUIRE_PEER("openssl");
    sip_tls_functions saved_tls;
    locked([&] {
        saved_tls = sip_tls;
        sip_tls = sip_tls_engine_functions;
    });
    fill_test_store();
    set_engine_setting(setting::ip_sip_tls_port, str(wire_tls_port, 0));
    bool listening = false;
    locked([&]() REQUIRES(srv_run_mutex) {
        sip_set_port();
        listening = sip_listeners.size() == 2;
    });
    ASSERT_TRUE(listening);
    set_engine_setting(setting::out_of_dialog_options, "true");

    char folder_pattern[] = "/tmp/vantrel-router-XXXXXX";
    ASSERT_NE(mkdtemp(folder_pattern), nullptr);
    const std::string folder = folder_pattern;
    auto write = [&](const std::string& name, const std::string& text) {
        write_file(folder + "/" + name, value_of(text));
        return folder + "/" + name;
    };

    // RFC 4475 3.3.5: OPTIONS with Require over TLS, as its Via names.
    std::string answer = tls_session(*ns, {write("bext01", torture_message("bext01"))});
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "SIP/2.0 420 Bad Extension") << answer;
    EXPECT_NE(answer.find("\r\nUnsupported: nothingSupportsThis, nothingSupportsThisEither"), std::string::npos) << answer;

    // A configuration MESSAGE is trusted on the connection the phone
    // registered on, and refused on any other.
    request_form reg = with_method("REGISTER");
    reg.call_id = "tls-reg";
    reg.to = reg.from;
    reg.via = "SIP/2.0/TLS 127.0.0.1:5062;branch=z9hG4bK-tls-reg";
    reg.extra = "Authorization: Digest username=\"alice\"\r\n";
    request_form config = with_method("MESSAGE");
    config.call_id = "tls-config";
    config.via = "SIP/2.0/TLS 127.0.0.1:5062;branch=z9hG4bK-tls-config";
    config.content_type = "x-pbx-config; charset=utf-8";
    config.body = "<config/>";
    const std::string reg_file = write("register", reg.text());
    const std::string config_file = write("config", config.text());
    log.clear();
    clear_ctrl_queue();
    answer = tls_session(*ns, {reg_file, config_file});
    EXPECT_NE(answer.find("SIP/2.0 200 OK\r\n"), std::string::npos) << answer;
    // Trusted: handed to the control half, whose answer it waits for,
    // instead of refused.
    EXPECT_EQ(answer.find("SIP/2.0 403"), std::string::npos) << answer;
    const std::vector<instant_message_message> handed = take_posted_messages<instant_message_message>();
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(text_of(handed[0].body), "<config/>");
    ASSERT_FALSE(handed[0].transaction.empty());
    locked([&]() REQUIRES(srv_run_mutex) {
        answer_held_message(handed[0].transaction.to_unsigned(), 200, str("Ok"));
        EXPECT_EQ(held_message_count(), 0);
    });
    // A new transaction: the same one again would be absorbed as a repetition.
    config.call_id = "tls-config-2";
    config.via = "SIP/2.0/TLS 127.0.0.1:5062;branch=z9hG4bK-tls-config-2";
    log.clear();
    answer = tls_session(*ns, {write("config-2", config.text())});
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), "SIP/2.0 403 Authentication Required") << recent_log();

    std::filesystem::remove_all(folder);
    set_engine_setting(setting::ip_sip_tls_port, "");
    locked([&]() REQUIRES(srv_run_mutex) {
        sip_connections.clear();
        sip_set_port();
        sip_tls = saved_tls;
    });
    certificate_store::reset();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
