// sip_connection: framing of SIP and STUN on a stream, the 64 KiB bound and
// unframable streams, the table and its refusals, the idle drop on the
// engine timer queue, writing, the TLS seam, and a listener served end to
// end over loopback (pipelining, keep-alives, an endless header block).
#include "sip/transport/sip_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/net/access_list.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/transport/stun.h"
#include "tests/sip/transport/transport_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

std::string options_request(const std::string& call_id, const std::string& body = "")
{
    std::string text = "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n"
                       "Via: SIP/2.0/TCP 127.0.0.1:5999;branch=z9hG4bK-" + call_id + "\r\n"
                       "Call-ID: " + call_id + "\r\n"
                       "CSeq: 1 OPTIONS\r\n";
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

std::string stun_binding_request(char id_byte)
{
    std::string message = {'\x00', '\x01', '\x00', '\x00'};
    message.append(16, id_byte);
    return message;
}

// Every test starts and ends with empty tables and an empty timer queue.
class connection_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        reset();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        reset();
    }
    // Enters the pair's server end in the connection table, as an accept
    // does; the pair keeps only its client end.
    static sip_connection* enter_server_end(stream_pair& pair) REQUIRES(srv_run_mutex)
    {
        sip_connection built(pair.server_end);
        built.key = ip_port_to_text(pair.server_end.get_peer());
        pair.server_end = tcp::connection();
        sip_connection* entry = insert_sip_connection(built);
        built.connection = tcp::connection();
        return entry;
    }
    static void reset() REQUIRES(srv_run_mutex)
    {
        sip_connections.clear();
        sip_close_ports();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
    }
};

// ---- framing ------------------------------------------------------------------

struct framing_case {
    const char* name;
    std::vector<std::string> reads;
    // Messages delivered after each read, counted from the start.
    std::vector<size_t> delivered_after;
    std::vector<std::string> expected;
    std::string left_over;
};

std::vector<framing_case> framing_cases()
{
    const std::string a = options_request("a");
    const std::string b = options_request("b", "v=0\r\n");
    const std::string with_body = options_request("c", std::string(100, 'x'));
    const std::string without_length = "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\nCall-ID: d\r\n\r\n";
    const std::string compact = "MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nCall-ID: e\r\nl: 5\r\n\r\nhello";
    std::string stun_short = {'\x00', '\x01', '\x00', '\x08'};
    stun_short.append(16, 'q');
    return {
        {"two_messages_in_one_read", {a + b}, {2}, {a, b}, ""},
        {"body_split_over_reads", {with_body.substr(0, with_body.size() - 40), with_body.substr(with_body.size() - 40)},
         {0, 1}, {with_body}, ""},
        {"header_split_over_reads", {a.substr(0, 20), a.substr(20)}, {0, 1}, {a}, ""},
        {"missing_length_means_no_body", {without_length + "hello"}, {1}, {without_length}, "hello"},
        {"compact_length_header", {compact}, {1}, {compact}, ""},
        {"keep_alive_alone_is_consumed", {"\r\n\r\n"}, {0}, {}, ""},
        {"keep_alives_between_pipelined_messages", {"\r\n\r\n" + a + "\r\n\r\n\r\n" + b + "\r\n"}, {2}, {a, b}, ""},
        {"tab_before_a_message_does_not_stay", {"\t" + a}, {1}, {a}, ""},
        {"stun_between_two_messages_is_taken_out", {a + stun_binding_request('s') + b}, {2}, {a, b}, ""},
        {"stun_waits_for_its_announced_length", {stun_short + "1234", "5678" + a}, {0, 1}, {a}, ""},
        {"two_stun_messages_in_one_read", {stun_binding_request('1') + stun_binding_request('2') + a}, {1}, {a}, ""},
    };
}

class framing : public ::testing::TestWithParam<framing_case> {
protected:
    void SetUp() override { sip_connections.clear(); }
};

