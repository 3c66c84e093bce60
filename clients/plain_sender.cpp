#include "clients/plain_sender.h"

#include <map>

#include "ctrl/dns_link.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/server_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/listening_ports.h"
#include "server/run_server.h"

namespace {

// Text waiting for a connection, at most; more is dropped and logged.
constexpr int max_pending_bytes = 1024 * 1024;

struct plainclient {
    enum : int { fresh = 0, resolving = 1, connecting = 2, connected = 3, finished = 4 };

    tcp::connection conn;
    str name;
    str host;
    str pending;
    int log_domain_id = 0;
    ip_port address;
    int state = fresh;
    dns_waiting dns;
    // The look-up and connect bound, then the bound of a stalled write.
    timeout timer;
};

std::map<str, plainclient>& plainclients()
{
    static std::map<str, plainclient>& entries = *new std::map<str, plainclient>;
    return entries;
}

void log_plain(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::WEBCLIENT, level, domain, text);
}

int setting_ms(setting which)
{
    const int value = ctrl_read_registry(which).to_int();
    return value > 0 ? value : 10000;
}

// The entry ends: its socket closes, text not yet written is lost (and
// said so), and the main loop removes it.
void finish(plainclient& entry, const char* why) REQUIRES(ctrl_run_mutex)
{
    entry.conn.close();
    entry.timer.clear();
    entry.dns.stop();
    entry.state = plainclient::finished;
    if (!entry.pending.empty()) {
        log_plain(2, entry.log_domain_id,
                  str::sprintf("%s: %s, %d bytes of text lost", str::make_arg(entry.name), str::make_arg(str(why)),
                               str::make_arg(entry.pending.length())));
        entry.pending.clear();
    }
}

void on_timeout(const str& name) REQUIRES(ctrl_run_mutex)
{
    auto found = plainclients().find(name);
    if (found == plainclients().end()) return;
    plainclient& entry = found->second;
    if (entry.state == plainclient::resolving || entry.state == plainclient::connecting) {
        finish(entry, "No connection in time");
    } else if (entry.state == plainclient::connected && entry.conn.output_pending()) {
        log_plain(2, entry.log_domain_id, str::sprintf("%s: Write stalled", str::make_arg(entry.name)));
        finish(entry, "Write stalled");
    }
}

void arm(plainclient& entry, setting bound)
{
    entry.timer.callback(http_thread_queue, int64_t(setting_ms(bound)) * 1000000,
                         callback_argument(on_timeout, entry.name));
}

void connect_entry(plainclient& entry) REQUIRES(ctrl_run_mutex)
{
    log_plain(7, entry.log_domain_id,
              str::sprintf("%s: Connect to %s:%d", str::make_arg(entry.name), str::make_arg(entry.host),
                           str::make_arg(entry.address.port)));
    entry.state = plainclient::connecting;
    // A text sent for an administrator never reaches the server's own
    // ports, where it would arrive from the server's own address.
    if (own_listening_port(entry.address)) {
        log_plain(2, entry.log_domain_id,
                  str::sprintf("%s: Refused to connect to %s:%d, a listening port of this server itself",
                               str::make_arg(entry.name), str::make_arg(entry.host),
                               str::make_arg(entry.address.port)));
        finish(entry, "Refused: a listening port of this server");
        return;
    }
    entry.conn.connect(entry.address, false);
    // Texts are queued from call events too, while the loop waits with the
    // sockets it knew: the new one would otherwise wait for its time-out.
    wake_run_server();
    if (entry.conn.get_socket() < 0) {
        finish(entry, "Cannot connect");
        return;
    }
    if (!entry.timer.pending()) arm(entry, setting::plain_connect_timeout);
}

// Writes what is pending once the connection stands; a write the socket
// does not take at once is watched for a stall. progressed: the socket has
// just taken bytes, so the stall bound starts again.
void flush(plainclient& entry, bool progressed = false) REQUIRES(ctrl_run_mutex)
{
    if (entry.state != plainclient::connected) return;
    if (!entry.pending.empty()) {
        const str text = entry.pending;
        entry.pending.clear();
        if (!entry.conn.send(text)) {
            log_plain(2, entry.log_domain_id, str::sprintf("%s: Lost TCP connection", str::make_arg(entry.name)));
            entry.pending = text;
            finish(entry, "Lost TCP connection");
            return;
        }
    }
    if (entry.conn.output_pending()) {
        if (progressed || !entry.timer.pending()) arm(entry, setting::plain_read_timeout);
    } else {
        entry.timer.clear();
    }
}

