// Packet capture of a port: record layout and checksums, time order, the
// write threshold, and files that tshark reads (IPv4 and IPv6 records).
#include "media/ports/rtp_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "media/ports/rtcp_internal.h"
#include "runtime/net/ip_address.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

using namespace rtcp_bytes;

namespace {

struct write_call {
    std::string name;
    str bytes;
    bool init, final;
};
std::vector<write_call> writes;

bool record_write(const str& name, const str& bytes, bool init, bool final)
{
    writes.push_back({std::string(name.get_chars(), size_t(name.length())), bytes, init, final});
    return true;
}

ip_port end(const char* address, int port)
{
    return ip_port(parse_ip_address(str(address)), port);
}

class rtp_capture_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        writes.clear();
        capture_write = record_write;
    }
    void TearDown() override { capture_write = write_capture_file; }
};

TEST_F(rtp_capture_test, records_carry_synthetic_headers)
{
    const struct {
        const char* name;
        const char* src;
        const char* dst;
        int data_length, captured;
        unsigned ether_type;
    } cases[] = {
        {"IPv4", "127.0.0.1", "127.0.0.2", 11, 11 + 42, 0x0800},
        {"IPv6", "::1", "::2", 11, 11 + 62, 0x86DD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const rtpcap::packet datagram{end(c.src, 4000), end(c.dst, 5001), str("odd-length!")};
        const str record = pcap_record(1700000000123456ull, datagram);
        ASSERT_EQ(record.length(), 16 + c.captured);
        EXPECT_EQ(get8(record, 8) | get8(record, 9) << 8, unsigned(c.captured));
        EXPECT_EQ(get8(record, 4) | get8(record, 5) << 8 | get8(record, 6) << 16, 123456u);
        EXPECT_EQ(get16(record, 16 + 12), c.ether_type);
        const str ip = record.midstr(30);
        if (c.ether_type == 0x0800) {
            EXPECT_EQ(internet_checksum(ip.leftstr(20)), 0xFFFFu);  // a valid header sums to all ones
            EXPECT_EQ(get16(ip, 26), 0u);
        } else {
            EXPECT_EQ(get8(ip, 7), 1u);
            EXPECT_NE(get16(ip, 46), 0u);
        }
    }
    // RFC 1071: an odd last byte is the high byte of its word.
    EXPECT_EQ(internet_checksum(str("\x01", 1)), 0xFEFFu);
    EXPECT_EQ(internet_checksum(str("\xFF\xFF", 2)), 0xFFFFu);
}

TEST_F(rtp_capture_test, buffers_in_time_order_and_writes_past_the_threshold)
{
    rtpcap capture;
    const rtimestamp when = monotonic_clock();
    capture.add_packet(str("sip"), end("127.0.0.1", 5060), end("127.0.0.2", 5060), when);
    EXPECT_TRUE(writes.empty());  // no file yet: kept for a later capture
    capture.set_file(str("call-0001.pcap"));
    capture.add_packet(str("same"), end("127.0.0.1", 1), end("127.0.0.2", 2), when);
    ASSERT_EQ(capture.packets.size(), 2u);
    EXPECT_EQ(std::next(capture.packets.begin())->first, capture.packets.begin()->first + 1);

    capture.add_packet(str(char('x'), capture_flush_bytes - 7), end("127.0.0.1", 1), end("127.0.0.2", 2), when);
    EXPECT_TRUE(writes.empty());  // exactly 20000 bytes
    capture.add_packet(str("y"), end("127.0.0.1", 1), end("127.0.0.2", 2), when);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(writes[0].init);
    EXPECT_FALSE(writes[0].final);
    EXPECT_EQ(writes[0].bytes.leftstr(24), pcap_file_header());
    // The SIP message added before the file was set comes first.
    EXPECT_EQ(writes[0].bytes.midstr(24 + 16 + 42, 3), str("sip"));

    capture.add_packet_now(str("rtp"), end("127.0.0.1", 1), end("127.0.0.2", 2));
    capture.set_file(str("call-0001.pcap"));
    EXPECT_EQ(writes.size(), 1u);
    capture.set_file(str("call-0002.pcap"));
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_FALSE(writes[1].init);
    EXPECT_TRUE(writes[1].final);
    EXPECT_EQ(writes[1].bytes.length(), 16 + 42 + 3);
    capture.close();
    EXPECT_EQ(writes.size(), 2u);  // nothing buffered: no final write
}

// Sizes only: a capture at its largest is not held in the test's memory.
struct counted_writes {
    int64_t bytes = 0;
    int count = 0;
    bool last_final = false;
};
counted_writes counted;

bool count_write(const str&, const str& bytes, bool, bool final)
{
    counted.bytes += bytes.length();
    counted.count += 1;
    counted.last_final = final;
    return true;
}

// A call that runs on is captured up to the largest capture: the last
// write is final, the log says so once, later packets are not captured,
// and the same capture is not started again by its own name; a new one
// starts afresh.
TEST_F(rtp_capture_test, a_capture_stops_at_its_largest_while_the_call_goes_on)
{
    capture_write = count_write;
    counted = counted_writes{};
    system_log_capture log({log_category::MEDIA});
    rtpcap capture;
    capture.set_file(str("pcap/long-0001.pcap"));
    const str datagram(char('r'), 1400);
    const rtimestamp when = monotonic_clock();
    int64_t offered = 0;
    for (; capture.is_active() && offered < 2 * longest_capture_bytes / 1400; offered++)
        capture.add_packet(datagram, end("127.0.0.1", 1), end("127.0.0.2", 2), when);
    EXPECT_FALSE(capture.is_active());
    EXPECT_LE(counted.bytes, longest_capture_bytes);
    EXPECT_GT(counted.bytes, longest_capture_bytes - 2 * (capture_flush_bytes + 1500));
    EXPECT_TRUE(counted.last_final);
    EXPECT_EQ(log.count_containing("Media: Capture pcap/long-0001.pcap stopped at 255 MB, its largest; the call goes on"),
              1);
    const counted_writes at_largest = counted;
    capture.add_packet(datagram, end("127.0.0.1", 1), end("127.0.0.2", 2), when);
    capture.set_file(str("pcap/long-0001.pcap"));
    EXPECT_FALSE(capture.is_active());
    capture.close();
    EXPECT_EQ(counted.count, at_largest.count);
    capture.set_file(str("pcap/next-0001.pcap"));
    EXPECT_TRUE(capture.is_active());
    EXPECT_EQ(capture.written, 0);
}

// Before a capture runs, the call's signalling is kept up to a bound: the
// set-up stays, the messages of a call that runs on are not held.
TEST_F(rtp_capture_test, signalling_kept_without_a_file_is_bounded)
{
    rtpcap capture;
    const rtimestamp when = monotonic_clock();
    for (int message = 0; message < 10000; message++)
        capture.add_packet(str(char('s'), 600), end("127.0.0.1", 5060), end("127.0.0.2", 5060), when);
    EXPECT_EQ(capture.buffered, capture_unfiled_bytes / 600 * 600);
    EXPECT_TRUE(writes.empty());
    capture.set_file(str("late-0001.pcap"));
    capture.close();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes.length(), 24 + (capture_unfiled_bytes / 600) * (16 + 42 + 600));
}