TEST_P(framing, delivers_every_complete_message_in_order)
{
    mutex_guard engine(srv_run_mutex);
    const framing_case& c = GetParam();
    packet_recorder recorder;
    sip_connection connection{tcp::connection()};
    connection.key = "192.0.2.1:5060";
    for (size_t i = 0; i < c.reads.size(); i++) {
        EXPECT_TRUE(connection.handle_input(str(c.reads[i].data(), int(c.reads[i].size()))));
        EXPECT_EQ(recorder.packets.size(), c.delivered_after[i]) << "after read " << i;
    }
    ASSERT_EQ(recorder.packets.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); i++) {
        EXPECT_EQ(recorder.packets[i].packet, c.expected[i]) << "message " << i;
        EXPECT_EQ(recorder.packets[i].socket_name, "192.0.2.1:5060");
        EXPECT_EQ(recorder.packets[i].transport, "tcp");
    }
    EXPECT_EQ(text_of(connection.input), c.left_over);
}

INSTANTIATE_TEST_SUITE_P(stream, framing, ::testing::ValuesIn(framing_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct bound_case {
    const char* name;
    std::vector<std::string> reads;
    // handle_input's answer after each read.
    std::vector<bool> sound_after;
    const char* log_line;
};

std::vector<bound_case> bound_cases()
{
    std::string endless_headers = "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n";
    while (endless_headers.size() < 70000) endless_headers += "X-Filler: 0123456789abcdef\r\n";
    std::string huge_body = "MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: 100000\r\n\r\n";
    std::string part(30000, 'b');
    std::string just_below = "MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: 70000\r\n\r\n";
    just_below += std::string(65536 - just_below.size(), 'c');
    return {
        {"endless_header_block", {endless_headers.substr(0, 32768), endless_headers.substr(32768)}, {true, false},
         "Received too long packet"},
        {"body_beyond_the_bound", {huge_body + part, part, part}, {true, true, false}, "Received too long packet"},
        {"exactly_the_bound_still_waits", {just_below}, {true}, nullptr},
        {"unreadable_length", {"MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: 12abc\r\n\r\n"}, {false},
         "SIP 192.0.2.1:5060 sent a message whose length cannot be read"},
        {"negative_length", {"MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: -5\r\n\r\n"}, {false},
         "SIP 192.0.2.1:5060 sent a message whose length cannot be read"},
        {"length_beyond_any_string", {"MESSAGE sip:pbx@127.0.0.1 SIP/2.0\r\nContent-Length: 99999999999\r\n\r\n"},
         {false}, "Received too long packet"},
    };
}

class framing_bound : public ::testing::TestWithParam<bound_case> {};

TEST_P(framing_bound, a_stream_that_cannot_be_framed_ends)
{
    mutex_guard engine(srv_run_mutex);
    const bound_case& c = GetParam();
    log_capture log;
    packet_recorder recorder;
    sip_connection connection{tcp::connection()};
    connection.key = "192.0.2.1:5060";
    for (size_t i = 0; i < c.reads.size(); i++) {
        EXPECT_EQ(connection.handle_input(str(c.reads[i].data(), int(c.reads[i].size()))), c.sound_after[i])
            << "after read " << i;
    }
    EXPECT_TRUE(recorder.packets.empty());
    if (c.log_line) {
        EXPECT_EQ(log.level_of(c.log_line), 4);
    } else {
        EXPECT_EQ(log.count_containing(""), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(stream, framing_bound, ::testing::ValuesIn(bound_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(connection_test, messages_framed_before_an_unframable_part_are_still_delivered)
{
    mutex_guard engine(srv_run_mutex);
    packet_recorder recorder;
    sip_connection connection{tcp::connection()};
    std::string a = options_request("a");
    std::string bad = "MESSAGE sip:x SIP/2.0\r\nContent-Length: x\r\n\r\n";
    EXPECT_FALSE(connection.handle_input(str((a + bad).c_str())));
    ASSERT_EQ(recorder.packets.size(), 1u);
    EXPECT_EQ(recorder.packets[0].packet, a);
}

// ---- STUN on a stream -----------------------------------------------------------

TEST_F(connection_test, a_stun_binding_request_is_answered_with_the_peer_address)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection connection(pair.server_end);
    std::string request = stun_binding_request('k');
    ASSERT_TRUE(connection.handle_input(str(request.data(), int(request.size()))));

    std::string answer = pair.client_read(2000, 20);
    ASSERT_GE(answer.size(), 20u);
    stun_packet response(str(answer.data(), int(answer.size())), false);
    EXPECT_EQ(response.type, 0x0101);
    EXPECT_EQ(text_of(response.transaction_id), std::string(16, 'k'));
    ip_port peer = pair.server_end.get_peer();
    EXPECT_EQ(response.mapped_address, stun_address_value(1, peer.address, peer.port));
}

TEST_F(connection_test, other_stun_types_are_logged_and_consumed)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    packet_recorder recorder;
    sip_connection connection{tcp::connection()};
    std::string indication = {'\x01', '\x11', '\x00', '\x00'};
    indication.append(16, 'i');
    std::string a = options_request("a");
    EXPECT_TRUE(connection.handle_input(str((indication + a).data(), int(indication.size() + a.size()))));
    EXPECT_EQ(log.level_of("STUN: Type 273 not handled"), 8);
    ASSERT_EQ(recorder.packets.size(), 1u);
    EXPECT_TRUE(connection.input.empty());
}

// ---- the table ------------------------------------------------------------------

TEST_F(connection_test, an_entry_keeps_its_key_and_a_second_insert_keeps_the_first)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair first, second;
    ASSERT_TRUE(first.open());
    ASSERT_TRUE(second.open());
    sip_connection one(first.server_end);
    one.key = "127.0.0.1:40000";
    one.registrations.insert("reg-1");
    sip_connection two(second.server_end);
    two.key = "127.0.0.1:40000";

    uint64_t generation = sip_tables_generation;
    sip_connection* entry = insert_sip_connection(one);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(sip_tables_generation, generation + 1);
    EXPECT_EQ(insert_sip_connection(two), entry);
    EXPECT_EQ(sip_tables_generation, generation + 1);
    EXPECT_EQ(sip_connections_size(), 1);
    EXPECT_EQ(entry->connection.get_socket(), first.server_end.get_socket());
    EXPECT_EQ(entry->registrations.count("reg-1"), 1u);
    EXPECT_EQ(find_sip_connection("127.0.0.1:40000"), entry);
    EXPECT_EQ(find_sip_connection("127.0.0.1:40001"), nullptr);
}

TEST_F(connection_test, handles_without_a_socket_take_no_slot)
{
    mutex_guard engine(srv_run_mutex);
    // A connect that failed at once.
    sip_connection failed_connect{tcp::connection(ip_port(str(), 5060), true)};
    failed_connect.key = "0.0.0.0:5060";
    EXPECT_EQ(insert_sip_connection(failed_connect), nullptr);

    // A black-listed peer: the accept closes its socket at once.
    tcp listener;
    ASSERT_TRUE(listener.bind(0, true, loopback4()));
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), listener.get_port()), where);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    bw_add_source(ip_port(loopback4(), 0), 32, false, bw_transport::prefix_only);
    tcp::connection refused(listener);
    bw_clear_all();
    close(client);
    sip_connection refused_peer(refused);
    refused_peer.key = ip_port_to_text(refused.get_peer());
    EXPECT_EQ(refused.get_peer().address, loopback4());
    EXPECT_EQ(insert_sip_connection(refused_peer), nullptr);
    EXPECT_TRUE(sip_connections.empty());
}

TEST_F(connection_test, a_copy_starts_with_an_idle_drop_and_objects_are_counted)
{
    int objects = sip_connection_objects_size();
    {
        sip_connection original{tcp::connection()};
        original.key = "k";
        original.drop_timeout = 100;
        original.schedule_drop();
        ASSERT_TRUE(original.drop_timer.pending());
        sip_connection copy(original);
        EXPECT_EQ(sip_connection_objects_size(), objects + 2);
        EXPECT_EQ(copy.key, "k");
        EXPECT_EQ(copy.drop_timeout, 8);
        EXPECT_FALSE(copy.drop_timer.pending());
    }
    EXPECT_EQ(sip_connection_objects_size(), objects);
    // The destroyed original took its arming off the queue.
    EXPECT_EQ(sip_thread_queue.size(), 0);
}

// ---- the idle drop --------------------------------------------------------------

TEST_F(connection_test, an_idle_connection_is_dropped_after_its_time_out)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection* entry = enter_server_end(pair);
    ASSERT_NE(entry, nullptr);

    entry->schedule_drop();
    EXPECT_EQ(entry->drop_timer.remaining_seconds(), 8);
    // A registration of 3600 s raises the time-out; arming again replaces.
    entry->drop_timeout = 3600 + 8;
    entry->schedule_drop();
    EXPECT_EQ(entry->drop_timer.remaining_seconds(), 3608);
    EXPECT_EQ(sip_thread_queue.size(), 1);

    uint64_t generation = sip_tables_generation;
    sip_thread_queue.next();
    EXPECT_TRUE(sip_connections.empty());
    EXPECT_EQ(sip_tables_generation, generation + 1);
    EXPECT_TRUE(pair.client_sees_close());
}

