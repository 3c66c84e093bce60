// The plug-and-play and discovery answers: which provisioning entry fits a
// phone (patterns ignoring case, empty values, key order), the 202 and the
// NOTIFY with the filled template, the 404 refusals, and the discovery
// document; then a raw UDP SUBSCRIBE through the real SIP thread gets 202
// and the NOTIFY on the wire.
#include "sip/routing/plug_and_play.h"
#include "wiring/wiring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "prov/pnp_description.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/command_line.h"
#include "server/listening_ports.h"
#include "sip/message/sip_message.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/sipp_scenario.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

pnp_entry make_entry(const char* vendor, const char* model, const char* version, const char* url = "",
                     const char* type = "")
{
    pnp_entry entry;
    entry.pnp_vendor = str(vendor);
    entry.pnp_model = str(model);
    entry.pnp_version = str(version);
    entry.pnp_url = str(url);
    entry.pnp_content_type = str(type);
    return entry;
}

// call names the transaction: the Call-ID is call "@phone", the branch ends in it.
std::string subscribe_text(const std::string& user, const std::string& contacts, const std::string& event,
                           const std::string& to_tag = "", const std::string& call = "pnp-call")
{
    return "SUBSCRIBE sip:" + user + "@224.0.1.75 SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK" + call + ";rport\r\n"
           "From: <sip:" + user + "@127.0.0.1>;tag=phone-tag\r\n"
           "To: <sip:" + user + "@224.0.1.75>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n"
           "Call-ID: " + call + "@phone\r\n"
           "CSeq: 1 SUBSCRIBE\r\n" + contacts +
           "Event: " + event + "\r\n"
           "Content-Length: 0\r\n\r\n";
}

sip_message subscribe(const std::string& user, const std::string& contacts, const std::string& event,
                      const std::string& to_tag = "derived")
{
    sip_message request(value_of(subscribe_text(user, contacts, event, to_tag)));
    request.socket_name = str("udp:1");
    return request;
}

const std::string one_contact = "Contact: <sip:phone@127.0.0.1:5070>\r\n";

// Fresh entries, settings and web listeners per test; all put back afterwards.
class plug_and_play_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        pnp_entries.clear();
        set_engine_setting(setting::sys_name, str());
        set_engine_setting(setting::app_ua, str());
    }
    void TearDown() override
    {
        pnp_entries.clear();
        set_engine_setting(setting::sys_name, str());
        set_engine_setting(setting::app_ua, str());
        web_listeners.clear();
        web_listeners_changed();
        tftp_sockets.clear();
        tftp_sockets_changed();
    }
    // The TFTP server's socket on a free loopback port, opened from the
    // setting as start-up opens it; its port.
    int open_tftp_socket()
    {
        udp probe;
        if (!probe.bind(0, loopback4(), true)) return 0;
        const int port = probe.get_port();
        probe.close();
        mutex_guard control(ctrl_run_mutex);
        ctrl_write_setting(setting::ip_tftp_port, str::sprintf("127.0.0.1:%d", str::make_arg(port)));
        open_tftp_port();
        return tftp_sockets.empty() ? 0 : tftp_sockets.front().get_port();
    }
    // A plain and a TLS web listener on IPv4 loopback, published for the engine.
    void open_web_listeners(int& http_port, int& https_port)
    {
        for (bool tls : {false, true}) {
            web_listeners.emplace_back();
            web_listeners.back().tls = tls;
            ASSERT_TRUE(web_listeners.back().listener.bind(0, false, loopback4()));
        }
        http_port = web_listeners[0].listener.get_port();
        https_port = web_listeners[1].listener.get_port();
        web_listeners_changed();
    }
};

