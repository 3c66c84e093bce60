// SNTP server: one reply per client request, built from the wall clock, sent
// back through the socket of the request's IP version. The reply names the
// request's transmit time as its originate time, which clients match against
// what they sent before they believe the answer.
#include "server/sntp_server.h"

#include <ctime>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "server/run_server.h"
#include "server/settings.h"

namespace {

constexpr int packet_size = 48;
constexpr int mode_client = 3;
// Seconds from 1900 (the NTP era) to 1970.
constexpr uint64_t ntp_epoch_offset = 2208988800u;
// 2^32 / 1000, truncated: milliseconds to a 32-bit binary fraction.
constexpr uint64_t fraction_per_ms = 4294967;
constexpr int transmit_offset = 40;

// Leap indicator 0, version 3, mode 4 (server); stratum 2; poll 0; precision
// -18 (2^-18 s, about 4 microseconds).
constexpr unsigned char reply_head[4] = {0x1C, 0x02, 0x00, 0xEE};

atimestamp wall_clock()
{
    return atimestamp::now();
}

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

// The port of setting ip_ntp_port, 0 when the text is no number or out of range. Any
// digit string is read without overflow.
int configured_port(const str& text, bool& number)
{
    number = text.is_number();
    if (!number) return 0;
    const str digits = text.trim(whitespace_str);
    const bool negative = digits[0] == '-';
    const int sign = negative ? 1 : 0;
    const decimal_run run = read_decimal(digits.peek_bytes() + sign, digits.length() - sign, 65535);
    if (negative || run.over || run.value < 1) return 0;
    return int(run.value);
}

}  // namespace

udp& sntp_socket4 = *new udp;
udp& sntp_socket6 = *new udp;
atimestamp (*sntp_clock)() = wall_clock;

int unix_time()
{
    return int(time(nullptr));
}

str sntp_timestamp(const atimestamp& moment)
{
    const uint32_t seconds = uint32_t(uint64_t(moment.get_time()) + ntp_epoch_offset);
    const uint32_t fraction = uint32_t(uint64_t(moment.get_ms()) * fraction_per_ms);
    return str((unsigned char)(seconds >> 24), (unsigned char)(seconds >> 16), (unsigned char)(seconds >> 8),
               (unsigned char)seconds) +
           str((unsigned char)(fraction >> 24), (unsigned char)(fraction >> 16), (unsigned char)(fraction >> 8),
               (unsigned char)fraction);
}

str sntp_reply(const str& request, const atimestamp& now, const str& reference_id)
{
    if (request.length() < packet_size) return str();
    if ((request[0] & 0x07) != mode_client) return str();
    const str stamp = sntp_timestamp(now);
    str reply(reply_head, 4);
    reply += str((unsigned char)0, 8);       // root delay, root dispersion
    reply += reference_id.leftstr(4);
    reply += str((unsigned char)0, 8);       // reference timestamp
    // RFC 4330: the originate field carries the client's transmit time back,
    // so the client can pair the reply with its request.
    reply += request.midstr(transmit_offset, 8);
    reply += stamp;                          // receive
    reply += stamp;                          // transmit
    return reply;
}

void open_sntp_ports()
{
    const str text = ctrl_read_registry(setting::ip_ntp_port);
    bool number = false;
    const int port = configured_port(text, number);
    if (!number) return;
    if (port == 0) {
        log_general(0, str::sprintf("SNTP: Port number %s is invalid, the time server stays off",
                                    str::make_arg(text.trim(whitespace_str))));
        return;
    }
    // Bind failures are logged by the socket; a socket left closed is not
    // watched by the main loop.
    if (ipv4_enabled && sntp_socket4.bind(port, str((unsigned char)0, 4), true)) sntp_socket4.mark_own_service();
    if (ipv6_enabled && sntp_socket6.bind(port, str((unsigned char)0, 16), true)) sntp_socket6.mark_own_service();
}

void sntp_input(const str& datagram, const ip_port& source)
{
    if (datagram.length() < packet_size || (datagram[0] & 0x07) != mode_client) return;
    const str local = get_ip_adr(source.address);
    const str reference_id = local.length() == 4 ? local : str("IPv6");
    const str reply = sntp_reply(datagram, sntp_clock(), reference_id);
    if (reply.empty()) return;
    udp& socket = source.address.length() == 16 ? sntp_socket6 : sntp_socket4;
    if (!socket.set(source)) return;
    socket.send(reply);
}

