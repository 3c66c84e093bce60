// The CSTA services over rows of the test's own: application sessions and
// who they reach, monitors and their listing, the feature requests, the
// device list in segments, and the event documents. Answers are read from
// the handler's framed text; the connection is a real one so that the
// held answer of a refused login can be seen.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "core/xml/xml_tree.h"
#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "tests/support/account_rows.h"
#include "tests/support/settings_util.h"
#include "tests/web/server/api_test_connection.h"
#include "web/server/connection.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_call_events.h"
#include "web/soap/csta/csta_device_events.h"
#include "web/soap/csta/csta_device_queries.h"
#include "web/soap/csta/csta_dispatch.h"
#include "web/soap/csta/csta_features.h"
#include "web/soap/csta/csta_monitors.h"
#include "web/server/csta_names.h"
#include "web/soap/csta/csta_person_state.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// The XML of a framed answer, and the value of one element in it.
std::string xml_of(const str& framed)
{
    const std::string text = text_of(framed);
    return text.size() < 8 ? std::string() : text.substr(8);
}

std::string element(const std::string& xml, const std::string& name)
{
    const size_t open = xml.find("<" + name + ">");
    if (open == std::string::npos) return std::string();
    const size_t start = open + name.size() + 2;
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}

class csta_services : public accounts_fixture {
protected:
    void SetUp() override
    {
        accounts_fixture::SetUp();
        declare_csta_monitors();  // declared by the CSTA interface at start
        csta_monitors.clear();
        bw_clear_all();
        domain = make_domain("pbx.example.test");
        other_domain = make_domain("other.example.test");
        anna = make_extension(domain, {"40"});
        carl = make_extension(domain, {"41"});
        foreign = make_extension(other_domain, {"40"});
        put_web_pass(anna, "web40-pw");
        put_web_pass(carl, "web41-pw");
        // Only 42 may watch 41's dialogs.
        users.set(carl, users_col::dialog_subscribe, str("42"), false);
        set_registry_value(setting::web_timeout, str("120"));
    }
    void TearDown() override
    {
        csta_monitors.clear();
        http_sessions.clear();
        bw_clear_all();
        accounts_fixture::TearDown();
    }

    void put_web_pass(int account, const char* password)
    {
        extensions.set(users.get(account, users_col::id).to_int(), extensions_col::web_pass, str(password), false);
    }

    // Runs one handler on the connection with a head of invoke id "0042".
    std::string run(void (*handler)(csta_request&), const std::string& body) REQUIRES(ctrl_run_mutex)
    {
        csta_request request{connection.request, str("\0\0\0\0", 4) + str("0042"), value_of(body), str(), str()};
        handler(request);
        last_cross_ref = request.cross_ref_id;
        return xml_of(request.answer);
    }

    std::string start(const std::string& user, const std::string& password, const std::string& domain_name,
                      const std::string& duration = "") REQUIRES(ctrl_run_mutex)
    {
        return run(csta_start_application_session,
                   "<applicationInfo><applicationID>app</applicationID><applicationSpecificInfo><sessionLoginInfo>"
                   "<userName>" + user + "</userName><password>" + password + "</password><domain>" + domain_name +
                       "</domain></sessionLoginInfo></applicationSpecificInfo></applicationInfo>" +
                       (duration.empty() ? ""
                                         : "<requestedSessionDuration>" + duration + "</requestedSessionDuration>"));
    }

    // A session of the account bound to the connection.
    void log_in_as(int account) REQUIRES(ctrl_run_mutex)
    {
        connection.request.session_id = str();
        csta_open_trusted_session(account_name(account), domain_name(account_domain(account)), connection.request);
        ASSERT_TRUE(session_exists(connection.request.session_id));
    }

    std::string monitor(const std::string& device) REQUIRES(ctrl_run_mutex)
    {
        return run(csta_monitor_start, "<monitorObject><deviceObject>" + device + "</deviceObject></monitorObject>");
    }

    api_test::test_connection connection;
    int domain = 0;
    int other_domain = 0;
    int anna = 0;
    int carl = 0;
    int foreign = 0;
    str last_cross_ref;
};

