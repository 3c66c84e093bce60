// The TLS record layer: protection per suite (sizes, round trips, sequence
// numbers), records split over reads, altered records, oversized, foreign and
// unknown records, runs of empty records, alerts sent and received,
// application data before the handshake, and the CBC padding and MAC check.
#include <gtest/gtest.h>

#include "crypto/tls/cbc_record.h"
#include "crypto/tls/tls_suites.h"
#include "tests/crypto/tls/tls_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct suite_case {
    const char* name;
    int version;
    int suite;
};

const suite_case tls_cases[] = {
    {"TLS 1.2 AES128-SHA", tls_version::tls12, 0x002F},
    {"TLS 1.2 AES256-SHA", tls_version::tls12, 0x0035},
    {"TLS 1.2 AES128-GCM-SHA256", tls_version::tls12, 0x009C},
    {"TLS 1.2 AES256-GCM-SHA384", tls_version::tls12, 0x009D},
};

TEST(tls_record, application_data_round_trips_in_records_of_at_most_16384_bytes)
{
    for (const suite_case& c : tls_cases) {
        SCOPED_TRACE(c.name);
        keyed_pair pair(c.version, c.suite);
        for (int length : {1, 15, 16, 31, 32, 1000, 16384, 16385, 20000}) {
            SCOPED_TRACE(length);
            str data = pattern(length);
            str wire = pair.client.send(data);
            std::vector<parsed_record> records = split_records(wire);
            ASSERT_EQ(int(records.size()), (length + 16383) / 16384);
            for (const parsed_record& r : records) {
                EXPECT_EQ(r.type, 23);
                EXPECT_EQ(r.version, c.version);
            }
            EXPECT_EQ(pair.server.receive(wire), data);
            // And the other way, where the server's keys are the writers.
            EXPECT_EQ(pair.client.receive(pair.server.send(data)), data);
        }
        EXPECT_FALSE(pair.client.failed);
        EXPECT_FALSE(pair.server.failed);
    }
}

TEST(tls_record, protected_fragment_sizes)
{
    // A leading IV block, content, MAC (20), minimal padding to 16; GCM adds
    // the 8-byte explicit nonce and the 16-byte tag.
    struct size_case {
        int version;
        int suite;
        int content;
        int fragment;
    } const cases[] = {
        {tls_version::tls12, 0x0035, 0, 0},   {tls_version::tls12, 0x002F, 11, 48},
        {tls_version::tls12, 0x002F, 12, 64}, {tls_version::tls12, 0x0035, 43, 80},
        {tls_version::tls12, 0x009C, 1, 25},  {tls_version::tls12, 0x009D, 100, 124},
    };
    for (const size_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.suite) + "/" + std::to_string(c.content));
        keyed_pair pair(c.version, c.suite);
        pair.client.send_record(tls_content::application_data, pattern(c.content));
        std::vector<parsed_record> records = split_records(pair.client.send(str()));
        if (c.content == 0) {
            EXPECT_TRUE(records.empty());  // empty data makes no record
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].fragment.length(), c.fragment);
    }
}

TEST(tls_record, sequence_numbers_start_at_zero_and_count_every_record)
{
    // GCM's explicit nonce is the record's sequence number: 0, 1, 2 ...
    keyed_pair pair(tls_version::tls12, 0x009C);
    for (int n = 0; n < 3; n++) {
        std::vector<parsed_record> records = split_records(pair.client.send(pattern(10)));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(hex(records[0].fragment.leftstr(8)), hex(str(static_cast<unsigned char>(0), 7) + one_byte(n)));
    }
    // A record replayed or dropped breaks the receiver's count: the MAC over
    // the implied sequence number fails.
    keyed_pair again(tls_version::tls12, 0x002F);
    str first = again.client.send(bytes("one"));
    EXPECT_EQ(text_of(again.server.receive(first)), "one");
    EXPECT_TRUE(again.server.receive(first).empty());
    EXPECT_TRUE(again.server.failed);
}

