// DTLS records and flights: fragmentation of sent handshake messages, epochs
// and sequence numbers of retransmitted flights, protection per suite, the
// replay window, epoch checks, bad and truncated datagrams, and reassembly of
// received fragments by offset.
#include <gtest/gtest.h>

#include "crypto/tls/dtls_replay_window.h"
#include "crypto/tls/handshake_reassembly.h"
#include "tests/crypto/tls/tls_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct dtls_header {
    int type;
    int version;
    int epoch;
    uint64_t sequence;
    int length;
};

dtls_header header_of(const str& record)
{
    dtls_header h{};
    h.type = static_cast<unsigned char>(record[0]);
    h.version = int(bytes_to_int(record.midstr(1, 2)));
    h.epoch = int(bytes_to_int(record.midstr(3, 2)));
    for (int i = 5; i < 11; i++) h.sequence = h.sequence << 8 | static_cast<unsigned char>(record[i]);
    h.length = int(bytes_to_int(record.midstr(11, 2)));
    return h;
}

int u24_at(const str& s, int at)
{
    return int(bytes_to_int(s.midstr(at, 3)));
}

// A handshake fragment: type, message length, message_seq, offset, piece.
str fragment(int type, int length, int sequence, int offset, const str& piece)
{
    return one_byte(type) + str(static_cast<unsigned char>(0), 1) + be16(length) + be16(sequence) +
           str(static_cast<unsigned char>(0), 1) + be16(offset) + str(static_cast<unsigned char>(0), 1) +
           be16(piece.length()) + piece;
}

// A client in the middle of its handshake traces a HelloRequest and
// otherwise ignores it, so HelloRequests show which messages the intake
// handed on, whole, and in what order: the bodies of the trace lines.
struct hello_request_probe {
    tls_log_capture log;
    tls endpoint;
    hello_request_probe()
    {
        endpoint.dtls = true;
        endpoint.params.entity = 1;
        endpoint.expected = tls_handshake_step::server_hello;
    }
    std::vector<std::string> delivered() const
    {
        std::vector<std::string> out;
        const std::string head = "process_hello_request(";
        for (const std::string& line : log.lines())
            if (line.compare(0, head.size(), head) == 0) out.push_back(line.substr(head.size(), line.size() - head.size() - 1));
        return out;
    }
};

TEST(dtls_record, handshake_message_is_cut_into_fragments_of_1400_bytes)
{
    tls server;
    server.dtls = true;
    server.version = be16(tls_version::dtls12);
    str body = pattern(3000);
    server.send_handshake(11, body);
    ASSERT_EQ(server.flight.size(), 3u);
    const int offsets[] = {0, 1400, 2800}, lengths[] = {1400, 1400, 200};
    for (int i = 0; i < 3; i++) {
        const str& f = server.flight[size_t(i)].data;
        EXPECT_EQ(static_cast<unsigned char>(f[0]), 11);
        EXPECT_EQ(u24_at(f, 1), 3000);
        EXPECT_EQ(int(bytes_to_int(f.midstr(4, 2))), 0);  // one message_seq
        EXPECT_EQ(u24_at(f, 6), offsets[i]);
        EXPECT_EQ(u24_at(f, 9), lengths[i]);
        EXPECT_EQ(f.midstr(12), body.midstr(offsets[i], lengths[i]));
        EXPECT_EQ(server.flight[size_t(i)].handshake_type, 11);
    }
    // The transcript holds the message whole, with offset 0 and full length.
    EXPECT_EQ(server.handshake_messages, fragment(11, 3000, 0, 0, body).leftstr(9) + str(static_cast<unsigned char>(0), 1) +
                                             be16(3000) + body);
    // An empty body is one empty fragment, under the next message_seq.
    server.send_hello_done();
    ASSERT_EQ(server.flight.size(), 4u);
    EXPECT_EQ(hex(server.flight[3].data), "0e0000000001000000000000");
}

