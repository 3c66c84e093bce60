// SIP stream connections: the table, the framing of a byte stream into SIP
// messages (and the STUN messages some clients mix in), writing through the
// TLS layer, and the idle drop on sip_thread_queue.
#include "sip/transport/sip_connection.h"

#include <atomic>
#include <vector>

#include "core/text/message_framing.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/stun.h"

std::map<str, sip_connection>& sip_connections = *new std::map<str, sip_connection>;

namespace {

std::atomic<int> sip_connection_objects{0};

const str tcp_text("tcp");
const str tls_text("tls");

constexpr int stun_header_size = 20;
constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_response = 0x0101;

void log_sip(int level, const str& text)
{
    log_add_message(log_category::SIP, level, 0, text, empty_str);
}

bool is_keep_alive_byte(unsigned char c)
{
    return c == ' ' || c == '\r' || c == '\n';
}

// A STUN header: at least 20 bytes, the two top bits of the type clear
// (first byte 0 or 1) and a type byte that is not 0. SIP text never starts
// so, since the head holds no blank at this point.
bool starts_stun(const str& buffer)
{
    if (buffer.length() < stun_header_size) return false;
    unsigned char first = static_cast<unsigned char>(buffer[0]);
    return (first == 0 || first == 1) && buffer[1] != 0;
}

int stun_length(const str& buffer)
{
    return stun_header_size + (static_cast<unsigned char>(buffer[2]) << 8) + static_cast<unsigned char>(buffer[3]);
}

// One unit cut from the stream, delivered once the whole read is framed.
struct framed_unit {
    bool stun;
    str bytes;
};

}  // namespace

// ---- sip_connection --------------------------------------------------------

sip_connection::sip_connection(const tcp::connection& handle) : connection(handle)
{
    sip_connection_objects++;
}

sip_connection::sip_connection(const sip_connection& other)
    : key(other.key),
      input(other.input),
      tls_flag(other.tls_flag),
      opened_by_peer(other.opened_by_peer),
      tls_endpoint(other.tls_endpoint),
      connection(other.connection),
      registrations(other.registrations)
{
    sip_connection_objects++;
}

sip_connection::~sip_connection()
{
    sip_connection_objects--;
}

void sip_connection::start_tls(bool server)
{
    tls_flag = true;
    tls_endpoint.reset();
    if (sip_tls.create == nullptr) return;
    sip_tls_endpoint* endpoint = sip_tls.create(server);
    if (endpoint == nullptr) return;
    auto release = sip_tls.release;
    tls_endpoint = std::shared_ptr<sip_tls_endpoint>(endpoint, [release](sip_tls_endpoint* gone) {
        if (release) release(gone);
    });
}

bool sip_connection::send(const str& text)
{
    srv_run_mutex.must_own();
    if (!tls_flag) return send_raw(text);
    if (!tls_endpoint || sip_tls.send == nullptr) return false;
    // Also with nothing from the TLS layer: an empty write flushes the queue.
    return send_raw(sip_tls.send(tls_endpoint.get(), text));
}

bool sip_connection::send_raw(const str& bytes)
{
    bool written = connection.send(bytes);
    // The SIP thread watches for writability only while something waits.
    if (connection.output_pending() && sip_thread_wake) sip_thread_wake();
    return written;
}

void sip_connection::append_raw(const str& bytes)
{
    connection.append(bytes);
    if (connection.output_pending() && sip_thread_wake) sip_thread_wake();
}

str sip_connection::take_wire_bytes(const str& bytes)
{
    if (!tls_flag) return bytes;
    if (!tls_endpoint || sip_tls.receive == nullptr) return str();
    str application = sip_tls.receive(tls_endpoint.get(), bytes);
    if (sip_tls.send) {
        str answer = sip_tls.send(tls_endpoint.get(), str());
        if (!answer.empty()) send_raw(answer);
    }
    return application;
}

bool sip_connection::tls_failed() const
{
    if (!tls_flag) return false;
    if (!tls_endpoint || sip_tls.receive == nullptr) return true;
    return sip_tls.failed && sip_tls.failed(tls_endpoint.get());
}