TEST(csta_requests, the_table_holds_the_31_names_once_each_in_lower_case)
{
    ASSERT_EQ(csta_request_name_count(), 31);
    std::set<std::string> names;
    for (int i = 0; i < csta_request_name_count(); i++) {
        const std::string name = csta_request_name(i);
        EXPECT_EQ(text_of(str(name.c_str()).to_lower()), name);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 31u);
}

TEST_F(csta_services, the_web_password_opens_a_session_of_the_account_and_anything_else_is_refused_after_a_hold)
{
    const struct {
        const char* user;
        const char* password;
        const char* domain;
        bool opens;
    } cases[] = {
        {"40", "web40-pw", "pbx.example.test", true},
        // Names in any case; an unknown domain falls back to "localhost"'s,
        // which no domain carries here.
        {"40", "web40-pw", "PBX.Example.Test", true},
        {"40", "Web40-pw", "pbx.example.test", false},
        {"40", "", "pbx.example.test", false},
        {"40", "web40-pw", "nowhere.test", false},
        {"49", "web40-pw", "pbx.example.test", false},
        // An account without web password admits nobody, not even an empty
        // password.
        {"40", "", "other.example.test", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.password + "@" + c.domain);
        connection.request.session_id = str();
        connection.request.is_suspended = false;
        const std::string answer = start(c.user, c.password, c.domain);
        if (c.opens) {
            const std::string id = element(answer, "sessionID");
            ASSERT_EQ(id.size(), 20u) << answer;
            EXPECT_EQ(text_of(connection.request.session_id), id);
            const session& opened = http_sessions.at(value_of(id));
            EXPECT_EQ(opened.type, session::user);
            EXPECT_EQ(opened.variable("user"), str(anna, 1));
            EXPECT_EQ(opened.variable("login_name"), str("40@pbx.example.test"));
            EXPECT_EQ(opened.variable("appid"), str("app"));
            EXPECT_EQ(element(answer, "actualSessionDuration"), "120");
            EXPECT_EQ(element(answer, "actualProtocolVersion"), csta::ns_ed4);
            EXPECT_FALSE(connection.request.is_suspended);
        } else {
            EXPECT_EQ(element(answer, "operation"), "serverResourcesBusy");
            EXPECT_TRUE(connection.request.session_id.empty());
            // The refusal waits behind the output hold.
            EXPECT_TRUE(connection.request.is_suspended);
        }
    }
}

TEST_F(csta_services, a_requested_duration_is_read_as_a_number_and_never_above_the_maximum)
{
    const struct {
        const char* requested;
        int granted;
    } cases[] = {
        // No duration, or none left, gets the longest rather than a session
        // that ends at once.
        {"", 120},    {"30", 30}, {" \t45s", 45}, {"+20", 20},        {"-5", 120},
        {"abc", 120}, {"0", 120}, {"121", 120},   {"99999999999999999999", 120},
    };
    for (const auto& c : cases) EXPECT_EQ(csta_session_seconds(str(c.requested)), c.granted) << c.requested;
    set_registry_value(setting::web_timeout, str("0"));
    EXPECT_EQ(csta_session_seconds(str("")), 60);
}

TEST_F(csta_services, ending_a_session_removes_all_its_monitors_and_never_a_web_session)
{
    log_in_as(anna);
    const str own = connection.request.session_id;
    users.set(carl, users_col::dialog_subscribe, str("40"), false);
    ASSERT_EQ(element(monitor("40@pbx.example.test"), "monitorCrossRefID"), "1");
    ASSERT_EQ(element(monitor("41@pbx.example.test"), "monitorCrossRefID"), "2");
    http_sessions[str("webwebwebwebwebwebwe")].type = session::user;
    const int stranger = csta_monitors.add(false);
    csta_monitors.set(stranger, csta_monitors_col::i, str("another"), false);

    csta_remove_session(own);
    EXPECT_FALSE(session_exists(own));
    EXPECT_EQ(csta_monitors.select(csta_monitors_col::i, own).size(), 0u);
    EXPECT_TRUE(csta_monitors.exists(stranger));
    csta_remove_session(str("webwebwebwebwebwebwe"));
    EXPECT_TRUE(session_exists(str("webwebwebwebwebwebwe")));
}