TEST(dtls_record, every_retransmission_sends_change_cipher_spec_in_epoch_0_and_finished_in_epoch_1)
{
    keyed_pair pair(tls_version::dtls12, 0x009C, true);
    tls& client = pair.client;
    client.flight.clear();
    client.dtls_epoch = 0;
    client.send_handshake(16, pattern(10));
    client.send_change_cipher_spec();
    client.send_handshake(20, pattern(12));
    ASSERT_EQ(client.flight.size(), 3u);
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::vector<str> records = client.get_dtls_flight();
        ASSERT_EQ(records.size(), 3u);
        const int types[] = {22, 20, 22}, epochs[] = {0, 0, 1};
        const uint64_t sequences[] = {uint64_t(2 * round), uint64_t(2 * round + 1), uint64_t(round)};
        for (int i = 0; i < 3; i++) {
            dtls_header h = header_of(records[size_t(i)]);
            EXPECT_EQ(h.type, types[i]);
            EXPECT_EQ(h.version, tls_version::dtls12);
            EXPECT_EQ(h.epoch, epochs[i]);
            EXPECT_EQ(h.sequence, sequences[i]);
        }
        // Epoch 0 is in clear; the Finished is sealed (8 + 24 + 16 bytes).
        EXPECT_EQ(records[1].midstr(13), unhex("01"));
        EXPECT_EQ(header_of(records[2]).length, 8 + 12 + 12 + 16);
    }
    // An alert leaves the flight once sent.
    client.send_alert(tls_alert::internal_error, tls_alert::fatal);
    EXPECT_TRUE(client.flight_ready);
    EXPECT_EQ(client.get_dtls_flight().size(), 4u);
    EXPECT_EQ(client.get_dtls_flight().size(), 3u);
}

const struct {
    const char* name;
    int version;
    int suite;
} dtls_cases[] = {
    {"DTLS 1.2 AES128-SHA", tls_version::dtls12, 0x002F},
    {"DTLS 1.2 AES256-SHA", tls_version::dtls12, 0x0035},
    {"DTLS 1.2 AES128-GCM-SHA256", tls_version::dtls12, 0x009C},
    {"DTLS 1.2 AES256-GCM-SHA384", tls_version::dtls12, 0x009D},
};

// Application records of epoch 1 made by the server's own encoder.
std::vector<str> application_records(keyed_pair& pair, int count)
{
    for (int n = 0; n < count; n++)
        pair.server.flight.push_back(tls::dtls_message{bytes(std::to_string(n)), tls_content::application_data, 0, 1,
                                                       pair.server.version});
    std::vector<str> records = pair.server.get_dtls_flight();
    pair.server.flight.clear();
    return records;
}

TEST(dtls_record, replay_window_drops_repeats_and_records_too_old)
{
    for (const auto& c : dtls_cases) {
        SCOPED_TRACE(c.name);
        keyed_pair pair(c.version, c.suite, true);
        std::vector<str> records = application_records(pair, 70);
        tls& client = pair.client;
        EXPECT_EQ(text_of(client.receive_datagram(records[5])), "5");
        EXPECT_EQ(text_of(client.receive_datagram(records[5])), "");
        EXPECT_EQ(text_of(client.receive_datagram(records[3])), "3");  // late but inside the window
        EXPECT_EQ(text_of(client.receive_datagram(records[69])), "69");
        EXPECT_EQ(text_of(client.receive_datagram(records[5])), "");   // 64 behind: too old
        EXPECT_EQ(text_of(client.receive_datagram(records[6])), "6");  // 63 behind: still in
        EXPECT_EQ(text_of(client.receive_datagram(records[6])), "");
        EXPECT_EQ(text_of(client.receive_datagram(records[68] + records[67])), "6867");
        EXPECT_FALSE(client.failed);
    }
}

