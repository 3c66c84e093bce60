// The endpoint object: roles, start of DTLS, the retransmission schedule,
// reset, the trace line's form, and the dispatch of received records to the
// handshake (through the stand-in handshake while the real one is missing).
#include <gtest/gtest.h>

#include "tests/crypto/tls/tls_test_util.h"
#include "tests/support/tls_handshake_stub.h"

namespace {

TEST(tls_endpoint, roles)
{
    tls endpoint;
    EXPECT_TRUE(endpoint.is_server());
    endpoint.start_client();
    EXPECT_FALSE(endpoint.is_server());
    // The ClientHello went into the output.
    EXPECT_FALSE(endpoint.send(str()).empty());

    tls dtls_server;
    dtls_server.start_dtls(false);
    EXPECT_TRUE(dtls_server.is_server());
    EXPECT_TRUE(dtls_server.dtls);
    EXPECT_TRUE(dtls_server.dtls_started);
    EXPECT_TRUE(dtls_server.flight_ready);
    EXPECT_FALSE(dtls_server.verify);
    EXPECT_TRUE(dtls_server.flight.empty());

    tls dtls_client;
    dtls_client.srtp_keys_ready = true;
    dtls_client.retry_interval = 16;
    dtls_client.start_dtls(true);
    EXPECT_FALSE(dtls_client.is_server());
    EXPECT_FALSE(dtls_client.srtp_keys_ready);
    EXPECT_EQ(dtls_client.retry_interval, 1);
    EXPECT_FALSE(dtls_client.flight.empty());
    EXPECT_TRUE(dtls_client.send(str()).empty());
}

TEST(tls_endpoint, retransmission_schedule)
{
    tls endpoint;
    std::vector<int> delays;
    while (endpoint.dtls_retry()) delays.push_back(endpoint.dtls_retry_time());
    EXPECT_EQ(delays, (std::vector<int>{1, 2, 4, 8, 16, 32}));
    EXPECT_EQ(endpoint.retry_interval, 64);
    endpoint.retry_interval = 61;
    EXPECT_EQ(endpoint.dtls_retry_time(), 60);
    EXPECT_EQ(endpoint.retry_interval, 61);
}

void never_called(const str&) {}

TEST(tls_endpoint, reset_keeps_only_keys_fingerprint_and_timer)
{
    keyed_pair pair(tls_version::tls12, 0x009C);
    tls& endpoint = pair.client;
    endpoint.set_description(bytes("smtp"));
    endpoint.set_domain(4);
    endpoint.fingerprint = bytes("AB:CD");
    endpoint.srtp_key_material = pattern(60);
    endpoint.retry_timer.callback(http_thread_queue, rtimestamp::s2ticks(5), callback_argument(never_called, str()));
    endpoint.set_peer_name(bytes("pbx.example.com"));
    endpoint.send(bytes("pending"));
    endpoint.reset();
    EXPECT_TRUE(endpoint.is_server());
    EXPECT_TRUE(endpoint.description.empty());
    EXPECT_EQ(endpoint.domain_id, 0);
    EXPECT_TRUE(endpoint.peer_name.empty());
    EXPECT_FALSE(endpoint.handshake_done);
    EXPECT_FALSE(endpoint.write_active);
    EXPECT_TRUE(endpoint.verify);
    EXPECT_TRUE(endpoint.params.master_secret.empty());
    EXPECT_FALSE(endpoint.gcm_write.has_key());
    EXPECT_EQ(text_of(endpoint.fingerprint), "AB:CD");
    EXPECT_EQ(endpoint.srtp_key_material, pattern(60));
    EXPECT_TRUE(endpoint.retry_timer.pending());
    endpoint.retry_timer.clear();
}

TEST(tls_endpoint, trace_lines)
{
    tls_log_capture log;
    tls endpoint;
    endpoint.set_description(bytes("HTTPS 10.0.0.1"));
    endpoint.trace(bytes("send_alert"), unhex("0228"));
    EXPECT_EQ(log.level_of("HTTPS 10.0.0.1: send_alert(0228)"), 9);
    endpoint.session_id = unhex("0a0b0c0d0e0f");
    endpoint.trace(bytes("process_finished"), unhex("ff"));
    EXPECT_TRUE(log.has("HTTPS 10.0.0.1: [0a0b0c0d] process_finished(ff)"));
    endpoint.trace_secret(bytes("Master Secret"));
    EXPECT_TRUE(log.has("HTTPS 10.0.0.1: [0a0b0c0d] Master Secret(***)"));

    // Below level 9 nothing is written.
    set_log_level(log_category::TLS, str("8"));
    clear_log();
    endpoint.trace(bytes("send_alert"), unhex("0228"));
    EXPECT_TRUE(log.lines().empty());

    // A tenant domain's log gets the lines when it wants them.
    set_domain_log_length(3, -1);
    set_domain_log_level(3, log_category::TLS, str("9"));
    endpoint.set_domain(3);
    endpoint.trace(bytes("send_alert"), unhex("0228"));
    EXPECT_TRUE(log.lines().empty());
    log_mutex.lock("trace_lines", 1);
    ASSERT_FALSE(get_domain_log(3).entries.empty());
    EXPECT_EQ(text_of(get_domain_log(3).entries.back().text), "HTTPS 10.0.0.1: [0a0b0c0d] send_alert(0228)");
    log_mutex.unlock("trace_lines", 2);
    set_domain_log_level(3, log_category::TLS, str("0"));
}

TEST(tls_endpoint, handshake_records_reach_the_handshake_as_whole_messages)
{
    tls server;
    size_t start = tls_handshake_calls().size();
    // Two messages in one record, then one split over two records, then a
    // HelloRequest and a Finished, which stay out of the transcript here.
    str two = unhex("0100000361626302000001") + bytes("z");
    str split = unhex("0b000005") + bytes("hello");
    server.receive(tls_record(22, 0x0303, two) + tls_record(22, 0x0303, split.leftstr(6)));
    EXPECT_EQ(tls_handshake_calls().size() - start, 2u);
    server.receive(tls_record(22, 0x0303, split.midstr(6) + unhex("00000000") + unhex("1400000c") + pattern(12)));
    std::vector<tls_handshake_call> calls(tls_handshake_calls().begin() + long(start), tls_handshake_calls().end());
    ASSERT_EQ(calls.size(), 5u);
    const int types[] = {1, 2, 11, 0, 20};
    for (int i = 0; i < 5; i++) EXPECT_EQ(calls[size_t(i)].handshake_type, types[i]);
    EXPECT_EQ(text_of(calls[0].body), "abc");
    EXPECT_EQ(text_of(calls[2].body), "hello");
    EXPECT_EQ(calls[2].message, split);
    EXPECT_EQ(server.handshake_messages, two + split);

    // A ChangeCipherSpec goes to the handshake as well.
    server.receive(tls_record(20, 0x0303, unhex("01")));
    EXPECT_EQ(tls_handshake_calls().back().kind, 20);
}

}  // namespace