// Only a completed message (or STUN message) counts as life: a peer that
// trickles the start of a message, or only keep-alive blanks, is dropped as
// if it had sent nothing.
TEST_F(connection_test, only_a_completed_message_re_arms_the_idle_drop)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection* entry = enter_server_end(pair);
    ASSERT_NE(entry, nullptr);
    packet_recorder recorder;

    const std::string message = options_request("trickle");
    const struct {
        std::string read;
        bool re_armed;
    } reads[] = {
        {"\r\n\r\n", false},
        {message.substr(0, 20), false},
        {message.substr(20, 30), false},
        {message.substr(50), true},
        {stun_binding_request('t'), true},
    };
    for (size_t i = 0; i < std::size(reads); i++) {
        entry->drop_timer.clear();
        EXPECT_TRUE(entry->handle_input(str(reads[i].read.data(), int(reads[i].read.size()))));
        EXPECT_EQ(entry->drop_timer.pending(), reads[i].re_armed) << "read " << i;
    }
    ASSERT_EQ(recorder.packets.size(), 1u);
    EXPECT_EQ(recorder.packets[0].packet, message);
}

TEST_F(connection_test, no_drop_is_armed_without_a_positive_time_out)
{
    sip_connection connection{tcp::connection()};
    connection.key = "k";
    connection.drop_timeout = 0;
    connection.schedule_drop();
    EXPECT_FALSE(connection.drop_timer.pending());
    connection.drop_timeout = -3;
    connection.schedule_drop();
    EXPECT_FALSE(connection.drop_timer.pending());
}