TEST_F(csta_services, reset_and_stop_act_only_on_the_connection_s_own_session)
{
    log_in_as(carl);
    const str others = connection.request.session_id;
    log_in_as(anna);
    const str own = connection.request.session_id;

    const std::string body = "<sessionID>" + text_of(others) + "</sessionID>";
    EXPECT_EQ(element(run(csta_reset_application_session_timer, body), "operation"), "invalidSessionID");
    EXPECT_EQ(element(run(csta_stop_application_session, body), "operation"), "invalidSessionID");
    EXPECT_TRUE(session_exists(others));

    const std::string reset = run(csta_reset_application_session_timer,
                                  "<sessionID>" + text_of(own) + "</sessionID><requestedSessionDuration>30"
                                                                 "</requestedSessionDuration>");
    EXPECT_EQ(element(reset, "actualSessionDuration"), "30");
    EXPECT_NE(run(csta_stop_application_session, "<sessionID>" + text_of(own) + "</sessionID>")
                  .find("<StopApplicationSessionPosResponse "),
              std::string::npos);
    EXPECT_FALSE(session_exists(own));
    // An id nobody holds gets the same refusal as another client's live one,
    // so the answer tells a guesser nothing.
    EXPECT_EQ(element(run(csta_stop_application_session, "<sessionID>nosuchsession</sessionID>"), "operation"),
              "invalidSessionID");
}

TEST_F(csta_services, monitors_name_the_canonical_device_and_stay_within_what_the_watcher_may_see)
{
    user_alias.set(user_alias.add(false), user_alias_col::name, str("anna"), false);
    const int alias = user_alias.last();
    user_alias.set(alias, user_alias_col::user, str(anna, 1), false);
    user_alias.set(alias, user_alias_col::domain, str(domain, 1), false);
    log_in_as(anna);

    // Through an alias, in other letter case: stored under the primary name.
    EXPECT_EQ(element(monitor("ANNA@PBX.example.test"), "monitorCrossRefID"), "1");
    EXPECT_EQ(csta_monitors.get(1, csta_monitors_col::d), str("40@pbx.example.test"));
    // Again for the same device: one row, a higher id.
    EXPECT_EQ(element(monitor("40@pbx.example.test"), "monitorCrossRefID"), "2");
    EXPECT_EQ(csta_monitors.size(), 1);

    const struct {
        const char* device;
        const char* error;
    } refused[] = {
        {"", "invalidMonitorObject"},
        {"49@pbx.example.test", "invalidMonitorObject"},
        // 41 lets only 42 watch it.
        {"41@pbx.example.test", "privilegeViolation"},
        // Another tenant's device, whatever its own permissions.
        {"40@other.example.test", "privilegeViolation"},
    };
    for (const auto& c : refused) EXPECT_EQ(element(monitor(c.device), "operation"), c.error) << c.device;
    EXPECT_EQ(csta_monitors.size(), 1);

    // Another session's monitor is not this one's to stop.
    const str anna_session = connection.request.session_id;
    log_in_as(carl);
    EXPECT_EQ(element(run(csta_monitor_stop, "<monitorCrossRefID>2</monitorCrossRefID>"), "operation"),
              "invalidMonitorCrossRefID");
    connection.request.session_id = anna_session;
    EXPECT_NE(run(csta_monitor_stop, "<monitorCrossRefID>2</monitorCrossRefID>").find("<MonitorStopResponse "),
              std::string::npos);
    EXPECT_EQ(element(run(csta_monitor_stop, "<monitorCrossRefID>2</monitorCrossRefID>"), "operation"),
              "invalidMonitorCrossRefID");
}