TEST_F(plug_and_play_test, entry_patterns_ignore_case_and_accept_empty_values)
{
    struct fit_case {
        pnp_entry entry;
        const char* vendor;
        const char* model;
        const char* version;
        bool fits;
    };
    const fit_case cases[] = {
        {make_entry("yealink", "", ""), "Yealink", "T46S", "66.84", true},
        {make_entry("YEALINK", "", ""), "yealink", "", "", true},
        {make_entry("^(grandstream|Yealink)$", "", ""), "GRANDSTREAM", "", "", true},
        {make_entry("^(grandstream|yealink)$", "", ""), "grandstreamx", "", "", false},
        {make_entry("[a-c]+link", "", ""), "BLINK", "", "", true},
        {make_entry("yealink", "", ""), "Polycom", "", "", false},
        // No vendor pattern: never chosen, whatever the phone says.
        {make_entry("", "", ""), "Yealink", "", "", false},
        {make_entry("", "", ""), "", "", "", false},
        // A phone without vendor parameter fits any vendor pattern.
        {make_entry("yealink", "", ""), "", "T46S", "", true},
        {make_entry("yealink", "t4[0-9]s", ""), "Yealink", "T46S", "", true},
        {make_entry("yealink", "t4[0-9]s", ""), "Yealink", "T52S", "", false},
        {make_entry("yealink", "t4[0-9]s", ""), "Yealink", "", "", true},
        {make_entry("yealink", "", "^8"), "Yealink", "", "84.1", true},
        {make_entry("yealink", "", "^8"), "Yealink", "", "66.84", false},
        {make_entry("yealink", "", "^8"), "Yealink", "", "", true},
    };
    for (const fit_case& c : cases) {
        EXPECT_EQ(pnp_entry_fits(c.entry, str(c.vendor), str(c.model), str(c.version)), c.fits)
            << text_of(c.entry.pnp_vendor) << " / " << text_of(c.entry.pnp_model) << " / "
            << text_of(c.entry.pnp_version) << " against " << c.vendor << " " << c.model << " " << c.version;
    }
}

TEST_F(plug_and_play_test, accepted_subscribe_gets_202_and_notify_with_rendered_template)
{
    const int tftp_port = open_tftp_socket();
    ASSERT_GT(tftp_port, 0);
    mutex_guard engine(srv_run_mutex);
    int http_port = 0;
    int https_port = 0;
    open_web_listeners(http_port, https_port);
    set_engine_setting(setting::app_ua, str("vantrel-test"));
    // Key order decides: "a-..." comes before "b-..." although it fits worse.
    pnp_entries[str("b-other")] = make_entry("yealink", "", "", "wrong", "text/wrong");
    pnp_entries[str("a-yealink")] =
        make_entry("Yealink", "T4", "",
                   "{ip-adr}|{tftp-port}|{http-port}|{https-port}|{MAC}|{vendor}|{model}|{path}|"
                   "{http-url}|{https-url}|{http-arg}|{https-arg}|{version}|{ nothing }|end",
                   "application/url");
    pnp_entries[str("0-no-vendor")] = make_entry("", "", "", "never", "text/never");

    sip_message request = subscribe("yea001565a1b2c3", one_contact,
                                    "ua-profile;profile-type=\"device\";vendor=\"YEALINK\";model=\"T46S\";"
                                    "version=\"66.84.0.15\"");
    sip_message answer;
    sip_message notify;
    log_capture log({log_category::PROV});
    ASSERT_TRUE(build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070), answer,
                                  notify));

    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.reason, str("Accepted"));
    EXPECT_TRUE(answer.to.tag().empty());
    EXPECT_EQ(answer.expires, str("30"));
    ASSERT_EQ(answer.contacts.size(), 1u);
    EXPECT_EQ(answer.contacts[0].name_addr(), str("<sip:{x-pre-adr}:{x-pre-port}>"));
    EXPECT_EQ(answer.get_other_header("Event", "o"), str("ua-profile"));
    // On the wire too: the To keeps no tag, the Contact is the socket's.
    const std::string wire = text_of(answer.serialize(loopback4(), transport_type::udp, 0));
    EXPECT_NE(wire.find("SIP/2.0 202 Accepted\r\n"), std::string::npos) << wire;
    EXPECT_NE(wire.find("To: <sip:yea001565a1b2c3@224.0.1.75>\r\n"), std::string::npos) << wire;
    EXPECT_EQ(wire.find("{x-pre"), std::string::npos) << wire;

    EXPECT_TRUE(notify.is_request);
    EXPECT_EQ(notify.method, str("NOTIFY"));
    EXPECT_EQ(notify.cseq_method, str("NOTIFY"));
    EXPECT_EQ(notify.call_id, str("pnp-call@phone"));
    EXPECT_EQ(notify.socket_name, str("udp:1"));
    EXPECT_TRUE(notify.from.tag().empty());
    EXPECT_EQ(notify.from.addr_spec(), answer.to.addr_spec());
    EXPECT_EQ(notify.to.tag(), str("phone-tag"));
    EXPECT_EQ(notify.to.addr_spec(), request.from.addr_spec());
    EXPECT_EQ(notify.request_uri, sip_uri(str("sip:phone@127.0.0.1:5070")));
    EXPECT_EQ(notify.content_type, str("application/url"));
    ASSERT_EQ(notify.contacts.size(), 1u);
    EXPECT_EQ(notify.contacts[0].name_addr(), str("<sip:{x-pre-adr}:{x-pre-port}>"));
    EXPECT_EQ(notify.get_other_header("Subscription-State", ""), str("active"));
    EXPECT_EQ(notify.get_other_header("Event", "o"), str("ua-profile"));
    EXPECT_EQ(text_of(notify.get_other_header("User-Agent", "")), std::string("vantrel-test/") + vantrel_version);

    const std::string h = std::to_string(http_port);
    const std::string s = std::to_string(https_port);
    const std::string http_url = "http://127.0.0.1:" + h + "/prov";
    const std::string https_url = "https://127.0.0.1:" + s + "/prov";
    const std::string expected = "127.0.0.1|" + std::to_string(tftp_port) + "|" + h + "|" + s + "|001565a1b2c3|YEALINK|T46S|prov|" + http_url +
                                 "|" + https_url + "|http%3a%2f%2f127.0.0.1%3a" + h + "%2fprov|" +
                                 "https%3a%2f%2f127.0.0.1%3a" + s + "%2fprov|||end";
    ASSERT_EQ(notify.bodies.size(), 1u);
    EXPECT_EQ(text_of(notify.bodies[0]), expected);
    EXPECT_EQ(log.level_in(log_category::PROV,
                           "Using {ip-adr}|{tftp-port}|{http-port}|{https-port}|{MAC}|{vendor}|{model}|{path}|"
                           "{http-url}|{https-url}|{http-arg}|{https-arg}|{version}|{ nothing }|end as template "
                           "for generating multicast PnP location for a-yealink"),
              9);
}

