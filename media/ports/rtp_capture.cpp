// Packet capture of a port into a pcap file (little-endian file and record
// headers, network order below). Capture times come from the monotonic
// clock on a wall-clock base taken at the first datagram, so a wall-clock
// step during the capture does not reorder it.
#include "media/ports/rtp_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "media/ports/rtcp_internal.h"
#include "runtime/log/log.h"
#include "sip/transport/sip_packet_log.h"

using namespace rtcp_bytes;

bool (*capture_write)(const str&, const str&, bool, bool) = write_capture_file;

namespace {

constexpr int ethernet_bytes = 14;
constexpr int ipv4_bytes = 20;
constexpr int ipv6_bytes = 40;
constexpr int udp_bytes = 8;

void put16_le(str& out, unsigned value)
{
    put8(out, value);
    put8(out, value >> 8);
}

void put32_le(str& out, uint32_t value)
{
    put16_le(out, value & 0xFFFF);
    put16_le(out, value >> 16);
}

str address_bytes(const ip_port& end, int length)
{
    str bytes = end.address.leftstr(length);
    while (bytes.length() < length) bytes.append(static_cast<char>(0));
    return bytes;
}

}  // namespace

unsigned internet_checksum(const str& bytes)
{
    uint32_t sum = 0;
    for (int at = 0; at < bytes.length(); at += 2) sum += get8(bytes, at) << 8 | get8(bytes, at + 1);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    const unsigned result = ~sum & 0xFFFF;
    return result == 0 ? 0xFFFF : result;
}

str pcap_file_header()
{
    str header;
    put32_le(header, 0xA1B2C3D4u);
    put16_le(header, 2);
    put16_le(header, 4);
    put32_le(header, 0);
    put32_le(header, 0);
    put32_le(header, 65535);
    put32_le(header, 1);
    return header;
}

str pcap_record(uint64_t time_us, const rtpcap::packet& datagram)
{
    const bool v6 = datagram.src.address.length() == 16;
    const int data_length = datagram.data.length();
    const int captured = data_length + ethernet_bytes + (v6 ? ipv6_bytes : ipv4_bytes) + udp_bytes;
    str record;
    put32_le(record, uint32_t(time_us / 1000000));
    put32_le(record, uint32_t(time_us % 1000000));
    put32_le(record, uint32_t(captured & 0xFFFF));
    put32_le(record, uint32_t(captured & 0xFFFF));
    record += str(static_cast<char>(0), 12);
    put16(record, v6 ? 0x86DD : 0x0800);

    str udp;
    put16(udp, datagram.src.port);
    put16(udp, datagram.dst.port);
    put16(udp, data_length + udp_bytes);
    if (v6) {
        const str src = address_bytes(datagram.src, 16);
        const str dst = address_bytes(datagram.dst, 16);
        put32(record, 0x60000000u);
        put16(record, data_length + udp_bytes);
        put8(record, 17);
        put8(record, 1);
        record += src;
        record += dst;
        str pseudo = src;
        pseudo += dst;
        put32(pseudo, uint32_t(data_length + udp_bytes));
        put32(pseudo, 17);
        pseudo += udp;
        put16(pseudo, 0);
        pseudo += datagram.data;
        put16(udp, internet_checksum(pseudo));
    } else {
        str ip;
        put8(ip, 0x45);
        put8(ip, 0);
        put16(ip, data_length + udp_bytes + ipv4_bytes);
        put16(ip, 0);
        put16(ip, 0x4000);
        put8(ip, 64);
        put8(ip, 17);
        put16(ip, 0);
        ip += address_bytes(datagram.src, 4);
        ip += address_bytes(datagram.dst, 4);
        const unsigned checksum = internet_checksum(ip);
        record += ip.leftstr(10);
        put16(record, checksum);
        record += ip.midstr(12);
        put16(udp, 0);
    }
    record += udp;
    record += datagram.data;
    return record;
}