TEST_F(csta_services, the_monitor_list_escapes_what_it_shows)
{
    const domain_reader everyone(writer_role::super_admin);
    EXPECT_EQ(csta_monitors_html(everyone), str());
    const int row = csta_monitors.add(false);
    csta_monitors.set(row, csta_monitors_col::i, str("s<1>"), false);
    csta_monitors.set(row, csta_monitors_col::d, str("a&b@pbx.example.test"), false);
    const str shown = str::sprintf("<td>%d</td><td>s&lt;1&gt;</td><td>a&amp;b@pbx.example.test</td>", str::make_arg(row));
    EXPECT_EQ(csta_monitors_html(everyone), shown);
    // The monitor of an account of a domain the super administrator hid is
    // listed for him alone.
    const int watched = csta_monitors.add(false);
    csta_monitors.set(watched, csta_monitors_col::i, str("s2"), false);
    csta_monitors.set(watched, csta_monitors_col::d, account_address(anna), false);
    domains.set(domain, domains_col::visible, str("false"), false);
    EXPECT_EQ(csta_monitors_html(domain_reader(writer_role::system_admin)), shown);
    EXPECT_NE(csta_monitors_html(everyone).find(account_address(anna)), -1);
    domains.set(domain, domains_col::visible, str(), false);
    csta_monitors.remove(watched);
    ASSERT_EQ(csta_monitor_list().size(), 1u);
    EXPECT_EQ(csta_monitor_list()[0].session_id, str("s<1>"));
}

TEST_F(csta_services, forwarding_and_do_not_disturb_read_and_change_only_what_the_session_may)
{
    log_in_as(anna);
    const std::string device = "<device>40@pbx.example.test</device>";
    EXPECT_NE(run(csta_get_forwarding, device)
                  .find("<forwardingList><forwardListItem><forwardStatus>false</forwardStatus></forwardListItem>"
                        "</forwardingList>"),
              std::string::npos);

    run(csta_set_forwarding, device + "<forwardingType>forwardBusy</forwardingType><activateForward>true"
                                      "</activateForward><forwardDN>50&amp;1</forwardDN>");
    run(csta_set_forwarding, device + "<forwardingType>forwardNoAns</forwardingType><activateForward>true"
                                      "</activateForward><forwardDN>51</forwardDN><ringCount>3</ringCount>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfb), str("50&1"));
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfn_timeout), str("18"));
    const std::string list = run(csta_get_forwarding, device);
    EXPECT_NE(list.find("<forwardDN>50&amp;1</forwardDN>"), std::string::npos) << list;
    EXPECT_NE(list.find("<forwardDN>51</forwardDN><ringCount>4</ringCount>"), std::string::npos) << list;

    // A type in other case is unknown; nothing changes.
    EXPECT_EQ(element(run(csta_set_forwarding, device + "<forwardingType>ForwardBusy</forwardingType>"), "operation"),
              "invalidForwardingType");
    EXPECT_EQ(get_extension_value(anna, extensions_col::cfb), str("50&1"));

    // A ring count too large for the column's seconds is kept within them.
    run(csta_set_forwarding, device + "<forwardingType>forwardNoAns</forwardingType><activateForward>true"
                                      "</activateForward><forwardDN>51</forwardDN><ringCount>999999999999</ringCount>");
    EXPECT_GT(get_extension_value(anna, extensions_col::cfn_timeout).to_int(), 0);

    run(csta_set_dnd, device + "<doNotDisturbOn>TRUE</doNotDisturbOn>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::dnd), str("TRUE"));
    EXPECT_EQ(element(run(csta_get_dnd, device), "doNotDisturbOn"), "false");

    // 41 is readable in the own domain but not to be changed; another
    // tenant's 40 is not even there.
    EXPECT_EQ(element(run(csta_get_dnd, "<device>41@pbx.example.test</device>"), "doNotDisturbOn"), "false");
    const struct {
        const char* device;
        const char* error;
    } refused[] = {{"41@pbx.example.test", "invalidDeviceID"}, {"40@other.example.test", "invalidDeviceID"},
                   {"40", "invalidDeviceID"}};
    for (const auto& c : refused) {
        const std::string other = std::string("<device>") + c.device + "</device>";
        EXPECT_EQ(element(run(csta_set_dnd, other + "<doNotDisturbOn>true</doNotDisturbOn>"), "operation"), c.error);
        EXPECT_EQ(element(run(csta_set_forwarding, other + "<forwardingType>forwardImmediate</forwardingType>"
                                                           "<activateForward>true</activateForward><forwardDN>9"
                                                           "</forwardDN>"),
                          "operation"),
                  c.error);
    }
    EXPECT_EQ(get_extension_value(carl, extensions_col::dnd), str());
    EXPECT_EQ(get_extension_value(foreign, extensions_col::cfa), str());
    EXPECT_EQ(element(run(csta_get_forwarding, "<device>40@other.example.test</device>"), "operation"),
              "invalidDeviceID");
}