void sip_connection::schedule_drop()
{
    if (drop_timeout <= 0) return;
    drop_timer.callback(sip_thread_queue, rtimestamp::s2ticks(drop_timeout), callback_argument(drop_sip, key));
}

bool sip_connection::handle_input(const str& data)
{
    input += data;
    // Frame the whole read first: delivering a message may reach code that
    // changes the table, so nothing of this object is touched between two
    // deliveries unless it is still the entry it was.
    std::vector<framed_unit> units;
    bool sound = true;
    while (!input.empty()) {
        int blanks = 0;
        while (blanks < input.length() && is_keep_alive_byte(static_cast<unsigned char>(input[blanks]))) blanks++;
        if (blanks > 0) {
            // A registered flow's keep-alive (RFC 5626: a blank-line ping)
            // gets its pong.
            if (echo_keep_alive) send(input.leftstr(blanks));
            input = input.midstr(blanks);
        }
        if (input.empty()) break;

        if (starts_stun(input)) {
            int length = stun_length(input);
            if (input.length() < length) break;
            units.push_back({true, input.leftstr(length)});
            input = input.midstr(length);
            continue;
        }

        framing_state state;
        str message = cut_message(input, state);
        if (state == framing_state::complete) {
            input = input.midstr(count_leading_blanks(input) + message.length());
            units.push_back({false, message});
            continue;
        }
        if (state == framing_state::too_long) {
            if (log_enabled(log_category::SIP, 4)) log_sip(4, "Received too long packet");
            sound = false;
        } else if (state == framing_state::malformed) {
            if (log_enabled(log_category::SIP, 4)) {
                log_sip(4, str::sprintf("SIP %s sent a message whose length cannot be read", str::make_arg(key)));
            }
            sound = false;
        }
        break;
    }
    if (sound && input.length() > max_unframed_bytes) {
        if (log_enabled(log_category::SIP, 4)) log_sip(4, "Received too long packet");
        sound = false;
    }

    const str own_key = key;
    const ip_port peer = connection.get_peer();
    const str& transport = tls_flag ? tls_text : tcp_text;
    const bool listed = find_sip_connection(own_key) == this;
    // Armed before the deliveries, while this is surely still the entry: a
    // delivery may raise the time-out (a registration's answer) or end the
    // connection.
    if (listed && !units.empty()) schedule_drop();
    for (const framed_unit& unit : units) {
        if (listed && find_sip_connection(own_key) != this) break;
        if (unit.stun) {
            handle_stun(unit.bytes);
        } else if (sip_packet_receiver) {
            sip_packet_receiver(own_key, unit.bytes, peer, transport, false);
        }
    }
    return sound;
}

void sip_connection::handle_stun(const str& message)
{
    stun_packet request(message, false);
    if (request.type != stun_binding_request) {
        if (log_enabled(log_category::SIP, 8)) {
            log_sip(8, str::sprintf("STUN: Type %d not handled", str::make_arg(request.type)));
        }
        return;
    }
    // Answered as over UDP, so that a client behind NAT learns its mapped
    // address on this connection too.
    ip_port peer = connection.get_peer();
    if (peer.address.empty()) return;
    stun_packet answer(stun_binding_response, request.transaction_id, false);
    answer.mapped_address = stun_address_value(peer.address.length() == 16 ? 2 : 1, peer.address, peer.port);
    send(answer.serialize());
}

// ---- the table ---------------------------------------------------------------

sip_connection* insert_sip_connection(const sip_connection& connection)
{
    if (connection.connection.get_socket() < 0) return nullptr;
    auto [entry, inserted] = sip_connections.try_emplace(connection.key, connection);
    if (inserted) sip_tables_changed();
    return &entry->second;
}

sip_connection* find_sip_connection(const str& key)
{
    auto entry = sip_connections.find(key);
    return entry == sip_connections.end() ? nullptr : &entry->second;
}

void drop_sip(const str& key)
{
    srv_run_mutex.must_own();
    const str own_key = key;
    if (sip_connections.erase(own_key) > 0) sip_tables_changed();
}

int sip_connections_size()
{
    srv_run_mutex.must_own();
    return int(sip_connections.size());
}

int sip_connection_objects_size()
{
    return sip_connection_objects.load();
}
