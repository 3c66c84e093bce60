// The endpoint object: roles, start of DTLS, the retransmission schedule,
// reset, the trace line's form, and the dispatch of received records to the
// handshake as whole messages.
#include <gtest/gtest.h>

#include "tests/crypto/tls/tls_handshake_test_util.h"

namespace VANTREL_TEST_FILE_ID {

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
    mutex_guard logs(log_mutex);
    ASSERT_FALSE(get_domain_log(3).entries.empty());
    EXPECT_EQ(text_of(get_domain_log(3).entries.back().text), "HTTPS 10.0.0.1: [0a0b0c0d] send_alert(0228)");
    logs.unlock();
    set_domain_log_level(3, log_category::TLS, str("0"));
}

using tls_endpoint_dispatch = tls_handshake_fixture;

TEST_F(tls_endpoint_dispatch, handshake_records_reach_the_handshake_as_whole_messages)
{
    tls client, server;
    client.set_peer_name(bytes("pbx.example.com"));
    client.start_client();
    // The ClientHello split over two records: the server answers only once
    // the second has arrived.
    std::vector<parsed_record> hello = split_records(client.send(str()));
    ASSERT_EQ(hello.size(), 1u);
    str message = hello[0].fragment;
    server.receive(tls_record(22, 0x0301, message.leftstr(6)));
    EXPECT_TRUE(server.send(str()).empty());
    server.receive(tls_record(22, 0x0301, message.midstr(6)));
    EXPECT_EQ(server.handshake_messages.leftstr(message.length()), message);

    // The server's ServerHello, Certificate, ServerKeyExchange and
    // ServerHelloDone put into one record are all handled, in order: the
    // client answers with its flight.
    std::vector<parsed_record> flight = split_records(server.send(str()));
    ASSERT_EQ(flight.size(), 4u);
    str joined;
    for (const parsed_record& r : flight) joined += r.fragment;
    client.receive(tls_record(22, 0x0303, joined));
    EXPECT_FALSE(client.failed);
    std::vector<parsed_record> answer = split_records(client.send(str()));
    ASSERT_EQ(answer.size(), 3u);  // ClientKeyExchange, ChangeCipherSpec, Finished
    EXPECT_EQ(answer[0].type, 22);
    EXPECT_EQ(static_cast<unsigned char>(answer[0].fragment[0]), 16);
    EXPECT_EQ(answer[1].type, 20);
    EXPECT_EQ(client.handshake_messages.leftstr(message.length()), message);

    // A ChangeCipherSpec reaches the handshake as well; on a connection that
    // expects none it ends the handshake.
    tls fresh;
    fresh.receive(tls_record(20, 0x0303, unhex("01")));
    EXPECT_TRUE(fresh.failed);
    EXPECT_EQ(hex(fresh.send(str())), "150301000202" "0a");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