TEST_F(rtp_capture_test, tshark_reads_ipv4_and_ipv6_records)
{
    capture_write = write_capture_file;
    const std::string file = "/tmp/vantrel-capture-" + std::to_string(getpid()) + ".pcap";
    rtpcap capture;
    capture.set_file(str(file.c_str()));
    const rtimestamp when = monotonic_clock();
    str rtp;
    put32(rtp, 0x80000001);
    put32(rtp, 160);
    put32(rtp, 0x11223344);
    rtp += str(char(0xFF), 160);
    capture.add_packet(rtp, end("127.0.0.1", 40000), end("127.0.0.1", 40002), when);
    capture.add_packet(str("odd"), end("::1", 40001), end("::1", 40003), when);
    capture.close();
    const std::string command = "tshark -n -r " + file + " -V -o udp.check_checksum:TRUE 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    EXPECT_NE(output.find("Internet Protocol Version 4, Src: 127.0.0.1, Dst: 127.0.0.1"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Internet Protocol Version 6, Src: ::1, Dst: ::1"), std::string::npos) << output;
    EXPECT_NE(output.find("Src Port: 40001, Dst Port: 40003"), std::string::npos) << output;
    EXPECT_EQ(output.find("Malformed"), std::string::npos) << output;
    EXPECT_EQ(output.find("[Expert Info (Error"), std::string::npos) << output;
    unlink(file.c_str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
