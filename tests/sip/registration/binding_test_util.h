// Helpers of the tests of binding answers and requests to contacts: an
// engine with one SIP UDP socket on loopback, devices (UDP sockets of the
// test) that send requests to it and read what comes back, bindings put
// straight into reg_ins, a clock the test moves for the bindings' timers,
// and what the registrar tells the control half.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/dialog_cseq.h"
#include "server/message_link.h"
#include "sip/transport/sip_listening_ports.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/link_test_util.h"

namespace binding_test {

using transport_test::loopback4;

// The engine's SIP socket.
inline const char* const engine_socket = "udp:1";

// The monotonic clock moved on by the test.
struct test_clock {
    static int64_t& offset()
    {
        static int64_t ns = 0;
        return ns;
    }
    static rtimestamp now()
    {
        rtimestamp t = monotonic_clock();
        t += offset();
        return t;
    }
};

// Runs every entry of the engine timer queue that is due.
inline void run_due_timers()
{
    rtimestamp now;
    int id = 0;
    while (sip_thread_queue.size() > 0 && sip_thread_queue.delay(now, id, false) == 0) sip_thread_queue.next();
}

// What the registrar posted to the control half, read off the link's queue.
struct control_half_record {
    // The Call-IDs of the RegisterExpires messages, oldest first.
    std::vector<std::string> register_expires() const
    {
        std::vector<std::string> keys;
        for (const register_expires_message& message : posted_messages<register_expires_message>())
            keys.push_back(text_of(message.call_id));
        return keys;
    }
    // The CSeqSet and CSeqDelete elements of the CSeq mirror, oldest first.
    std::vector<std::string> cseq_posts() const
    {
        std::vector<std::string> bodies;
        for (int i = 0; i < ctrl_queue_size(); i++) {
            const std::string body = posted_body(i);
            if (body.rfind("<sns:CSeq", 0) == 0) bodies.push_back(body);
        }
        return bodies;
    }
    void clear() { clear_ctrl_queue(); }
};
inline control_half_record*& control_half()
{
    static control_half_record* record = nullptr;
    return record;
}

// A phone: a UDP socket of the test on loopback.
struct device {
    udp socket;
    int port = 0;

    bool open()
    {
        if (!socket.bind(0, loopback4(), false)) return false;
        port = socket.get_port();
        return port > 0;
    }
    ip_port address() const { return ip_port(loopback4(), port); }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port); }
    // The first message that reaches the phone within the wait, parsed; an
    // empty message when none came.
    sip_message receive(int limit_ms = 2000)
    {
        const std::string text = transport_test::receive_datagram(socket, limit_ms);
        if (text.empty()) return sip_message();
        return sip_message(value_of(text));
    }
    // A request as the intake hands it on: parsed, with the phone as source
    // and the engine's socket as the one it came in on. The headers given
    // follow the phone's Via, From, To, Call-ID and CSeq.
    sip_message request(const std::string& method, const std::string& call_id, uint32_t cseq,
                        const std::string& headers) const
    {
        const std::string text = method + " sip:example.org SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP " + host_port() + ";branch=z9hG4bK-" + call_id +
                                 std::to_string(cseq) + ";rport\r\n"
                                 "From: <sip:alice@example.org>;tag=phone-tag\r\n"
                                 "To: <sip:alice@example.org>\r\n"
                                 "Call-ID: " + call_id + "\r\n"
                                 "CSeq: " + std::to_string(cseq) + " " + method + "\r\n" +
                                 headers + "Content-Length: 0\r\n\r\n";
        sip_message message(value_of(text), transport_type(transport_type::udp));
        message.source = address();
        message.socket_name = engine_socket;
        return message;
    }
};

// A binding under its key as the router leaves it: From and To of the
// request (To with the registrar's tag), its source entry, and the
// connection it came over.
inline reg_in& add_binding(const std::string& key, const std::string& from, transport_type transport,
                           const ip_port& source, const std::string& connection_key)
    REQUIRES(srv_run_mutex)
{
    reg_in& binding = reg_ins[value_of(key)];
    binding.call_id = value_of(key);
    binding.key = value_of(key);
    binding.from = from_to_spec(value_of(from));
    std::string to = from;
    const size_t tag = to.find(";tag=");
    if (tag != std::string::npos) to.erase(tag);
    binding.to = from_to_spec(value_of(to + ";tag=registrar-tag"));
    binding.transport = transport;
    binding.source = source;
    binding.connection_key = value_of(connection_key);
    ipadr2regs.emplace(binding_source_text(transport, source), binding.call_id);
    return binding;
}

// The engine's SIP socket on loopback, empty registrar tables, the moved
// clock at zero and the control half's messages recorded. The engine mutex
// is held from SetUp to TearDown.
class registrar_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        control_half() = &posted;
        test_clock::offset() = 0;
        rtimestamp_source = test_clock::now;
        srv_run_mutex.lock();
        clear_bindings();
        transport_test::clear_sip_tables();
        ASSERT_TRUE(sip_sockets[str(engine_socket)].bind(0, loopback4(), false));
        clear_ctrl_queue();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        clear_bindings();
        transport_test::clear_sip_tables();
        clear_ctrl_queue();
        srv_run_mutex.unlock();
        rtimestamp_source = monotonic_clock;
        test_clock::offset() = 0;
        control_half() = nullptr;
    }
    // A loopback stream whose server end is entered in sip_connections (idle
    // drop armed); the result is its key.
    std::string open_connection(transport_test::stream_pair& pair) REQUIRES(srv_run_mutex)
    {
        EXPECT_TRUE(pair.open());
        sip_connection connection(pair.server_end);
        connection.key = ip_port_to_text(pair.server_end.get_peer());
        sip_connection* entry = insert_sip_connection(connection);
        EXPECT_NE(entry, nullptr);
        if (entry != nullptr) entry->schedule_drop();
        return text_of(connection.key);
    }
    // The same connection kept open through every move of the test's clock.
    std::string open_lasting_connection(transport_test::stream_pair& pair) REQUIRES(srv_run_mutex)
    {
        const std::string key = open_connection(pair);
        if (sip_connection* connection = find_sip_connection(str(key.c_str()))) {
            connection->drop_timeout = 86400;
            connection->schedule_drop();
        }
        return key;
    }
    // Moves the clock on and runs what fell due.
    void advance_ms(int64_t ms) REQUIRES(srv_run_mutex)
    {
        test_clock::offset() += ms * 1000000;
        run_due_timers();
    }

    control_half_record posted;
};

}  // namespace binding_test