TEST(dtls_record, bad_or_truncated_datagrams_are_dropped_alone)
{
    tls_log_capture log;
    keyed_pair pair(tls_version::dtls12, 0x002F, true);
    std::vector<str> records = application_records(pair, 4);
    tls& client = pair.client;
    client.set_description(bytes("webrtc"));
    str altered = records[0];
    altered.set_at(altered.length() - 1, char(altered[altered.length() - 1] ^ 1));
    EXPECT_TRUE(client.receive_datagram(altered).empty());
    EXPECT_FALSE(client.failed);
    EXPECT_TRUE(log.has("webrtc: Dropped a DTLS record that failed its check"));
    EXPECT_TRUE(client.flight.empty());  // no alert either
    // The genuine record still counts: a forged one did not enter the window.
    EXPECT_EQ(text_of(client.receive_datagram(records[0])), "0");

    // A whole record followed by a cut one: the first is taken, the rest of
    // the datagram dropped, and the next datagram does not complete it.
    str cut = records[2].leftstr(20);
    EXPECT_EQ(text_of(client.receive_datagram(records[1] + cut)), "1");
    EXPECT_EQ(text_of(client.receive_datagram(records[2].midstr(20))), "");
    EXPECT_TRUE(client.input_buffer.empty());
    EXPECT_EQ(text_of(client.receive_datagram(records[2] + records[3])), "23");

    // Records of another version family or a wrong length are skipped.
    str tls_like = records[3];
    tls_like.set_at(1, 3);
    EXPECT_TRUE(client.receive_datagram(tls_like).empty());
    EXPECT_FALSE(client.failed);
}

TEST(dtls_record, records_are_taken_only_in_the_read_epoch)
{
    keyed_pair pair(tls_version::dtls12, 0x009C, true);
    std::vector<str> protected_records = application_records(pair, 2);
    tls& client = pair.client;

    // Before the peer's ChangeCipherSpec, epoch 1 records are dropped.
    client.read_active = false;
    client.read_epoch = 0;
    EXPECT_TRUE(client.receive_datagram(protected_records[0]).empty());
    client.activate_read_keys();
    EXPECT_EQ(text_of(client.receive_datagram(protected_records[0])), "0");

    // Application data in clear in epoch 0, and anything in epoch 2, is not.
    EXPECT_TRUE(client.receive_datagram(dtls_record(23, tls_version::dtls12, 0, 9, bytes("forged"))).empty());
    EXPECT_TRUE(client.receive_datagram(dtls_record(23, tls_version::dtls12, 2, 0, bytes("forged"))).empty());
    EXPECT_FALSE(client.failed);

    // A handshake message of epoch 0 that was never seen is not taken now.
    client.dtls_next_receive_seq = 3;
    str transcript = client.handshake_messages;
    client.receive_datagram(dtls_record(22, tls_version::dtls12, 0, 10, fragment(20, 1, 3, 0, bytes("x"))));
    EXPECT_EQ(client.handshake_messages, transcript);
    // But the peer's last message again means our flight was lost.
    client.flight.push_back(tls::dtls_message{unhex("01"), 20, 0, 0, client.version});
    client.flight_ready = false;
    client.receive_datagram(dtls_record(22, tls_version::dtls12, 0, 11, fragment(14, 0, 2, 0, str())));
    EXPECT_TRUE(client.flight_ready);
    EXPECT_EQ(client.handshake_messages, transcript);
    EXPECT_FALSE(client.failed);
}

TEST(dtls_record, fragments_are_reassembled_by_offset)
{
    hello_request_probe probe;
    tls& endpoint = probe.endpoint;
    str body = pattern(3000);
    // Out of order, overlapping, with a repeat; the message is handed on
    // once, when the last missing byte arrives.
    const int pieces[][2] = {{2000, 1000}, {0, 1200}, {0, 1200}, {1000, 1500}};
    for (const auto& p : pieces) {
        EXPECT_TRUE(probe.delivered().empty());
        endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, uint64_t(p[0]),
                                              fragment(0, 3000, 0, p[0], body.midstr(p[0], p[1]))));
    }
    std::vector<std::string> delivered = probe.delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], hex(body));
    EXPECT_EQ(endpoint.dtls_next_receive_seq, 1);

    // A repeat of it is dropped; so is a message two ahead; the next one and
    // two fragments in one record are taken.
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 20, fragment(0, 3000, 0, 0, body.leftstr(10))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 21, fragment(0, 4, 2, 0, bytes("skip"))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 22,
                                          fragment(0, 6, 1, 0, bytes("abc")) + fragment(0, 6, 1, 3, bytes("def"))));
    delivered = probe.delivered();
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[1], hex(bytes("abcdef")));

    // Fragments that disagree with the message or run past it are dropped;
    // a fragment longer than its record spoils only that record.
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 23, fragment(0, 8, 2, 0, bytes("1234"))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 24, fragment(0, 9, 2, 4, bytes("5678"))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 25, fragment(11, 8, 2, 4, bytes("5678"))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 26, fragment(0, 8, 2, 6, bytes("5678"))));
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 27, fragment(0, 8, 2, 4, bytes("5678")).leftstr(14)));
    EXPECT_EQ(probe.delivered().size(), 2u);
    endpoint.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 28, fragment(0, 8, 2, 4, bytes("5678"))));
    delivered = probe.delivered();
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_EQ(delivered[2], hex(bytes("12345678")));
    EXPECT_FALSE(endpoint.failed);
}