TEST_F(plug_and_play_test, mac_is_the_tail_of_the_request_uri_user)
{
    pnp_entries[str("p")] = make_entry("grandstream", "", "", "{mac}");
    struct mac_case {
        const char* user;
        const char* mac;
    };
    const mac_case cases[] = {
        {"grp1000b82aabbcc", "000b82aabbcc"},   // 16 characters: the last 12
        {"abc000b82aabbcc", "000b82aabbcc"},    // 15
        {"000b82aabbcc", "000b82aabbcc"},       // exactly 12: whole
        {"aabbcc", "aabbcc"},                   // shorter: whole
    };
    for (const mac_case& c : cases) {
        sip_message request = subscribe(c.user, one_contact, "ua-profile;vendor=grandstream");
        sip_message answer;
        sip_message notify;
        ASSERT_TRUE(build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070),
                                      answer, notify))
            << c.user;
        ASSERT_EQ(notify.bodies.size(), 1u);
        EXPECT_EQ(notify.bodies[0], str(c.mac)) << c.user;
    }
}

TEST_F(plug_and_play_test, missing_neighbours_leave_their_values_empty)
{
    // No TFTP socket, no web listener: their references leave nothing. No
    // User-Agent setting: the NOTIFY names the built-in product.
    pnp_entries[str("p")] = make_entry("grandstream", "", "", "tftp://{ip-adr}:{tftp-port}/{http-port}{https-port}x", "");
    sip_message request = subscribe("000b82aabbcc", one_contact, "ua-profile;vendor=grandstream");
    sip_message answer;
    sip_message notify;
    ASSERT_TRUE(
        build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070), answer, notify));
    ASSERT_EQ(notify.bodies.size(), 1u);
    EXPECT_EQ(notify.bodies[0], str("tftp://127.0.0.1:/x"));
    EXPECT_EQ(text_of(notify.get_other_header("User-Agent", "")), std::string("vantrel/") + vantrel_version);
    // An empty template: a NOTIFY with an empty body.
    pnp_entries[str("p")] = make_entry("grandstream", "", "", "", "");
    ASSERT_TRUE(
        build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070), answer, notify));
    ASSERT_EQ(notify.bodies.size(), 1u);
    EXPECT_TRUE(notify.bodies[0].empty());
}

