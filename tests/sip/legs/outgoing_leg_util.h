// Helpers of the tests of a leg's outgoing side: a fixture that holds the
// engine mutex and prepares legs the way StartDialog does (a port of the
// table, our From with its tag, the callee's To), messages parsed from
// text, and route lists written as name-addrs for comparing.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/message_link.h"
#include "sip/message/sip_message.h"
#include "sip/registration/trunk.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/str_test_util.h"

namespace outgoing_leg_test {

// "<a>, <b>": the name-addrs of a route list.
inline std::string routes_text(const std::vector<from_to_spec>& routes)
{
    std::string text;
    for (const from_to_spec& route : routes) text += (text.empty() ? "" : ", ") + text_of(route.name_addr());
    return text;
}

inline std::vector<from_to_spec> name_addrs(const std::string& list)
{
    std::vector<from_to_spec> routes;
    split_name_addr_list(routes, value_of(list));
    return routes;
}

// A message as it would arrive: CRLF line ends, Content-Length 0 added.
inline sip_message received(const std::string& head)
{
    std::string text;
    for (char c : head) {
        if (c == '\n') text += '\r';
        text += c;
    }
    sip_message message(value_of(text + "Content-Length: 0\r\n\r\n"));
    return message;
}

// The SIP tables, the ports the test prepared, the trunks and the control
// half's queue emptied after each test. Tests take the engine mutex.
class leg_fixture : public ::testing::Test {
protected:
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        for (int slot : slots)
            if (!call_ports()[slot].empty()) erase_call_port(slot);
        while (!srvtrunks.empty()) delete_trunk(str(srvtrunks.begin()->first));
        transport_test::clear_sip_tables();
        clear_ctrl_queue();
    }

    // A leg as StartDialog leaves it before its INVITE: our From with tag
    // "ours", the callee's To without tag, bound to no trunk.
    call_port& prepare(const std::string& call_id = "leg-1@pbx.test",
                       const std::string& to = "<sip:bob@192.0.2.9>") REQUIRES(srv_run_mutex)
    {
        const int slot = allocate_call_port(value_of(call_id), str("ours"));
        EXPECT_GE(slot, 0);
        slots.push_back(slot);
        call_port& port = call_ports()[slot];
        port.init(value_of(call_id));
        port.from = from_to_spec(str("\"Alice\" <sip:alice@pbx.test>;tag=ours"));
        port.to = from_to_spec(value_of(to));
        port.set_trunk(str());
        return port;
    }

    std::vector<int> slots;
};

}  // namespace outgoing_leg_test