// ---- writing --------------------------------------------------------------------

int wake_calls = 0;
void count_wake()
{
    wake_calls++;
}

TEST_F(connection_test, output_the_socket_does_not_take_stays_queued_and_wakes_the_sip_thread)
{
    mutex_guard engine(srv_run_mutex);
    stream_pair pair;
    ASSERT_TRUE(pair.open());
    sip_connection connection(pair.server_end);
    EXPECT_TRUE(connection.send("hello"));
    EXPECT_EQ(pair.client_read(2000, 5), "hello");

    wake_calls = 0;
    sip_thread_wake = count_wake;
    std::string block(1 << 20, 'z');
    // The client reads nothing: the socket buffers fill and the rest waits.
    for (int i = 0; i < 64 && !connection.connection.output_pending(); i++) {
        EXPECT_TRUE(connection.send(str(block.data(), int(block.size()))));
    }
    EXPECT_TRUE(connection.connection.output_pending());
    EXPECT_GT(wake_calls, 0);
    sip_thread_wake = wake_sip_loop;

    connection.append_raw("tail");
    EXPECT_TRUE(connection.connection.output_pending());
}

// ---- TLS through the seam -------------------------------------------------------

// A stand-in TLS layer: records are the bytes XORed with 0x5A; "HELLO"
// is a handshake answered with "WELCOME"; "BAD" fails the endpoint.
struct fake_tls {
    bool server = false;
    bool failed = false;
    std::string to_write;
};