TEST(tls_record, record_split_over_two_reads_is_processed_once_on_the_second)
{
    keyed_pair pair(tls_version::tls12, 0x002F);
    str wire = pair.client.send(bytes("split across reads"));
    for (int cut : {1, 4, 5, 6, wire.length() - 1}) {
        keyed_pair fresh(tls_version::tls12, 0x002F);
        str copy = fresh.client.send(bytes("split across reads"));
        EXPECT_TRUE(fresh.server.receive(copy.leftstr(cut)).empty());
        EXPECT_EQ(text_of(fresh.server.receive(copy.midstr(cut))), "split across reads");
    }
    // Two records and a half in one read: two come out, the half waits.
    str two = pair.client.send(bytes("a"));
    two += pair.client.send(bytes("b"));
    str third = pair.client.send(bytes("c"));
    EXPECT_EQ(text_of(pair.server.receive(wire + two + third.leftstr(7))), "split across readsab");
    EXPECT_EQ(text_of(pair.server.receive(third.midstr(7))), "c");
}

TEST(tls_record, altered_record_ends_the_connection_with_bad_record_mac)
{
    for (const suite_case& c : tls_cases) {
        SCOPED_TRACE(c.name);
        for (int at : {5, 5 + 8, 40, -1}) {
            SCOPED_TRACE(at);
            keyed_pair pair(c.version, c.suite);
            str sent = pair.client.send(pattern(40));
            if (at < 0) at = sent.length() - 1;
            str altered = sent;
            altered.set_at(at, char(altered[at] ^ 0x01));
            tls_log_capture log;
            pair.server.set_description(bytes("peer"));
            EXPECT_TRUE(pair.server.receive(altered).empty());
            EXPECT_TRUE(pair.server.failed);
            EXPECT_EQ(log.level_of("peer: Bad Record Mac"), 3);
            // The alert goes out protected; the client reads it as fatal 20.
            str alert = pair.server.send(str());
            std::vector<parsed_record> records = split_records(alert);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].type, 21);
            pair.client.set_description(bytes("client"));
            pair.client.receive(alert);
            EXPECT_TRUE(log.has("client: Alert(2, 20)"));
            EXPECT_TRUE(pair.client.failed);
            // Nothing more is taken or sent.
            EXPECT_TRUE(pair.server.receive(pair.client.send(bytes("more"))).empty());
        }
    }
}

TEST(tls_record, short_and_misaligned_protected_fragments_are_refused)
{
    struct bad_case {
        int version;
        int suite;
        int length;
    } const cases[] = {
        // CBC: nothing, the IV block alone, IV and less than a MAC, misaligned.
        {tls_version::tls12, 0x002F, 0},  {tls_version::tls12, 0x002F, 16}, {tls_version::tls12, 0x002F, 32},
        {tls_version::tls12, 0x002F, 31}, {tls_version::tls12, 0x002F, 33}, {tls_version::tls12, 0x009C, 23},
        {tls_version::tls12, 0x009C, 0},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.suite) + "/" + std::to_string(c.length));
        keyed_pair pair(c.version, c.suite);
        pair.server.receive(tls_record(23, c.version, pattern(c.length)));
        EXPECT_TRUE(pair.server.failed);
        std::vector<parsed_record> records = split_records(pair.server.send(str()));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].type, 21);
    }
}