TEST_F(plug_and_play_test, ipv6_phone_gets_bracketed_address)
{
    pnp_entries[str("p")] = make_entry("grandstream", "", "", "http://{ip-adr}/");
    sip_message request = subscribe("000b82aabbcc", one_contact, "ua-profile;vendor=grandstream");
    sip_message answer;
    sip_message notify;
    ASSERT_TRUE(
        build_pnp_answers(request, request.get_header("Event"), ip_port(loopback6(), 5070), answer, notify));
    EXPECT_EQ(notify.bodies[0], str("http://[::1]/"));
}

TEST_F(plug_and_play_test, refusals_get_404_with_the_to_tag_kept)
{
    pnp_entries[str("p")] = make_entry("yealink", "", "", "x");
    pnp_entries[str("q")] = make_entry("", "", "", "y");
    struct refusal {
        const char* name;
        std::string contacts;
        std::string event;
    };
    const refusal cases[] = {
        {"two contacts", "Contact: <sip:a@127.0.0.1>, <sip:b@127.0.0.1>\r\n", "ua-profile;vendor=yealink"},
        {"two contact headers", one_contact + one_contact, "ua-profile;vendor=yealink"},
        {"no contact", "", "ua-profile;vendor=yealink"},
        {"no fitting vendor", one_contact, "ua-profile;vendor=polycom"},
    };
    for (const refusal& c : cases) {
        sip_message request = subscribe("000b82aabbcc", c.contacts, c.event);
        sip_message answer;
        sip_message notify;
        EXPECT_FALSE(build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070),
                                       answer, notify))
            << c.name;
        EXPECT_EQ(answer.status, 404) << c.name;
        EXPECT_EQ(answer.reason, str("Unsupported User-Agent")) << c.name;
        EXPECT_EQ(answer.to.tag(), str("derived")) << c.name;
        EXPECT_TRUE(notify.empty()) << c.name;
    }
    // No entry with a vendor pattern at all.
    pnp_entries.erase(str("p"));
    sip_message request = subscribe("000b82aabbcc", one_contact, "ua-profile");
    sip_message answer;
    sip_message notify;
    EXPECT_FALSE(
        build_pnp_answers(request, request.get_header("Event"), ip_port(loopback4(), 5070), answer, notify));
    EXPECT_EQ(answer.status, 404);
}

TEST_F(plug_and_play_test, discovery_answer_names_the_facing_address)
{
    mutex_guard engine(srv_run_mutex);
    struct discovery_case {
        str source;
        const char* address;
    };
    const discovery_case cases[] = {{loopback4(), "127.0.0.1"}, {loopback6(), "[::1]"}};
    set_engine_setting(setting::sys_name, str("Tom & Jerry <PBX>"));
    for (const discovery_case& c : cases) {
        sip_message request = subscribe("anyone", one_contact, "x-kvir-discover");
        sip_message answer;
        build_discovery_answer(request, ip_port(c.source, 5070), answer);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.reason, str("Ok"));
        EXPECT_EQ(answer.expires, str("0"));
        EXPECT_TRUE(answer.content_type.empty());
        EXPECT_TRUE(answer.contacts.empty());
        EXPECT_EQ(answer.to.tag(), str("derived"));
        const std::string a = c.address;
        ASSERT_EQ(answer.bodies.size(), 1u);
        EXPECT_EQ(text_of(answer.bodies[0]), "<?xml version=\"1.0\"?>\r\n"
                                             "<DiscoverResponse>\r\n"
                                             "  <Address>" + a + "</Address>\r\n"
                                             "  <Url>tftp://" + a + "</Url>\r\n"
                                             "  <Domain>localhost</Domain>\r\n"
                                             "  <SystemName>Tom &amp; Jerry &lt;PBX&gt;</SystemName>\r\n"
                                             "</DiscoverResponse>\r\n");
    }
}

// The whole road over UDP: the real SIP thread, intake and request router,
// a raw socket as the phone. Only loopback is involved.
class plug_and_play_wire_test : public plug_and_play_test {
protected:
    void SetUp() override
    {
        plug_and_play_test::SetUp();
        set_engine_setting(setting::multicast, str("true"));
        saved_receiver = sip_packet_receiver;
        sip_packet_receiver = handle_sip_packet;
        join_sip_layers();
        srv_run_mutex.lock();
        sip_close_ports();
        udp& socket = sip_sockets[str("udp:1")];
        opened = socket.bind(bind_port, loopback4(), false);
        sip_port = socket.get_port();
        sip_tables_changed();
        srv_run_mutex.unlock();
        ASSERT_TRUE(opened);
        ASSERT_TRUE(phone.bind(0, loopback4(), false));
        phone.set(ip_port(loopback4(), sip_port));
        sip_loop.start();
    }
    void TearDown() override
    {
        sip_loop.stop();
        srv_run_mutex.lock();
        clear_sip_tables();
        srv_run_mutex.unlock();
        sip_packet_receiver = saved_receiver;
        sip_intake = sip_intake_functions();
        sip_thread_hooks = sip_thread_functions();
        set_engine_setting(setting::multicast, str());
        plug_and_play_test::TearDown();
    }
    // The next datagram the phone receives, parsed; empty when none came.
    sip_message receive(int limit_ms = 3000)
    {
        const std::string data = receive_datagram(phone, limit_ms);
        if (data.empty()) return sip_message();
        return sip_message(value_of(data), transport_type(transport_type::udp));
    }

