// Route sets of a call leg: what the peer's INVITE and the responses to
// ours leave per remote tag, how a request follows a loose or strict route,
// the initial route over a registration flow, and the routing log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/log/log.h"
#include "sip/registration/reg_in.h"
#include "tests/sip/legs/outgoing_leg_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace outgoing_leg_test;

class route_set_test : public leg_fixture {};

const char* const response_head = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1\n"
                                  "From: <sip:alice@pbx.test>;tag=ours\n"
                                  "Call-ID: leg-1@pbx.test\n"
                                  "CSeq: 1 INVITE\n";

// What a sequence of messages leaves in the route set of one tag.
struct learn_case {
    const char* name;
    // Received in this order, after the initial route <sip:192.0.2.7;lr>,
    // <sip:192.0.2.9> was set.
    std::vector<std::string> messages;
    const char* tag;
    const char* routes;  // "" for no entry
    bool fixed;
};

TEST_F(route_set_test, messages_leave_the_route_sets_of_rfc_3261_per_remote_tag)
{
    mutex_guard engine(srv_run_mutex);
    const std::string head(response_head);
    const std::string rr = "Record-Route: <sip:a.test;lr>\nRecord-Route: <sip:b.test;lr>\n";
    const std::vector<learn_case> cases = {
        {"a 2xx reverses the Record-Route and ends with its Contact",
         {"SIP/2.0 200 OK\n" + head + "To: <sip:bob@192.0.2.9>;tag=t1\n" + rr + "Contact: <sip:c@192.0.2.3>\n"},
         "t1", "<sip:b.test;lr>, <sip:a.test;lr>, <sip:c@192.0.2.3>", true},
        {"a 180 without Contact takes the target of the initial route",
         {"SIP/2.0 180 Ringing\n" + head + "To: <sip:bob@192.0.2.9>;tag=t2\n"}, "t2", "<sip:192.0.2.9>", false},
        {"a later provisional of the tag replaces the set, the 2xx fixes it",
         {"SIP/2.0 183 Progress\n" + head + "To: <sip:bob@192.0.2.9>;tag=t3\n" + rr + "Contact: <sip:x@192.0.2.4>\n",
          "SIP/2.0 200 OK\n" + head + "To: <sip:bob@192.0.2.9>;tag=t3\nContact: <sip:y@192.0.2.5>\n"},
         "t3", "<sip:y@192.0.2.5>", true},
        {"a fixed set is not changed by a later response",
         {"SIP/2.0 200 OK\n" + head + "To: <sip:bob@192.0.2.9>;tag=t4\nContact: <sip:y@192.0.2.5>\n",
          "SIP/2.0 200 OK\n" + head + "To: <sip:bob@192.0.2.9>;tag=t4\n" + rr + "Contact: <sip:z@192.0.2.6>\n"},
         "t4", "<sip:y@192.0.2.5>", true},
        {"an error response makes no set",
         {"SIP/2.0 486 Busy Here\n" + head + "To: <sip:bob@192.0.2.9>;tag=t5\nContact: <sip:y@192.0.2.5>\n"}, "t5",
         "", false},
        {"the peer's INVITE keeps the Record-Route order",
         {"INVITE sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-2\n"
          "From: <sip:carol@192.0.2.3>;tag=in1\nTo: <sip:alice@pbx.test>\nCall-ID: leg-1@pbx.test\n"
          "CSeq: 1 INVITE\n" +
          rr + "Contact: <sip:c@192.0.2.3>\n"},
         "in1", "<sip:a.test;lr>, <sip:b.test;lr>, <sip:c@192.0.2.3>", true},
        {"a re-INVITE moves only the target of a fixed set",
         {"INVITE sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-2\n"
          "From: <sip:carol@192.0.2.3>;tag=in2\nTo: <sip:alice@pbx.test>\nCall-ID: leg-1@pbx.test\n"
          "CSeq: 1 INVITE\n" + rr + "Contact: <sip:c@192.0.2.3>\n",
          "INVITE sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-3\n"
          "From: <sip:carol@192.0.2.3>;tag=in2\nTo: <sip:alice@pbx.test>;tag=ours\nCall-ID: leg-1@pbx.test\n"
          "CSeq: 2 INVITE\nRecord-Route: <sip:other.test;lr>\nContact: <sip:moved@192.0.2.8>\n",
          "INFO sip:alice@192.0.2.2 SIP/2.0\nVia: SIP/2.0/UDP 192.0.2.3;branch=z9hG4bK-4\n"
          "From: <sip:carol@192.0.2.3>;tag=in2\nTo: <sip:alice@pbx.test>;tag=ours\nCall-ID: leg-1@pbx.test\n"
          "CSeq: 3 INFO\nContact: <sip:info@192.0.2.8>\n"},
         "in2", "<sip:a.test;lr>, <sip:b.test;lr>, <sip:moved@192.0.2.8>", true},
    };
    for (const learn_case& c : cases) {
        call_port& port = prepare("learn-" + std::string(c.tag));
        port.set_initial_route(name_addrs("<sip:192.0.2.7;lr>, <sip:192.0.2.9>"), str(), str());
        for (const std::string& text : c.messages) port.learn_route_set(received(text));
        auto found = port.route_sets.find(str(c.tag));
        if (std::string(c.routes).empty()) {
            EXPECT_EQ(found, port.route_sets.end()) << c.name;
            continue;
        }
        ASSERT_NE(found, port.route_sets.end()) << c.name;
        EXPECT_EQ(routes_text(found->second.routes), c.routes) << c.name;
        EXPECT_EQ(found->second.learned, c.fixed) << c.name;
        // The initial route stays as it was.
        EXPECT_EQ(routes_text(port.route_sets[str()].routes), "<sip:192.0.2.7;lr>, <sip:192.0.2.9>") << c.name;
    }
}