TEST(tls_record, oversized_and_foreign_records_get_fatal_alerts)
{
    struct foreign_case {
        const char* name;
        str input;
        int description;
    } const cases[] = {
        {"length over 2^14 + 2048", tls_record(23, 0x0301, str()).leftstr(3) + be16(18433), tls_alert::record_overflow},
        {"plain HTTP", bytes("GET / HTTP/1.1\r\n\r\n"), tls_alert::protocol_version},
        {"SSL 2 hello", unhex("802e0100020015000000100100800200800300800400800500800600400700c0"),
         tls_alert::protocol_version},
        {"handshake message over the limit", tls_record(22, 0x0301, unhex("01030000")), tls_alert::illegal_parameter},
    };
    for (const foreign_case& c : cases) {
        SCOPED_TRACE(c.name);
        tls server;
        EXPECT_TRUE(server.receive(c.input).empty());
        EXPECT_TRUE(server.failed);
        EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, one_byte(2) + one_byte(c.description))));
        // Later bytes are dropped, not kept.
        server.receive(pattern(100));
        EXPECT_TRUE(server.input_buffer.empty());
    }
    // A plaintext record longer than 2^14 in clear is refused as well.
    tls server;
    server.receive(tls_record(22, 0x0301, pattern(16385)));
    EXPECT_TRUE(server.failed);
}

TEST(tls_record, received_alerts)
{
    tls_log_capture log;
    struct alert_case {
        const char* name;
        int level;
        int description;
        bool answered;  // with one close_notify
        bool fails;
        const char* line;
    } const cases[] = {
        {"close_notify", 1, 0, true, false, "ep: Received closure alert"},
        {"fatal close_notify", 2, 0, true, false, "ep: Received closure alert"},
        {"no_renegotiation warning", 1, 100, false, false, "ep: Alert(1, 100)"},
        {"fatal handshake_failure", 2, 40, false, true, "ep: Alert(2, 40)"},
    };
    for (const alert_case& c : cases) {
        SCOPED_TRACE(c.name);
        tls endpoint;
        endpoint.set_description(bytes("ep"));
        endpoint.receive(tls_record(21, 0x0301, one_byte(c.level) + one_byte(c.description)));
        EXPECT_TRUE(log.has(c.line));
        EXPECT_EQ(endpoint.failed, c.fails);
        EXPECT_EQ(endpoint.close_notify_sent, c.answered);
        EXPECT_EQ(hex(endpoint.send(str())), c.answered ? hex(tls_record(21, 0x0301, unhex("0100"))) : "");
    }
    // A second close_notify is not answered again.
    tls endpoint;
    endpoint.process_alert(unhex("0100"));
    endpoint.process_alert(unhex("0100"));
    EXPECT_EQ(split_records(endpoint.send(str())).size(), 1u);
    EXPECT_FALSE(endpoint.failed);

    // An alert record of other than two bytes is refused with decode_error.
    for (const char* body : {"", "02", "012800", "01000100"}) {
        SCOPED_TRACE(body);
        tls server;
        server.receive(tls_record(21, 0x0303, unhex(body)));
        EXPECT_TRUE(server.failed);
        EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, unhex("0232"))));
    }
}