    log_capture log{{log_category::SIP, log_category::PROV}};
    udp phone;
    int bind_port = 0;
    int sip_port = 0;
    bool opened = false;
    sip_loop_thread sip_loop;
    sip_packet_function saved_receiver = nullptr;
};

TEST_F(plug_and_play_wire_test, ua_profile_subscribe_gets_202_and_notify_with_rendered_profile)
{
    pnp_entries[str("yealink.cfg")] =
        make_entry("yealink", "^T4", "", "{http-url}/y{mac}.cfg?v={vendor}&m={model}", "application/url");
    const std::string contact = "Contact: <sip:phone@127.0.0.1:" + std::to_string(phone.get_port()) + ">\r\n";
    const std::string text = subscribe_text("0015651a2b3c", contact,
                                            "ua-profile;profile-type=\"device\";vendor=\"Yealink\";"
                                            "model=\"T46S\";version=\"66.84\"");
    ASSERT_TRUE(phone.send(value_of(text)));

    sip_message answer = receive();
    ASSERT_FALSE(answer.empty()) << "no answer to the SUBSCRIBE";
    EXPECT_EQ(answer.status, 202);
    EXPECT_EQ(answer.reason, str("Accepted"));
    EXPECT_TRUE(answer.to.tag().empty());
    EXPECT_EQ(answer.call_id, str("pnp-call@phone"));
    EXPECT_EQ(answer.expires, str("30"));
    ASSERT_EQ(answer.contacts.size(), 1u);
    EXPECT_EQ(answer.contacts[0].addr_spec(),
              sip_uri(str(("sip:127.0.0.1:" + std::to_string(sip_port)).c_str())));

    sip_message notify = receive();
    ASSERT_FALSE(notify.empty()) << "no NOTIFY";
    EXPECT_EQ(notify.method, str("NOTIFY"));
    EXPECT_EQ(notify.request_uri.get_user(), str("phone"));
    EXPECT_EQ(notify.call_id, str("pnp-call@phone"));
    EXPECT_EQ(notify.to.tag(), str("phone-tag"));
    EXPECT_TRUE(notify.from.tag().empty());
    EXPECT_EQ(notify.cseq_method, str("NOTIFY"));
    EXPECT_EQ(notify.content_type, str("application/url"));
    EXPECT_EQ(notify.get_other_header("Subscription-State", ""), str("active"));
    EXPECT_EQ(notify.get_other_header("Event", "o"), str("ua-profile"));
    ASSERT_EQ(notify.bodies.size(), 1u);
    // No web listener here: the port of the address is empty.
    EXPECT_EQ(notify.bodies[0], str("http://127.0.0.1:/prov/y0015651a2b3c.cfg?v=Yealink&m=T46S"));

    // The phone's 200 ends the NOTIFY's transaction.
    sip_message ok(200, str("OK"), notify);
    str reply;
    {
        // The SIP thread is running: the engine's lock only while writing.
        mutex_guard engine(srv_run_mutex);
        reply = ok.serialize(loopback4(), transport_type::udp, 0);
    }
    ASSERT_TRUE(phone.send(reply));
    EXPECT_TRUE(wait_until(
        [] {
            srv_run_mutex.lock();
            // Completed, the NOTIFY's record keeps only its compact form.
            bool done = false;
            for (const auto& [number, packet] : settled_packets) {
                if (packet.is_request && packet.method() == "NOTIFY") done = packet.completed;
            }
            for (const auto& [number, packet] : pending_packets) {
                if (packet.message.is_request && packet.message.method == "NOTIFY") done = false;
            }
            srv_run_mutex.unlock();
            return done;
        },
        milliseconds(3000)));
}