// How a request of the leg follows the set of its To tag.
struct apply_case {
    const char* name;
    const char* initial;
    const char* method;
    const char* to_tag;
    bool behind_nat;
    bool sent;
    const char* request_uri;
    const char* routes;
    bool strict;
    const char* proxy;
};

TEST_F(route_set_test, a_request_follows_its_route_set_loosely_or_strictly)
{
    mutex_guard engine(srv_run_mutex);
    const std::vector<apply_case> cases = {
        {"loose initial route", "<sip:192.0.2.7;lr>, <sip:192.0.2.9>", "INVITE", "", false, true, "sip:192.0.2.9",
         "<sip:192.0.2.7;lr>", false, "sip:proxy.test"},
        {"strict initial route", "<sip:192.0.2.7>, <sip:192.0.2.9>", "INVITE", "", false, true, "sip:192.0.2.7",
         "<sip:192.0.2.9>", true, "sip:proxy.test"},
        {"target alone", "<sip:bob@192.0.2.9>", "INVITE", "", false, true, "sip:bob@192.0.2.9", "", true,
         "sip:proxy.test"},
        {"in-dialog BYE without outbound proxy", "", "BYE", "t1", false, true, "sip:c@192.0.2.3",
         "<sip:b.test;lr>, <sip:a.test;lr>", false, ""},
        {"in-dialog BYE behind NAT keeps the proxy", "", "BYE", "t1", true, true, "sip:c@192.0.2.3",
         "<sip:b.test;lr>, <sip:a.test;lr>", false, "sip:proxy.test"},
        {"BYE to a tag without route set is not sent", "<sip:192.0.2.9>", "BYE", "unknown", false, false, "", "",
         false, ""},
        {"ACK to an unknown tag falls back to the initial route", "<sip:192.0.2.9>", "ACK", "unknown", false, true,
         "sip:192.0.2.9", "", true, "sip:proxy.test"},
        {"no initial route: nothing is sent", "", "INVITE", "", false, false, "", "", false, ""},
    };
    const sip_message ok = received("SIP/2.0 200 OK\n" + std::string(response_head) +
                                    "To: <sip:bob@192.0.2.9>;tag=t1\nRecord-Route: <sip:a.test;lr>, <sip:b.test;lr>\n"
                                    "Contact: <sip:c@192.0.2.3>\n");
    for (const apply_case& c : cases) {
        call_port& port = prepare(std::string("apply-") + c.name);
        if (*c.initial) port.set_initial_route(name_addrs(c.initial), str("sip:proxy.test"), str());
        else port.outbound_proxy = "sip:proxy.test";
        port.learn_route_set(ok);
        port.route_via_proxy = c.behind_nat;
        from_to_spec to = port.to;
        to.set_tag(str(c.to_tag));
        sip_message request(str(c.method), port.from, to, port.call_id, str());
        ASSERT_EQ(port.apply_route_set(request), c.sent) << c.name;
        if (!c.sent) continue;
        EXPECT_EQ(text_of(request.request_uri.serialize()), c.request_uri) << c.name;
        EXPECT_EQ(routes_text(request.routes), c.routes) << c.name;
        EXPECT_EQ(request.strict_route, c.strict) << c.name;
        EXPECT_EQ(text_of(request.outbound_proxy), c.proxy) << c.name;
    }
}