bool write_capture_file(const str& file_name, const str& bytes, bool init, bool)
{
    // Captures hold the call's media and signalling: readable by the owner only.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (init ? O_TRUNC : O_APPEND);
    const std::string path(file_name.get_chars(), size_t(file_name.length()));
    const int fd = ::open(path.c_str(), flags, 0600);
    bool written = fd >= 0 && (!init || ::fchmod(fd, 0600) == 0);
    for (int at = 0; written && at < bytes.length();) {
        const ssize_t n = ::write(fd, bytes.get_chars() + at, size_t(bytes.length() - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) written = false;
        else at += int(n);
    }
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
        if (log_enabled(log_category::MEDIA, 3)) {
            log_add_message(log_category::MEDIA, 3, 0,
                            str::sprintf("Media: Could not write capture %s", str::make_arg(file_name)), str());
        }
    }
    return written;
}

void rtpcap::add_packet(const str& data, const ip_port& src, const ip_port& dst, const rtimestamp& time,
                        bool signalling)
{
    if (full) return;
    if (start_wall.empty()) {
        start_wall = atimestamp::now();
        start_mono = time;
    }
    const int64_t ns = time.ns_since(start_mono);
    const int64_t offset_us = ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000);
    uint64_t key = uint64_t(int64_t(start_wall.get_ticks()) * 1000 + offset_us);
    while (packets.count(key) != 0) key++;
    // Without a file the signalling is kept for a capture switched on later
    // in the call: its set-up, not every message of a call that runs on.
    if (file_name.empty() && buffered + int64_t(data.length()) > capture_unfiled_bytes) return;
    // What the file would hold with this datagram, at most: every record
    // counted with the larger IPv6 headers, the file header included.
    const int64_t record_overhead = 16 + ethernet_bytes + ipv6_bytes + udp_bytes;
    const int64_t at_most = written + 24 + buffered + data.length() + int64_t(packets.size() + 1) * record_overhead;
    if (at_most > longest_capture_bytes) {
        flush(true);
        full = true;
        if (log_enabled(log_category::MEDIA, 4))
            log_add_message(log_category::MEDIA, 4, 0,
                            str::sprintf("Media: Capture %s stopped at %d MB, its largest; the call goes on",
                                         str::make_arg(file_name), str::make_arg(int(written >> 20))),
                            str());
        return;
    }
    packets[key] = packet{src, dst, data, signalling};
    buffered += data.length();
    if (buffered > capture_flush_bytes) flush(false);
}

void rtpcap::add_packet_now(const str& data, const ip_port& src, const ip_port& dst)
{
    add_packet(data, src, dst, rtimestamp::now());
}

void rtpcap::add_signalling_now(const str& data, const ip_port& src, const ip_port& dst)
{
    add_packet(data, src, dst, rtimestamp::now(), true);
}

void rtpcap::set_file(const str& name)
{
    if (name == file_name) return;
    close();
    file_name = name;
    first_write = true;
    written = 0;
    full = false;
}

void rtpcap::close()
{
    flush(true);
    // Packets kept for a later file keep the time base their keys were made
    // on, so that one made later at the same moment sorts beside them.
    if (packets.empty()) {
        start_wall.clear();
        start_mono.clear();
    }
    file_name.clear();
    first_write = true;
    written = 0;
    full = false;
}

void rtpcap::reset()
{
    close();
    packets.clear();
    buffered = 0;
    start_wall.clear();
    start_mono.clear();
}

void rtpcap::flush(bool final)
{
    if (file_name.empty()) return;
    str output;
    if (first_write && !packets.empty()) output = pcap_file_header();
    for (const auto& [time, datagram] : packets) {
        if (!datagram.signalling) {
            output += pcap_record(time, datagram);
            continue;
        }
        // A capture file is shown to whoever downloads it: no credentials
        // or keys in it.
        rtpcap::packet shown = datagram;
        shown.data = hide_sip_secrets(datagram.data);
        output += pcap_record(time, shown);
    }
    if (!output.empty()) {
        capture_write(file_name, output, first_write, final);
        first_write = false;
        written += output.length();
    }
    packets.clear();
    buffered = 0;
}