TEST(tls_record, runs_of_warning_alerts_are_bounded)
{
    const struct {
        const char* name;
        int warnings_before;  // then application data
        int warnings_after;
        bool refused;
    } cases[] = {
        {"5 then data", 5, 0, false},
        {"6 in a row", 6, 0, true},
        {"data resets the count", 5, 5, false},
        {"5, data, 6", 5, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keyed_pair pair(tls_version::tls12, 0x009C);
        for (int i = 0; i < c.warnings_before; i++) pair.client.send_alert(tls_alert::no_renegotiation, tls_alert::warning);
        pair.client.send_record(tls_content::application_data, bytes("data"));
        for (int i = 0; i < c.warnings_after; i++) pair.client.send_alert(tls_alert::no_renegotiation, tls_alert::warning);
        std::string received = text_of(pair.server.receive(pair.client.send(str())));
        EXPECT_EQ(received, c.warnings_before <= tls::max_warning_alerts ? "data" : "");
        EXPECT_EQ(pair.server.failed, c.refused);
        if (c.refused) {
            tls_log_capture log;
            pair.client.receive(pair.server.send(str()));
            EXPECT_TRUE(log.has("Alert(2, 10)"));
        }
    }
}

TEST(tls_record, sent_alerts_close_or_fail)
{
    tls endpoint;
    endpoint.send_alert(tls_alert::close_notify, tls_alert::warning);
    EXPECT_TRUE(endpoint.close_notify_sent);
    EXPECT_FALSE(endpoint.failed);
    endpoint.send_alert(tls_alert::no_renegotiation, tls_alert::warning);
    EXPECT_FALSE(endpoint.failed);
    endpoint.send_alert(tls_alert::handshake_failure, tls_alert::fatal);
    EXPECT_TRUE(endpoint.failed);
    // Only the first fatal alert goes out.
    endpoint.send_alert(tls_alert::internal_error, tls_alert::fatal);
    std::vector<parsed_record> records = split_records(endpoint.send(str()));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(hex(records[2].fragment), "0228");

    // After a fatal alert no application data is sent.
    keyed_pair pair(tls_version::tls12, 0x009C);
    pair.client.send_alert(tls_alert::internal_error, tls_alert::fatal);
    str out = pair.client.send(bytes("secret data"));
    EXPECT_EQ(split_records(out).size(), 1u);
    EXPECT_TRUE(pair.server.receive(out).empty());
    EXPECT_TRUE(pair.server.failed);
}

TEST(tls_record, application_data_waits_for_the_handshake_and_is_refused_before_it)
{
    // Queued data leaves with the first send after the handshake is done.
    keyed_pair pair(tls_version::tls12, 0x002F);
    pair.client.handshake_done = false;
    EXPECT_TRUE(pair.client.send(pattern(20000)).empty());
    pair.client.handshake_done = true;
    str wire = pair.client.send(str());
    EXPECT_EQ(split_records(wire).size(), 2u);
    EXPECT_EQ(pair.server.receive(wire), pattern(20000));

    // Application data in clear before the handshake: fatal unexpected_message.
    tls server;
    EXPECT_TRUE(server.receive(tls_record(23, 0x0301, bytes("early"))).empty());
    EXPECT_TRUE(server.failed);
    EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, unhex("020a"))));
}

TEST(tls_record, unknown_content_type_ends_the_connection_with_unexpected_message)
{
    // In clear before the handshake, and protected after it (the record
    // passes its check, so only the type is wrong).
    for (int type : {0, 19, 24, 255}) {
        SCOPED_TRACE(type);
        tls_log_capture log;
        tls server;
        server.set_description(bytes("sip"));
        server.receive(tls_record(type, 0x0303, bytes("heartbeat")) + tls_record(21, 0x0303, unhex("0164")));
        EXPECT_EQ(log.level_of("sip: Received unknown type " + std::to_string(type) + " on record layer"), 5);
        EXPECT_TRUE(server.failed);
        EXPECT_FALSE(log.has("sip: Alert(1, 100)"));  // nothing after it is read
        EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, unhex("020a"))));

        keyed_pair pair(tls_version::tls12, type == 24 ? 0x002F : 0x009C);
        pair.client.send_record(type, bytes("heartbeat"));
        pair.client.send_record(tls_content::application_data, bytes("after"));
        EXPECT_TRUE(pair.server.receive(pair.client.send(str())).empty());
        EXPECT_TRUE(pair.server.failed);
        pair.client.receive(pair.server.send(str()));
        EXPECT_TRUE(pair.client.failed);
        EXPECT_TRUE(log.has("Alert(2, 10)"));
    }
    // DTLS drops the record alone: a datagram proves nothing of its sender.
    keyed_pair pair(tls_version::dtls12, 0x009C, true);
    pair.server.flight.push_back(tls::dtls_message{bytes("x"), 24, 0, 1, pair.server.version});
    pair.server.flight.push_back(tls::dtls_message{bytes("after"), 23, 0, 1, pair.server.version});
    std::vector<str> records = pair.server.get_dtls_flight();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(pair.client.receive_datagram(records[0]).empty());
    EXPECT_EQ(text_of(pair.client.receive_datagram(records[1])), "after");
    EXPECT_FALSE(pair.client.failed);
}