TEST(dtls_record, hello_verify_request_restarts_the_transcript)
{
    tls client;
    client.start_dtls(true);
    str first_random = client.params.client_random;
    EXPECT_FALSE(client.handshake_messages.empty());
    client.flight_ready = false;
    client.receive_datagram(dtls_record(22, tls_version::dtls10, 0, 0, fragment(3, 6, 0, 0, unhex("feff03636f6f"))));
    EXPECT_FALSE(client.failed);
    EXPECT_TRUE(client.flight_ready);
    EXPECT_EQ(client.dtls_cookie, bytes("coo"));
    // The transcript now holds only the second ClientHello (message_seq 1),
    // which repeats the first one's random and carries the cookie.
    const str& t = client.handshake_messages;
    ASSERT_GT(t.length(), 12 + 2 + 32 + 1 + 4);
    EXPECT_EQ(static_cast<unsigned char>(t[0]), 1);
    EXPECT_EQ(int(bytes_to_int(t.midstr(1, 3))), t.length() - 12);
    EXPECT_EQ(int(bytes_to_int(t.midstr(4, 2))), 1);
    EXPECT_EQ(t.midstr(12 + 2, 32), first_random);
    EXPECT_EQ(t.midstr(12 + 2 + 32, 5), unhex("0003636f6f"));
    ASSERT_EQ(client.flight.size(), 1u);
    EXPECT_EQ(client.flight[0].version, be16(tls_version::dtls10));
}

TEST(dtls_replay_window, table)
{
    dtls_replay_window window;
    struct step {
        uint64_t sequence;
        bool fresh;
    } const steps[] = {{0, true},    {0, false},    {5, true},   {1, true},   {5, false},
                       {68, true},   {4, false},    {5, false},  {6, true},   {6, false},
                       {1000, true}, {936, false},  {937, true}, {999, true}, {1000, false}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.sequence);
        EXPECT_EQ(window.fresh(s.sequence), s.fresh);
        if (s.fresh) window.accept(s.sequence);
    }
    window.reset();
    EXPECT_TRUE(window.fresh(0));
}

TEST(handshake_reassembly, bounds)
{
    handshake_reassembly r;
    using result = handshake_reassembly::result;
    EXPECT_EQ(r.add(11, handshake_reassembly::max_message + 1, 0, 0, bytes("x")), result::dropped);
    EXPECT_EQ(r.add(11, 10, 0, 8, bytes("xyz")), result::dropped);
    EXPECT_EQ(r.add(11, 10, 0, -1, bytes("x")), result::dropped);
    EXPECT_FALSE(r.active());
    EXPECT_EQ(r.add(14, 0, 4, 0, str()), result::complete);
    EXPECT_EQ(r.add(11, 4, 5, 0, bytes("ab")), result::incomplete);
    EXPECT_EQ(r.add(11, 4, 5, 2, str()), result::incomplete);
    // A new message_seq starts over.
    EXPECT_EQ(r.add(12, 2, 6, 1, bytes("b")), result::incomplete);
    EXPECT_EQ(r.add(12, 2, 6, 0, bytes("a")), result::complete);
    EXPECT_EQ(text_of(r.body()), "ab");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
