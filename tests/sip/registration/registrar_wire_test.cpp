// The registrar on the wire: sipp registers with Digest through the real SIP
// thread, request router and registrar, with a stand-in for the control
// half's account decisions; a refresh is answered in the engine; a wrong
// password is refused and counts towards the source's black-listing; "*"
// ends the registration; a dialog subscription with event lists gets its
// Require and an active NOTIFY; a subscription that sipp repeats while the
// control half is still deciding gets its 200, not a refusal.
#include "sip/registration/register_handling.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "sip/registration/reg_in.h"
#include "sip/routing/request_router.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/control_registrar_stub.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/settings_util.h"
#include "tests/support/sipp_scenario.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// The repetition check the SIP layers were joined with, wrapped to count the
// arrivals of one request: the REGISTER or SUBSCRIBE of CSeq 2.
bool (*joined_repetition_check)(const sip_message&, const str&) = nullptr;
std::atomic<int> counted_arrivals{0};

bool counting_repetition_check(const sip_message& message, const str& transport)
{
    if (message.is_request && message.cseq == 2 && (message.method == "SUBSCRIBE" || message.method == "REGISTER"))
        counted_arrivals++;
    return joined_repetition_check(message, transport);
}

// The REGISTER sipp sends: the first without credentials, every later one
// answering the challenge it got.
std::string register_message(int cseq, const std::string& contact, const std::string& expires, bool credentials)
{
    return R"(
  <send retrans="500">
    <![CDATA[
REGISTER sip:pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:40@pbx.example.test>
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) + R"( REGISTER
Contact: )" + contact + R"(
)" + (credentials ? "[authentication]\n" : "") + "Expires: " + expires + R"(
Max-Forwards: 70
User-Agent: sipp
Content-Length: 0

    ]]>
  </send>
)";
}

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"registrar\">" + steps +
           "</scenario>\n";
}

const std::string own_contact = "<sip:40@[local_ip]:[local_port];transport=[transport]>";

// A SUBSCRIBE of the dialog event for 41 from 40 that supports event
// lists; the authorised one (CSeq 2) answers the challenge sipp got. sipp
// repeats either after 500 ms without an answer.
std::string dialog_subscribe(bool authorised)
{
    return std::string(R"(
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:41@pbx.example.test SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:40@pbx.example.test>;tag=[pid]SIPpTag00[call_number]
To: <sip:41@pbx.example.test>
Call-ID: [call_id]
CSeq: )") + (authorised ? "2" : "1") + R"( SUBSCRIBE
Contact: <sip:40@[local_ip]:[local_port]>
)" + (authorised ? "[authentication]\n" : "") + R"(Event: dialog
Supported: eventlist
Accept: application/dialog-info+xml
Expires: 600
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)";
}