std::string scramble(const std::string& text)
{
    std::string result = text;
    for (char& c : result) c = char(c ^ 0x5A);
    return result;
}

int released = 0;

sip_tls_functions fake_tls_functions()
{
    sip_tls_functions functions;
    functions.create = [](bool server) {
        auto* endpoint = new fake_tls;
        endpoint->server = server;
        return reinterpret_cast<sip_tls_endpoint*>(endpoint);
    };
    functions.release = [](sip_tls_endpoint* endpoint) {
        released++;
        delete reinterpret_cast<fake_tls*>(endpoint);
    };
    functions.receive = [](sip_tls_endpoint* endpoint, const str& bytes) {
        auto* state = reinterpret_cast<fake_tls*>(endpoint);
        std::string data = text_of(bytes);
        if (data == "HELLO") {
            state->to_write += "WELCOME";
            return str();
        }
        if (data == "BAD") {
            state->failed = true;
            return str();
        }
        std::string plain = scramble(data);
        return str(plain.data(), int(plain.size()));
    };
    functions.send = [](sip_tls_endpoint* endpoint, const str& text) {
        auto* state = reinterpret_cast<fake_tls*>(endpoint);
        std::string out = state->to_write + scramble(text_of(text));
        state->to_write.clear();
        return str(out.data(), int(out.size()));
    };
    functions.failed = [](sip_tls_endpoint* endpoint) { return reinterpret_cast<fake_tls*>(endpoint)->failed; };
    return functions;
}

TEST_F(connection_test, tls_connections_read_and_write_through_the_tls_layer)
{
    mutex_guard engine(srv_run_mutex);
    sip_tls_functions saved = sip_tls;
    sip_tls = fake_tls_functions();
    released = 0;
    {
        stream_pair pair;
        ASSERT_TRUE(pair.open());
        packet_recorder recorder;
        sip_connection connection(pair.server_end);
        connection.key = "127.0.0.1:1";
        connection.start_tls(true);
        ASSERT_TRUE(connection.tls_flag);
        EXPECT_TRUE(reinterpret_cast<fake_tls*>(connection.tls_endpoint.get())->server);

        // The handshake answer is written at once; no application data yet.
        EXPECT_TRUE(connection.take_wire_bytes("HELLO").empty());
        EXPECT_EQ(pair.client_read(2000, 7), "WELCOME");

        std::string a = options_request("a");
        std::string wire = scramble(a);
        str application = connection.take_wire_bytes(str(wire.data(), int(wire.size())));
        EXPECT_EQ(text_of(application), a);
        EXPECT_TRUE(connection.handle_input(application));
        ASSERT_EQ(recorder.packets.size(), 1u);
        EXPECT_EQ(recorder.packets[0].transport, "tls");

        EXPECT_TRUE(connection.send("SIP/2.0 200 OK\r\n\r\n"));
        EXPECT_EQ(pair.client_read(2000, 18), scramble("SIP/2.0 200 OK\r\n\r\n"));

        // Copies share the endpoint; it goes with the last of them.
        {
            sip_connection copy(connection);
            EXPECT_EQ(copy.tls_endpoint.get(), connection.tls_endpoint.get());
        }
        EXPECT_EQ(released, 0);
        EXPECT_FALSE(connection.tls_failed());
        connection.take_wire_bytes("BAD");
        EXPECT_TRUE(connection.tls_failed());
    }
    EXPECT_EQ(released, 1);
    sip_tls = saved;
}