void start(plainclient& entry) REQUIRES(ctrl_run_mutex)
{
    if (!is_host_name(entry.host)) {
        entry.address.address = parse_ip_address(entry.host);
        connect_entry(entry);
        return;
    }
    if (entry.state == plainclient::resolving) return;
    entry.state = plainclient::resolving;
    arm(entry, setting::plain_connect_timeout);
    if (!entry.dns.ask(entry.host, str(dns_tag_plainclient) + entry.name)) finish(entry, "No address");
}

void lost(plainclient& entry) REQUIRES(ctrl_run_mutex)
{
    log_plain(2, entry.log_domain_id, str::sprintf("%s: Lost TCP connection", str::make_arg(entry.name)));
    finish(entry, "Lost TCP connection");
}

}  // namespace

void send_plain_text(int log_domain_id, const server_address& server, const str& text)
{
    if (server.host.empty() || server.port == 0) {
        log_plain(2, log_domain_id, str("Plain address is empty"));
        return;
    }
    const str name = server_address_text(server);
    auto [found, created] = plainclients().try_emplace(name);
    plainclient& entry = found->second;
    if (created || entry.state == plainclient::finished) {
        // A finished entry not yet removed starts over like a new one.
        if (created) entry.log_domain_id = log_domain_id;
        entry.name = name;
        entry.host = server.host;
        entry.address = ip_port();
        entry.address.port = server.port;
        entry.state = plainclient::fresh;
    }
    if (entry.pending.length() + text.length() > max_pending_bytes) {
        log_plain(2, entry.log_domain_id,
                  str::sprintf("%s: Too much text waiting, %d bytes of text lost", str::make_arg(name),
                               str::make_arg(text.length())));
        return;
    }
    entry.pending += text;
    if (entry.state == plainclient::connected) flush(entry);
    else if (entry.state == plainclient::fresh) start(entry);
}

void watch_plain_clients()
{
    for (auto found = plainclients().begin(); found != plainclients().end();) {
        plainclient& entry = found->second;
        const int fd = entry.conn.get_socket();
        if (fd >= 0) {
            const bool write = entry.state == plainclient::connecting || entry.conn.output_pending();
            if (!watch_client_socket(fd, write)) lost(entry);
            ++found;
            continue;
        }
        if (entry.state == plainclient::finished) {
            log_plain(7, 0, str::sprintf("Dispose connection %s", str::make_arg(entry.name)));
            log_plain(7, 0, str::sprintf("Closing connection %s", str::make_arg(entry.name)));
            found = plainclients().erase(found);
            continue;
        }
        ++found;
    }
}

void serve_plain_clients()
{
    for (auto& [name, entry] : plainclients()) {
        const int fd = entry.conn.get_socket();
        if (fd < 0) continue;
        const unsigned ready = client_socket_ready(fd);
        if (ready == 0) continue;
        if (ready & client_writable) {
            bool progressed = false;
            if (entry.state == plainclient::connecting) {
                entry.state = plainclient::connected;
                entry.timer.clear();
            } else if (entry.conn.output_pending()) {
                // A writable socket takes at least part of what waits.
                entry.conn.send(str());
                progressed = true;
            }
            flush(entry, progressed);
        }
        if (entry.state == plainclient::finished) continue;
        if ((ready & client_readable) || !entry.conn.connected()) {
            // What the peer sends is read and dropped; only its close counts.
            const str data = entry.conn.recv();
            if (data.empty() && !entry.conn.connected()) lost(entry);
        }
    }
}

void plainclient_dns_answer(const str& key, const str& type, const str& host, const str& result)
{
    auto found = plainclients().find(key);
    if (found == plainclients().end()) return;
    plainclient& entry = found->second;
    if (entry.state != plainclient::resolving) return;
    str address;
    switch (entry.dns.answer(type, host, result, address)) {
    case dns_waiting::step::connect:
        if (type == "a")
            log_plain(7, entry.log_domain_id,
                      str::sprintf("%s: DNS %s returned %s", str::make_arg(entry.name),
                                   str::make_arg(type.to_upper()), str::make_arg(result)));
        else
            log_plain(7, entry.log_domain_id,
                      str::sprintf("%s: Connect to %s", str::make_arg(entry.name), str::make_arg(result)));
        entry.address.address = parse_ip_address(address);
        connect_entry(entry);
        break;
    case dns_waiting::step::failed:
        log_plain(3, entry.log_domain_id,
                  str::sprintf("%s: DNS %s returned nothing", str::make_arg(entry.name),
                               str::make_arg(type.to_upper())));
        finish(entry, "No address");
        break;
    default:
        break;
    }
}

int plain_client_entries()
{
    return int(plainclients().size());
}