TEST_F(csta_services, ring_counts_and_message_waiting_read_their_numbers)
{
    const struct {
        const char* seconds;
        int rings;
    } counts[] = {{"", 1}, {"5", 1}, {"6", 2}, {"10", 2}, {"20", 4}, {"x", 1}};
    for (const auto& c : counts) EXPECT_EQ(csta_ring_count(str(c.seconds)), c.rings) << c.seconds;
    EXPECT_EQ(csta_ring_seconds(str("3")), 18);
    EXPECT_EQ(csta_ring_seconds(str("")), 0);
    EXPECT_EQ(csta_ring_seconds(str("-4")), 0);

    log_in_as(anna);
    const struct {
        const char* indicator;
        const char* waiting;
    } lamps[] = {{"0/3 (0/0)", "false"}, {"2/0 (0/0)", "true"}, {"", "false"}};
    for (const auto& c : lamps) {
        put_extension_value(anna, str("vm_indicator"), str(c.indicator));
        EXPECT_EQ(element(run(csta_get_mwi, "<device>40@pbx.example.test</device>"), "messageWaitingOn"), c.waiting)
            << c.indicator;
    }
}

TEST_F(csta_services, the_device_list_is_the_session_s_domain_in_byte_order_and_segments_when_long)
{
    make_extension(domain, {"101"});
    make_extension(domain, {"20"});
    make_extension(domain, {"3"});
    make_account(domain, {"77"}, "hunts");
    log_in_as(anna);
    run(csta_get_switching_function_devices, "");
    EXPECT_EQ(last_cross_ref.length(), 20);
    const std::vector<str> list =
        csta_device_list_segments(last_cross_ref, csta_device_names(domain), str("pbx.example.test"));
    ASSERT_EQ(list.size(), 1u);
    const std::string xml = text_of(list[0]);
    EXPECT_NE(xml.find("<deviceList><device><deviceID>101@pbx.example.test</deviceID></device><device><deviceID>"
                       "20@pbx.example.test</deviceID></device><device><deviceID>3@pbx.example.test</deviceID>"
                       "</device><device><deviceID>40@pbx.example.test</deviceID></device><device><deviceID>"
                       "41@pbx.example.test</deviceID></device></deviceList>"),
              std::string::npos)
        << xml;
    // The other tenant's 40 is not listed to this session.
    EXPECT_EQ(text_of(csta_send_switching_function_devices(last_cross_ref, connection.request)).find("other.example"),
              std::string::npos);

    // Enough extensions that one frame cannot hold them: several segments,
    // each within a frame, only the last one marked.
    std::set<str> names;
    for (int i = 0; i < 1605; i++) names.insert(str(10000 + i, 1));
    const std::vector<str> segments = csta_device_list_segments(last_cross_ref, names, str("pbx.example.test"));
    ASSERT_GT(segments.size(), 1u);
    size_t devices = 0;
    for (size_t i = 0; i < segments.size(); i++) {
        const std::string text = text_of(segments[i]);
        EXPECT_LE(text.size(), 65527u);
        EXPECT_EQ(element(text, "lastSegment"), i + 1 == segments.size() ? "true" : "false");
        EXPECT_EQ(element(text, "serviceCrossRefID"), text_of(last_cross_ref));
        for (size_t at = text.find("<device>"); at != std::string::npos; at = text.find("<device>", at + 1)) devices++;
    }
    EXPECT_EQ(devices, 1605u);
}