TEST_F(connection_test, a_tls_connection_without_a_tls_layer_carries_nothing)
{
    mutex_guard engine(srv_run_mutex);
    sip_tls_functions saved = sip_tls;
    sip_tls = sip_tls_functions();
    sip_connection connection{tcp::connection()};
    connection.start_tls(true);
    EXPECT_TRUE(connection.tls_failed());
    EXPECT_TRUE(connection.take_wire_bytes("client hello").empty());
    EXPECT_FALSE(connection.send("text"));
    sip_tls = saved;

    sip_connection plain{tcp::connection()};
    EXPECT_FALSE(plain.tls_failed());
    EXPECT_EQ(plain.take_wire_bytes("as is"), "as is");
}

// ---- a listener served end to end -----------------------------------------------

TEST_F(connection_test, a_listener_frames_pipelined_messages_and_drops_an_endless_header_block)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    tcp_tls_socket& listener = sip_listeners["1"];
    ASSERT_TRUE(listener.listener.bind(0, true, loopback4()));
    packet_recorder recorder;
    serving_loop loop;

    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), listener.listener.get_port()), where);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_TRUE(loop.run_until([] { return sip_connections.size() == 1; }, 2000));
    std::string key = text_of(sip_connections.begin()->first);
    EXPECT_TRUE(sip_connections.begin()->second.drop_timer.pending());

    auto write_all = [&](const std::string& bytes) {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    };
    std::string a = options_request("a"), b = options_request("b", "body"), c = options_request("c");
    write_all(a + "\r\n\r\n" + b);
    ASSERT_TRUE(loop.run_until([&] { return recorder.packets.size() == 2; }, 2000));
    // A keep-alive, then the third message in two segments.
    write_all("\r\n\r\n");
    loop.pass(50);
    write_all(c.substr(0, 30));
    loop.pass(50);
    EXPECT_EQ(recorder.packets.size(), 2u);
    write_all(c.substr(30));
    ASSERT_TRUE(loop.run_until([&] { return recorder.packets.size() == 3; }, 2000));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(recorder.packets[size_t(i)].packet, (std::vector<std::string>{a, b, c})[size_t(i)]);
        EXPECT_EQ(recorder.packets[size_t(i)].socket_name, key);
        EXPECT_EQ(recorder.packets[size_t(i)].transport, "tcp");
        EXPECT_EQ(ip_port_to_text(recorder.packets[size_t(i)].source), str(key.c_str()));
    }
    // Nothing more to read is no close.
    loop.pass(50);
    EXPECT_EQ(sip_connections.size(), 1u);

    std::string endless = "OPTIONS sip:pbx@127.0.0.1 SIP/2.0\r\n";
    while (endless.size() < 80000) endless += "X-Filler: 0123456789abcdef0123456789abcdef\r\n";
    write_all(endless);
    ASSERT_TRUE(loop.run_until([] { return sip_connections.empty(); }, 3000));
    EXPECT_EQ(loop.closed, std::vector<std::string>{key});
    EXPECT_EQ(log.level_of("Received too long packet"), 4);
    EXPECT_EQ(recorder.packets.size(), 3u);

    char byte;
    pollfd p{client, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    EXPECT_LE(recv(client, &byte, 1, 0), 0);
    close(client);
}

TEST_F(connection_test, a_peer_that_closes_ends_its_entry)
{
    mutex_guard engine(srv_run_mutex);
    tcp_tls_socket& listener = sip_listeners["1"];
    ASSERT_TRUE(listener.listener.bind(0, true, loopback4()));
    serving_loop loop;
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), listener.listener.get_port()), where);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_TRUE(loop.run_until([] { return sip_connections.size() == 1; }, 2000));
    close(client);
    ASSERT_TRUE(loop.run_until([] { return sip_connections.empty(); }, 2000));
    EXPECT_EQ(loop.closed.size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