class registrar_wire_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("reg"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        ENTER_TEST_NAMESPACE(ns, inside);
        saved = saved_transport_globals();
        ipv4_enabled = true;
        ipv6_enabled = false;
        {
            mutex_guard engine(srv_run_mutex);
            sip_packet_receiver = handle_sip_packet;
            join_sip_layers();
            clear_bindings();
            srv_domain_aliases[str("pbx.example.test")] = 1;
            install_control_registrar_stub();
        }
        control_registrar.accounts["40"].password = "secret40";
        control_registrar.accounts["41"].password = "secret41";
        bw_clear_all();
        for (setting which : {setting::max_udp_invite, setting::allow_empty_passwords, setting::nat_udp,
                              setting::nat_tcp2, setting::multicast, setting::loop_detection,
                              setting::register_via_count, setting::performance_limit, setting::out_of_dialog_options})
            set_engine_setting(which, "");
        for (setting which : {setting::blacklist_attempts, setting::blacklist_period}) set_registry_value(which, str());
        set_engine_setting(setting::ip_sip_udp_port, str(5060, 0));
        set_engine_setting(setting::ip_sip_tcp_port, str(5060, 0));
        set_engine_setting(setting::ip_sip_tls_port, "");
        threads.start();
        start_control_registrar_thread();
        mutex_guard engine(srv_run_mutex);
        sip_set_port();
        opened = sip_sockets.size() == 1 && sip_listeners.size() == 1;
        ASSERT_TRUE(opened);
    }
    void TearDown() override
    {
        stop_control_registrar_thread();
        threads.stop();
        uninstall_control_registrar_stub();
        if (!inside) return;
        {
            mutex_guard engine(srv_run_mutex);
            clear_bindings();
            clear_sip_tables();
            srv_domain_aliases.clear();
            request_router_hooks = request_router_functions();
            sip_intake = sip_intake_functions();
        }
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port})
            set_engine_setting(which, "");
        for (setting which : {setting::blacklist_attempts, setting::blacklist_period}) set_registry_value(which, str());
        bw_clear_all();
        saved.restore();
        inside.reset();
    }

    // sipp answers challenges with the uri "sip:" and auth_uri, which must
    // name the Request-URI of the requests it answers for.
    sipp_outcome sipp(const std::string& steps, const std::string& user, const std::string& password,
                      const std::string& auth_uri = "pbx.example.test", const std::string& transport = "u1")
    {
        return run_sipp_once(ns->name, scenario(steps), transport,
                             {"-au", user, "-ap", password, "-auth_uri", auth_uri}, 20);
    }
    size_t bindings()
    {
        mutex_guard engine(srv_run_mutex);
        return reg_ins.size();
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    engine_sip_threads threads;
    saved_transport_globals saved;
    bool opened = false;
};

test_namespace* registrar_wire_test::ns = nullptr;

// Challenge, registration with the granted expiry in the Contact (the
// control half held the 7200 asked for at 3600), a refresh answered by the
// engine itself (RRU, no second RegisterRequest), then "*" ends it.
TEST_F(registrar_wire_test, register_refresh_and_unregister_with_digest)
{
    const std::string granted = R"x(
  <recv response="200">
    <action>
      <ereg regexp="expires=(359[89]|360[012])" search_in="hdr" header="Contact:" check_it="true" assign_to="e"/>
    </action>
  </recv>
)x";
    const std::string steps = register_message(1, own_contact, "7200", false) +
                              "  <recv response=\"401\" auth=\"true\"/>\n" +
                              register_message(2, own_contact, "7200", true) + granted +
                              register_message(3, own_contact, "7200", true) + granted +
                              register_message(4, "*", "0", true) + "  <recv response=\"200\"/>\n";
    const sipp_outcome run = sipp(steps, "40", "secret40");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(control_messages_named("GetRegisterPolicy"), 1);
    // The first registration and the "*" are reported; the refresh is not.
    EXPECT_EQ(control_messages_named("RegisterRequest"), 2);
    EXPECT_EQ(control_messages_named("RRU"), 1);
    EXPECT_EQ(control_messages_named("RegisterExpires"), 1);
    EXPECT_EQ(bindings(), 0u);
}

// A wrong password: 403, and with blacklist_attempts at 3 the second run's
// failure black-lists the source.
TEST_F(registrar_wire_test, a_wrong_password_is_refused_and_counted)
{
    // The black-list reads the control half's settings. Every REGISTER
    // counts a quarter attempt until one succeeds, a failed password a
    // whole one: the second run's failure reaches three.
    set_registry_value(setting::blacklist_attempts, str("3"));
    set_registry_value(setting::blacklist_period, str("60000"));
    const std::string steps = register_message(1, own_contact, "3600", false) +
                              "  <recv response=\"401\" auth=\"true\"/>\n" +
                              register_message(2, own_contact, "3600", true) + "  <recv response=\"403\"/>\n";
    const sipp_outcome first = sipp(steps, "40", "wrong");
    ASSERT_TRUE(first.started);
    EXPECT_EQ(first.exit_code, 0) << first.output;
    EXPECT_TRUE(bw_valid_source(ip_port(str(127, 0, 0, 1), 5061), bw_transport::sip_udp));
    const sipp_outcome second = sipp(steps, "40", "wrong");
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_FALSE(bw_valid_source(ip_port(str(127, 0, 0, 1), 5061), bw_transport::sip_udp));
    EXPECT_EQ(control_messages_named("RegisterRequest"), 0);
}