TEST_F(plug_and_play_wire_test, refusals_and_discovery_over_the_wire)
{
    pnp_entries[str("yealink.cfg")] = make_entry("yealink", "", "", "x", "text/plain");
    const std::string contact = "Contact: <sip:phone@127.0.0.1:" + std::to_string(phone.get_port()) + ">\r\n";

    ASSERT_TRUE(phone.send(value_of(subscribe_text("0015651a2b3c", contact, "ua-profile;vendor=grandstream"))));
    sip_message refused = receive();
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.reason, str("Unsupported User-Agent"));

    set_engine_setting(setting::sys_name, str("A&B"));
    ASSERT_TRUE(phone.send(value_of(subscribe_text("0015651a2b3c", contact, "x-kvir-discover", "", "discover"))));
    sip_message discovered = receive();
    EXPECT_EQ(discovered.status, 200);
    ASSERT_EQ(discovered.bodies.size(), 1u);
    EXPECT_NE(text_of(discovered.bodies[0]).find("<Address>127.0.0.1</Address>"), std::string::npos);
    EXPECT_NE(text_of(discovered.bodies[0]).find("<SystemName>A&amp;B</SystemName>"), std::string::npos);
    // Nothing else arrives: no NOTIFY follows a refusal or a discovery.
    EXPECT_TRUE(receive(300).empty());
}

// sipp as the phone, inside a namespace of the test's own with only loopback:
// the SIP socket on 5060 there, sipp on 5070.
class plug_and_play_sipp_test : public plug_and_play_wire_test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("pnp"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_PROGRAMS("sipp");
        ENTER_TEST_NAMESPACE(ns, inside);
        bind_port = 5060;
        plug_and_play_wire_test::SetUp();
    }
    void TearDown() override
    {
        if (inside) plug_and_play_wire_test::TearDown();
        inside.reset();
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
};

test_namespace* plug_and_play_sipp_test::ns = nullptr;

// SUBSCRIBE, 202 without To tag, then the NOTIFY whose body must be the
// rendered profile, answered 200.
const std::string pnp_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="ua-profile">
  <send retrans="500">
    <![CDATA[
SUBSCRIBE sip:MAC%3a0015651a2b3c@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:MAC%3a0015651a2b3c@[local_ip]>;tag=[pid]SIPpTag00[call_number]
To: <sip:MAC%3a0015651a2b3c@[remote_ip]>
Call-ID: [call_id]
CSeq: 1 SUBSCRIBE
Contact: <sip:phone@[local_ip]:[local_port]>
Event: ua-profile;profile-type="device";vendor="GRANDSTREAM";model="GXP2170";version="10.1.54"
Accept: application/url
Expires: 0
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="202">
    <action>
      <ereg regexp="tag=" search_in="hdr" header="To:" check_it_inverse="true" assign_to="tagged"/>
    </action>
  </recv>
  <recv request="NOTIFY">
    <action>
      <ereg regexp="^tftp://127.0.0.1/grandstream/0015651a2b3c/GXP2170\.htm$" search_in="body" check_it="true" assign_to="body"/>
      <ereg regexp="application/url" search_in="hdr" header="Content-Type:" check_it="true" assign_to="type"/>
    </action>
  </recv>
  <Reference variables="tagged,body,type"/>
)" + sipp_answer_last() + R"(</scenario>
)";

TEST_F(plug_and_play_sipp_test, ua_profile_subscribe_from_sipp_gets_202_and_the_profile)
{
    {
        // The SIP thread runs: it reads the entries holding the engine mutex.
        mutex_guard engine(srv_run_mutex);
        pnp_entries[str("grandstream.htm")] = make_entry("grandstream", "GXP21[0-9]+", "^10",
                                                  "tftp://{ip-adr}/grandstream/{mac}/{model}.htm", "application/url");
    }
    sipp_folder files;
    ASSERT_TRUE(files.make("pnp", pnp_scenario));
    child_process sipp;
    ASSERT_TRUE(sipp.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", files.scenario, "-t",
                            "u1", "-i", "127.0.0.1", "-p", "5070", "-m", "1", "-nostdin", "-timeout", "10s",
                            "-timeout_error", "-trace_err", "-error_file", files.errors},
                           files.out, files.err));
    sipp.finish(seconds(20));
    EXPECT_EQ(sipp.exit_code(), 0) << files.report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