TEST_F(csta_services, event_documents_carry_the_monitor_and_escape_their_texts)
{
    csta_call_facts facts;
    facts.device = str("40@pbx.example.test");
    facts.call_id = str("a<b@pbx");
    facts.calling = str("40@pbx.example.test");
    facts.called = str("41@pbx.example.test");
    const std::string delivered = text_of(csta_delivered_xml(7, facts, true));
    EXPECT_EQ(delivered.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><DeliveredEvent xmlns=\"" +
                                  std::string(csta::ns_ed4) + "\"><monitorCrossRefID>7</monitorCrossRefID>",
                              0),
              0u);
    EXPECT_NE(delivered.find("<callID>a&lt;b@pbx</callID>"), std::string::npos);
    EXPECT_NE(delivered.find("<localConnectionInfo>alerting</localConnectionInfo>"), std::string::npos);
    const std::string forwarding = text_of(csta_forwarding_xml(3, facts.device, csta::forward_no_answer, true,
                                                               str("51"), 4));
    EXPECT_NE(forwarding.find("<forwardingType>forwardNoAns</forwardingType><forwardStatus>true</forwardStatus>"
                              "<forwardTo>51</forwardTo><ringCount>4</ringCount></ForwardingEvent>"),
              std::string::npos);
    EXPECT_EQ(text_of(csta_forwarding_xml(3, facts.device, csta::forward_busy, false, str(), 0)).find("ringCount"),
              std::string::npos);
    // Every document parses as XML with the root it names.
    for (const str& document :
         {csta_service_initiated_xml(1, facts), csta_originated_xml(1, facts), csta_delivered_xml(1, facts, false),
          csta_established_xml(1, facts, str()), csta_connection_cleared_xml(1, facts), csta_held_xml(1, facts),
          csta_diverted_xml(1, facts), csta_do_not_disturb_xml(1, facts.device, str("true")),
          csta_service_xml(1, facts.device, true), csta_service_xml(1, facts.device, false)}) {
        const xml_tree parsed(document, true);
        EXPECT_FALSE(parsed.get_name().empty()) << text_of(document);
        EXPECT_NE(text_of(parsed.get_body()).find("<monitorCrossRefID>1</monitorCrossRefID>"), std::string::npos);
    }
}