TEST_F(route_set_test, the_initial_route_leaves_by_a_registration_flow_with_its_port)
{
    mutex_guard engine(srv_run_mutex);
    // A trunk whose registration flow is known: calls leave the same way,
    // to the port the registrar answered from.
    trunk& line = srvtrunks[str("carrier")];
    line.name = "carrier";
    line.outbound_proxy = "sip:configured.test";
    line.flow_transport = transport_type(transport_type::tcp);
    line.flow_destination = ip_port(str(192, 0, 2, 1), 5070);
    call_port& over_trunk = prepare("flow-trunk");
    over_trunk.set_trunk(str("carrier"));
    over_trunk.set_initial_route(name_addrs("<sip:bob@192.0.2.1>"), str("sip:given.test"), str());
    EXPECT_EQ(text_of(over_trunk.outbound_proxy), "sip:192.0.2.1:5070;transport=tcp");

    // Without a known flow the proxy given stays.
    line.flow_transport.clear();
    call_port& no_flow = prepare("flow-none");
    no_flow.set_trunk(str("carrier"));
    no_flow.set_initial_route(name_addrs("<sip:bob@192.0.2.1>"), str("sip:given.test"), str());
    EXPECT_EQ(text_of(no_flow.outbound_proxy), "sip:given.test");

    // A device registered over UDP from behind a NAT: every request goes
    // back over its flow, and its User-Agent names the ring tone's make.
    reg_in& binding = reg_ins[str("reg-key")];
    binding.flow = true;
    binding.transport = transport_type(transport_type::udp);
    binding.source = ip_port(str(192, 0, 2, 44), 40000);
    binding.connection_key = "udp:1";
    binding.user_agent = "Phone/1.0";
    call_port& device = prepare("flow-device");
    device.set_initial_route(name_addrs("<sip:41@192.0.2.44:40000>"), str(), str("reg-key"));
    EXPECT_EQ(text_of(device.outbound_proxy), "sip:192.0.2.44:40000;transport=udp");
    EXPECT_TRUE(device.route_via_proxy);
    EXPECT_EQ(text_of(device.connection_key), "udp:1");
    EXPECT_EQ(text_of(device.remote_user_agent), "Phone/1.0");

    // Over TCP the flow counts only while its connection is open.
    binding.transport = transport_type(transport_type::tcp);
    call_port& closed = prepare("flow-closed");
    closed.set_initial_route(name_addrs("<sip:41@192.0.2.44:40000>"), str("sip:given.test"), str("reg-key"));
    EXPECT_EQ(text_of(closed.outbound_proxy), "sip:given.test");
    EXPECT_FALSE(closed.route_via_proxy);
    EXPECT_EQ(text_of(closed.connection_key), "udp:1");
    reg_ins.erase(str("reg-key"));
}

TEST_F(route_set_test, the_routing_log_lists_every_set_and_the_outbound_proxy)
{
    set_engine_setting(setting::log_sip_routing, str("true"));
    system_log_capture log({log_category::SIP});
    {
        mutex_guard engine(srv_run_mutex);
        call_port& port = prepare("logged");
        port.route_sets[str()].learned = true;
        port.set_initial_route(name_addrs("<sip:192.0.2.7;lr>, <sip:192.0.2.9>"), str("sip:proxy.test"), str());
        bool found = false;
        for (const auto& entry : log.entries()) {
            if (text_of(entry.text) != "Port " + std::to_string(port.index) + ": Route Set:") continue;
            found = true;
            EXPECT_EQ(entry.level, 5);
            EXPECT_EQ(text_of(entry.tag),
                      "Route: <sip:192.0.2.7;lr>, <sip:192.0.2.9> (fixed)\r\nOutbound Proxy: sip:proxy.test\r\n");
        }
        EXPECT_TRUE(found);
    }
    set_engine_setting(setting::log_sip_routing, str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