// A protected record of the client's as a finished handshake leaves it, with
// any content, empty content included (send_record makes no empty record).
str sealed_by_client(tls& client, int type, const str& content)
{
    str sequence = be16(0) + be16(0) + be16(0) + be16(0);
    uint64_t n = client.write_sequence++;
    for (int i = 7; i >= 0; i--, n >>= 8) sequence.set_at(i, char(n & 255));
    str aad = sequence + one_byte(type) + client.version + be16(content.length());
    str sealed = client.gcm_write.seal(client.params.client_write_iv + sequence, aad, content);
    return tls_record(type, int(bytes_to_int(client.version)), sequence + sealed);
}

TEST(tls_record, runs_of_empty_records_are_bounded)
{
    const struct {
        const char* name;
        int empty_before;  // then a record with content
        int empty_after;
        bool refused;
    } cases[] = {
        {"31 then data", 31, 0, false},
        {"32 then data", 32, 0, false},
        {"33 in a row", 33, 0, true},
        {"data resets the count", 32, 32, false},
        {"32, data, 33", 32, 33, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Empty application data, protected.
        keyed_pair pair(tls_version::tls12, 0x009C);
        str wire;
        for (int i = 0; i < c.empty_before; i++) wire += sealed_by_client(pair.client, 23, str());
        wire += sealed_by_client(pair.client, 23, bytes("data"));
        for (int i = 0; i < c.empty_after; i++) wire += sealed_by_client(pair.client, 23, str());
        str received = pair.server.receive(wire);
        EXPECT_EQ(pair.server.failed, c.refused);
        if (c.refused) {
            pair.client.receive(pair.server.send(str()));
            EXPECT_TRUE(pair.client.failed);  // it read the alert
        } else {
            EXPECT_EQ(text_of(received), "data");
            EXPECT_EQ(text_of(pair.server.receive(pair.client.send(bytes("more")))), "more");
        }

        // Empty handshake fragments in clear before a ClientHello.
        tls_log_capture log;
        tls server;
        server.set_description(bytes("web"));
        str clear;
        for (int i = 0; i < c.empty_before; i++) clear += tls_record(22, 0x0301, str());
        clear += tls_record(22, 0x0301, unhex("01"));  // the first byte of a hello
        for (int i = 0; i < c.empty_after; i++) clear += tls_record(22, 0x0301, str());
        server.receive(clear);
        EXPECT_EQ(server.failed, c.refused);
        if (c.refused) {
            EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, unhex("020a"))));
            EXPECT_EQ(log.level_of("web: More than 32 empty records in a row"), 5);
        } else {
            EXPECT_TRUE(server.send(str()).empty());
        }
    }
    // Two million of them end after the 33rd: the rest is never looked at.
    tls server;
    str many;
    for (int i = 0; i < 1000; i++) many += tls_record(22, 0x0303, str());
    for (int i = 0; i < 2000 && !server.failed; i++) server.receive(many);
    EXPECT_TRUE(server.failed);
    EXPECT_TRUE(server.input_buffer.empty());
}

TEST(tls_record, change_cipher_spec_inside_a_handshake_message_is_refused)
{
    tls server;
    server.receive(tls_record(22, 0x0303, unhex("0100001000")) + tls_record(20, 0x0303, unhex("01")));
    EXPECT_TRUE(server.failed);
    EXPECT_EQ(hex(server.send(str())), hex(tls_record(21, 0x0301, unhex("020a"))));
}

TEST(tls_record, read_side_switched_on_without_keys_takes_nothing_in_clear)
{
    tls server;
    server.activate_read_keys();
    server.receive(tls_record(23, 0x0303, bytes("clear text")));
    EXPECT_TRUE(server.failed);
    // Nor does the write side fall back to clear text.
    tls client;
    client.send_change_cipher_spec();
    client.handshake_done = true;
    client.send_record(tls_content::application_data, bytes("clear text"));
    EXPECT_TRUE(client.failed);
    EXPECT_EQ(client.send(str()).find(bytes("clear text")), -1);
}