TEST_F(csta_services, a_client_that_takes_no_events_loses_its_connection_once_they_pile_up)
{
    // A client that connects and then reads nothing, its buffers small.
    tcp listener;
    ASSERT_TRUE(listener.bind(0, false, parse_ip_address(str("127.0.0.1"))));
    listener.listen(4);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(listener.get_port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    constexpr int32_t id = 77;
    http_request& slow = http_requests[id];
    slow.id = id;
    slow.kind = http_request::csta;
    slow.conn.accept(listener);
    setsockopt(slow.conn.get_socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    csta_open_trusted_session(str("40"), str("pbx.example.test"), slow);
    const str session_id = slow.session_id;
    const int monitor = csta_monitors.add(false);
    csta_monitors.set(monitor, csta_monitors_col::i, session_id, false);
    csta_monitors.set(monitor, csta_monitors_col::d, str("40@pbx.example.test"), false);

    const str event(std::string(60000, 'x').c_str());
    int sent = 0;
    while (http_requests.at(id).conn.get_socket() >= 0 && sent < 100) {
        csta_send_event(monitor, event);
        sent++;
    }
    // Cut off once its unsent events passed the bound, not after all of them:
    // its socket closed, the entry left for the main loop to delete, since
    // the event may be sent while another connection is being served.
    EXPECT_LT(http_requests.at(id).conn.get_socket(), 0);
    EXPECT_LE(int64_t(sent) * 60000, max_csta_output_bytes + 2 * 65536 + 60008);
    // Later events of the closed connection are dropped, not held.
    const int64_t held = http_requests.at(id).conn.output_bytes();
    csta_send_event(monitor, event);
    EXPECT_EQ(http_requests.at(id).conn.output_bytes(), held);
    delete_connection(id);
    ::close(client);
}


TEST_F(csta_services, state_queries_answer_for_the_session_s_domain_only)
{
    log_in_as(anna);
    // No phone registered: no physical element, offline, not available.
    const std::string information = run(csta_get_logical_device_information, "<device>40@pbx.example.test</device>");
    EXPECT_EQ(element(information, "hasPhysicalElement"), "false") << information;
    EXPECT_EQ(element(information, "appearanceAddressable"), "false");
    EXPECT_NE(information.find("<otherPhysicalDeviceList></otherPhysicalDeviceList>"), std::string::npos);
    const std::string presence = run(csta_get_presence_state, "<device>41@pbx.example.test</device>");
    EXPECT_NE(presence.find("<presenceState><available>false</available><busy>false</busy><dnd>false</dnd>"
                            "<offline>true</offline></presenceState>"),
              std::string::npos)
        << presence;
    // A domain without queues: not logged on, no items.
    const std::string agent = run(csta_get_agent_state, "<device>41@pbx.example.test</device>");
    EXPECT_NE(agent.find("<agentStateEntry><agentID>41@pbx.example.test</agentID><loggedOnState>false"
                         "</loggedOnState><agentInfo></agentInfo></agentStateEntry>"),
              std::string::npos)
        << agent;

    const struct {
        void (*handler)(csta_request&);
        const char* body;
        const char* error;
    } refused[] = {
        {csta_get_logical_device_information, "<device>40@other.example.test</device>", "invalidDeviceID"},
        {csta_get_presence_state, "<device>40@other.example.test</device>", "invalidDeviceID"},
        {csta_get_agent_state, "<device>40@other.example.test</device>", "invalidDeviceID"},
        {csta_get_mwi, "<device>40@other.example.test</device>", "invalidDeviceID"},
        {csta_get_agent_state, "<device>41@pbx.example.test</device><acdGroup>41@pbx.example.test</acdGroup>",
         "invalidAgentGroup"},
        {csta_get_agent_state, "<device>41@pbx.example.test</device><acdGroup>77</acdGroup>", "invalidAgentGroup"},
        {csta_get_presence_state, "<device>41</device>", "invalidDeviceID"},
    };
    for (const auto& c : refused) EXPECT_EQ(element(run(c.handler, c.body), "operation"), c.error) << c.body;
}

TEST_F(csta_services, a_trusted_peer_s_session_carries_no_application_id_and_an_unknown_account_gets_none)
{
    csta_open_trusted_session(str("49"), str("pbx.example.test"), connection.request);
    EXPECT_TRUE(connection.request.session_id.empty());
    EXPECT_EQ(get_session_count(), 0);
    csta_open_trusted_session(str("41"), str("pbx.example.test"), connection.request);
    ASSERT_TRUE(session_exists(connection.request.session_id));
    const session& opened = http_sessions.at(connection.request.session_id);
    EXPECT_EQ(opened.variable("user"), str(carl, 1));
    EXPECT_EQ(opened.variables.count(str("appid")), 0u);
    EXPECT_TRUE(opened.expiry.pending());
}


TEST_F(csta_services, logical_device_information_lists_each_registered_phone)
{
    log_in_as(anna);
    for (const char* instance : {"<urn:uuid:0f1e2d3c-aaaa-bbbb>", ""}) {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(anna, 1), false);
        if (*instance) registrations.set(row, registrations_col::instance, str(instance), false);
    }
    const std::string information = run(csta_get_logical_device_information, "<device>40@pbx.example.test</device>");
    EXPECT_EQ(element(information, "hasPhysicalElement"), "true") << information;
    EXPECT_EQ(element(information, "appearanceAddressable"), "true");
    EXPECT_NE(information.find("<otherPhysicalDeviceList><deviceID>40@pbx.example.test;instance=0f1e2d3c-aaaa-bbbb"
                               "</deviceID><deviceID>40@pbx.example.test</deviceID></otherPhysicalDeviceList>"),
              std::string::npos)
        << information;
}

TEST_F(csta_services, setting_the_message_lamp_off_clears_the_count_and_on_changes_nothing)
{
    log_in_as(anna);
    put_extension_value(anna, str("vm_indicator"), str("2/0 (0/0)"));
    const std::string device = "<device>40@pbx.example.test</device>";
    EXPECT_NE(run(csta_set_mwi, device + "<messageWaitingOn>true</messageWaitingOn>")
                  .find("<SetMessageWaitingIndicatorResponse "),
              std::string::npos);
    EXPECT_EQ(get_extension_value(anna, extensions_col::vm_indicator), str("2/0 (0/0)"));
    run(csta_set_mwi, device + "<messageWaitingOn>false</messageWaitingOn>");
    EXPECT_EQ(get_extension_value(anna, extensions_col::vm_indicator), str());
    // Another account's lamp is not this session's to clear.
    put_extension_value(carl, str("vm_indicator"), str("1/0 (0/0)"));
    EXPECT_EQ(element(run(csta_set_mwi, "<device>41@pbx.example.test</device><messageWaitingOn>false"
                                        "</messageWaitingOn>"),
                      "operation"),
              "invalidDeviceID");
    EXPECT_EQ(get_extension_value(carl, extensions_col::vm_indicator), str("1/0 (0/0)"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