// An account the control half does not know is challenged and then gets the
// same 403 as a wrong password.
TEST_F(registrar_wire_test, an_unknown_account_is_challenged_then_forbidden)
{
    const std::string steps = register_message(1, own_contact, "3600", false) +
                              "  <recv response=\"401\" auth=\"true\"/>\n" +
                              register_message(2, own_contact, "3600", true) + "  <recv response=\"403\"/>\n";
    std::string unknown = steps;
    for (size_t at = unknown.find("sip:40@"); at != std::string::npos; at = unknown.find("sip:40@", at))
        unknown.replace(at, 7, "sip:49@");
    const sipp_outcome run = sipp(unknown, "49", "x");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(control_messages_named("RegisterRequest"), 0);
}

// A dialog subscription that supports event lists: its 200 requires them,
// and the control half's NOTIFY carries the subscription's time left.
TEST_F(registrar_wire_test, a_dialog_subscription_with_event_lists)
{
    {
        // The engine's timer reads it holding the engine mutex.
        mutex_guard engine(srv_run_mutex);
        control_registrar.dialog_notify_body = "<dialog-info/>";
    }
    const std::string steps = dialog_subscribe(false) + "  <recv response=\"401\" auth=\"true\"/>\n" +
                              dialog_subscribe(true) + R"(
  <recv response="200">
    <action>
      <ereg regexp="eventlist" search_in="hdr" header="Require:" check_it="true" assign_to="r"/>
    </action>
  </recv>
  <recv request="NOTIFY">
    <action>
      <ereg regexp="active;expires=[0-9]+" search_in="hdr" header="Subscription-State:" check_it="true" assign_to="s"/>
    </action>
  </recv>
  <Reference variables="r,s"/>
)" + sipp_answer_last();
    const sipp_outcome run = sipp(steps, "40", "secret40", "41@pbx.example.test");
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(control_messages_named("RegisterRequest"), 1);
}

// sipp repeats its authorised request over UDP (same branch, same nonce
// count) while the control half holds its decision, which is let go only
// once the repeat has arrived. The repeat is part of the waiting
// transaction: sipp's only answer is the 200 (for the subscription followed
// by its NOTIFY), and no failed password is counted.
TEST_F(registrar_wire_test, a_request_repeated_before_its_answer_gets_its_200)
{
    struct repeat_case {
        const char* name;
        std::string steps;
        std::string auth_uri;
    };
    const repeat_case cases[] = {
        {"REGISTER",
         register_message(1, own_contact, "3600", false) + "  <recv response=\"401\" auth=\"true\"/>\n" +
             register_message(2, own_contact, "3600", true) + "  <recv response=\"200\"/>\n",
         "pbx.example.test"},
        {"SUBSCRIBE",
         dialog_subscribe(false) + "  <recv response=\"401\" auth=\"true\"/>\n" + dialog_subscribe(true) +
             "  <recv response=\"200\"/>\n  <recv request=\"NOTIFY\"/>\n" + sipp_answer_last(),
         "41@pbx.example.test"},
    };
    {
        mutex_guard engine(srv_run_mutex);
        control_registrar.dialog_notify_body = "<dialog-info/>";
        joined_repetition_check = sip_intake.message_repetition;
        sip_intake.message_repetition = counting_repetition_check;
    }
    for (const repeat_case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            mutex_guard engine(srv_run_mutex);
            control_registrar.hold_register_answers = true;
        }
        counted_arrivals = 0;
        const int reports_before = control_messages_named("RegisterRequest");
        bool released = false;
        const sipp_outcome run = run_sipp_once(
            ns->name, scenario(c.steps), "u1", {"-au", "40", "-ap", "secret40", "-auth_uri", c.auth_uri}, 20, [&] {
                if (!released && counted_arrivals >= 2) {
                    mutex_guard engine(srv_run_mutex);
                    release_register_answers();
                    released = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            });
        ASSERT_TRUE(run.started);
        EXPECT_TRUE(released) << "sipp never repeated its request";
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(control_messages_named("RegisterRequest"), reports_before + 1);
        EXPECT_EQ(authentication_failures_size(), 0);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