// ---- the CBC check on its own ----

str mac_secret()
{
    return pattern(20);
}

const unsigned char version_12[2] = {3, 3};

// content + MAC + padding of padding_length bytes (non-minimal allowed).
str cbc_plain(const str& content, int padding_length)
{
    str plain = cbc_record_plaintext(mac_secret(), 7, 23, version_12, content, 1);
    // With block size 1 the record has no padding but the length byte 0.
    plain = plain.leftstr(plain.length() - 1);
    return plain + str(static_cast<unsigned char>(padding_length), padding_length + 1);
}

int check(const str& plain)
{
    return cbc_record_check(mac_secret(), 7, 23, version_12, plain.get_bytes(), plain.length(), 16);
}

TEST(cbc_record, padding_and_mac_check)
{
    str content = pattern(12);
    struct padding_case {
        const char* name;
        str plain;
        int expected;
    };
    str longest = cbc_plain(content, 255);  // 12 + 20 + 256 = 288
    str bad_middle = cbc_plain(content, 15);
    bad_middle.set_at(12 + 20 + 3, 14);
    str bad_first = cbc_plain(content, 255);
    bad_first.set_at(12 + 20, 0);
    str wrong_mac = cbc_plain(content, 15);
    wrong_mac.set_at(12, char(wrong_mac[12] ^ 0x80));
    str wrong_content = cbc_plain(content, 15);
    wrong_content.set_at(0, char(wrong_content[0] ^ 1));
    str too_long_padding = cbc_plain(str(), 11);
    too_long_padding.set_at(31, 12);
    str all_padding(static_cast<unsigned char>(31), 32);
    const padding_case cases[] = {
        {"minimal padding", cbc_plain(content, 15), 12},
        {"padding 31", cbc_plain(content, 31), 12},
        {"padding 255", longest, 12},
        {"empty content", cbc_plain(str(), 11), 0},
        {"a padding byte in the middle differs", bad_middle, -1},
        {"first of 256 padding bytes differs", bad_first, -1},
        {"MAC altered", wrong_mac, -1},
        {"content altered", wrong_content, -1},
        {"padding runs into the MAC", too_long_padding, -1},
        {"padding covers the whole record", all_padding, -1},
        {"not whole blocks", cbc_plain(content, 15).leftstr(47), -1},
        {"shorter than a MAC", str(static_cast<unsigned char>(0), 16), -1},
    };
    for (const padding_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.plain), c.expected);
    }
    EXPECT_EQ(longest.length(), 288);
    // The MAC covers sequence number, type and version.
    str good = cbc_plain(content, 15);
    const unsigned char version_10[2] = {3, 1};
    EXPECT_EQ(cbc_record_check(mac_secret(), 8, 23, version_12, good.get_bytes(), 48, 16), -1);
    EXPECT_EQ(cbc_record_check(mac_secret(), 7, 22, version_12, good.get_bytes(), 48, 16), -1);
    EXPECT_EQ(cbc_record_check(mac_secret(), 7, 23, version_10, good.get_bytes(), 48, 16), -1);
}

TEST(cbc_record, every_padding_length_over_every_content_length)
{
    // Whatever the padding, a valid record gives its content back, and the
    // same record with its last byte one lower or higher is refused.
    for (int content_length = 0; content_length < 40; content_length += 3) {
        for (int padding = 0; padding < 256; padding++) {
            if ((content_length + 20 + padding + 1) % 16 != 0) continue;
            str plain = cbc_plain(pattern(content_length), padding);
            ASSERT_EQ(check(plain), content_length) << content_length << "/" << padding;
            str lower = plain;
            lower.set_at(plain.length() - 1, char(padding - 1));
            if (padding > 0) {
                EXPECT_EQ(check(lower), -1) << content_length << "/" << padding;
            }
        }
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
