// The set of hotel links and their connections.
#include "integrations/hotel/uhll_links.h"

#include <sys/socket.h>

#include <vector>

#include "db/schema.h"
#include "integrations/hotel/uhll_frame.h"
#include "integrations/hotel/uhll_vocabulary.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/settings/settings.h"
#include "runtime/timer/callback_argument.h"
#include "server/listening_ports.h"
#include "server/run_server.h"

namespace {

int uhll_next_id = 1;

constexpr int first_reopen_seconds = 1;
constexpr int last_reopen_seconds = 60;

void reopen_due(int32_t link_id) REQUIRES(ctrl_run_mutex)
{
    uhll_client* link = uhll_find_link(link_id);
    if (!link || link->connection.get_socket() >= 0) return;
    if (domains.get(link->domain_id, domains_col::uhll_adr).trim(str(" \t")).empty()) return;
    log_uhll(str::sprintf("Reopening link %d to %s", str::make_arg(link->link_id), str::make_arg(link->address)));
    if (!uhll_open(*link, link->address)) uhll_lost(*link, "could not connect");
}

void send_message(uhll_client& link, int type, std::initializer_list<std::pair<int, str>> fields)
    REQUIRES(ctrl_run_mutex)
{
    str message = uhll_header(link, type, uhll_next_sequence(), 9999);
    for (const auto& [number, data] : fields) message += uhll_add_field(number, data);
    uhll_send_frame(link, message);
}

}  // namespace

std::map<int, uhll_client>& uhll_clients()
{
    static std::map<int, uhll_client>& links = *new std::map<int, uhll_client>;
    return links;
}

uhll_client* uhll_find_link(int link_id)
{
    const auto found = uhll_clients().find(link_id);
    return found == uhll_clients().end() ? nullptr : &found->second;
}

uhll_client* uhll_link_of_domain(int domain)
{
    for (auto& [id, link] : uhll_clients())
        if (link.domain_id == domain) return &link;
    return nullptr;
}

void uhll_check_connections()
{
    for (int row = domains.first(); row > 0; row = domains.next(row)) {
        const str address = domains.get(row, domains_col::uhll_adr);
        if (!address.empty()) uhll_connect(row, address, domains.get(row, domains_col::uhll_dmm));
    }
}

void uhll_connect(int domain, const str& address, const str& dmm)
{
    if (uhll_client* link = uhll_link_of_domain(domain)) {
        link->dmm = dmm;
        log_uhll(str::sprintf("Connection found at domain %s. Reconnecting to %s from the same domain.",
                              str::make_arg(domain_name(domain)), str::make_arg(address)));
        link->reopen_seconds = 0;
        if (!uhll_open(*link, address)) uhll_lost(*link, "could not connect");
        return;
    }
    const int limit = ctrl_read_registry(setting::http_threads).to_int();
    if (domain == 0 || int(uhll_clients().size()) >= limit) return;
    const int id = uhll_next_id++;
    uhll_client& link = uhll_clients()[id];
    link.domain_id = domain;
    link.link_id = id;
    link.dmm = dmm;
    log_uhll(str::sprintf("Connecting to %s from domain %s", str::make_arg(address),
                          str::make_arg(domain_name(domain))));
    if (!uhll_open(link, address)) uhll_lost(link, "could not connect");
}

bool uhll_open(uhll_client& link, const str& address)
{
    link.address = address;
    link.reopen_timer.clear();
    link.connection.close();
    link.connecting = false;
    // The port has no default and is read once into 16 bits; the own-port
    // check and the connect take that value.
    server_address server;
    const str refusal = read_server_address(address, 0, server);
    if (!refusal.empty()) {
        log_uhll(str::sprintf("Refused to connect: %s", str::make_arg(refusal)));
        return false;
    }
    const int port = server.port;
    const str binary = parse_ip_address(server.host);
    if (binary.length() != 4 && binary.length() != 16) return false;
    // A domain's hotel link never reaches the server's own ports, where it
    // would arrive from the server's own address.
    if (own_listening_port(ip_port(binary, port))) {
        log_uhll(str::sprintf("Refused to connect to %s, a listening port of this server itself",
                              str::make_arg(address)));
        return false;
    }
    link.connection.connect(ip_port(binary, port), false);
    if (link.connection.get_socket() < 0) return false;
    link.connecting = true;
    // The loop may be waiting with the sockets it knew.
    wake_run_server();
    return true;
}

void uhll_disconnect(int domain)
{
    for (auto& [id, link] : uhll_clients()) {
        if (link.domain_id != domain) continue;
        log_uhll(str::sprintf("Disconnecting uhll connection from domain %s", str::make_arg(domain_name(domain))));
        link.connection.close();
        uhll_closed(id);
        return;
    }
}

void uhll_closed(int link_id)
{
    uhll_clients().erase(link_id);
}

void uhll_lost(uhll_client& link, const char* why)
{
    link.connection.close();
    link.connecting = false;
    link.reopen_seconds = link.reopen_seconds <= 0 ? first_reopen_seconds
                                                    : std::min(last_reopen_seconds, 2 * link.reopen_seconds);
    log_uhll(str::sprintf("Link %d of domain %s to %s lost (%S), reopening in %d s", str::make_arg(link.link_id),
                          str::make_arg(domain_name(link.domain_id)), str::make_arg(link.address),
                          str::make_arg(why), str::make_arg(link.reopen_seconds)));
    link.reopen_timer.callback(http_thread_queue, int64_t(link.reopen_seconds) * 1000000000,
                               callback_argument(reopen_due, link.link_id));
}

void uhll_input(uhll_client& link, const str& bytes)
{
    uhll_take_frames(link, bytes);
}

void uhll_send_cdr(uhll_client& link, const str& remote, const str& cost, const str& station, const str& date,
                   const str& time, const str& duration)
{
    str message = uhll_header(link, uhll_type::call_record, uhll_next_sequence(), 9999);
    message += uhll_add_field(uhll_field::remote_party, remote);
    if (!cost.empty()) message += uhll_add_field(uhll_field::cost, cost);
    message += uhll_add_field(uhll_field::station, station);
    message += uhll_add_field(uhll_field::call_date, date);
    message += uhll_add_field(uhll_field::call_time, time);
    message += uhll_add_field(uhll_field::duration, duration);
    uhll_send_frame(link, message);
}

void uhll_send_room_cleaned(uhll_client& link, const str& station, const str& status)
{
    send_message(link, uhll_type::room_status, {{uhll_field::station, station}, {uhll_field::status, status}});
}

void uhll_send_dnd(uhll_client& link, const str& station, const str& flag)
{
    send_message(link, uhll_type::do_not_disturb,
                 {{uhll_field::station, station}, {uhll_field::room, station}, {uhll_field::status, flag}});
}

bool uhll_domain_has_link(int domain)
{
    return uhll_link_of_domain(domain) != nullptr;
}

void uhll_cdr_of_domain(int domain, const str& remote, const str& cost, const str& station, const str& date,
                        const str& time, const str& duration)
{
    uhll_client* link = uhll_link_of_domain(domain);
    if (!link) return;
    log_uhll(str::sprintf("CDR sent from domain %s", str::make_arg(domain_name(domain))));
    uhll_send_cdr(*link, remote, cost, station, date, time, duration);
}

void uhll_dnd_of_account(int account, bool on)
{
    uhll_client* link = uhll_link_of_domain(account_domain(account));
    if (link) uhll_send_dnd(*link, account_name(account), str(on ? "1" : "0"));
}

void uhll_room_cleaned_of_account(int account)
{
    uhll_client* link = uhll_link_of_domain(account_domain(account));
    if (link) uhll_send_room_cleaned(*link, account_name(account), str("1"));
}

void watch_hotel_links()
{
    std::vector<int> lost;
    for (auto& [id, link] : uhll_clients()) {
        const int fd = link.connection.get_socket();
        if (fd < 0) continue;
        if (!watch_client_socket(fd, link.connecting || link.connection.output_pending())) lost.push_back(id);
    }
    for (int id : lost)
        if (uhll_client* link = uhll_find_link(id)) uhll_lost(*link, "socket not watched");
}

void serve_hotel_links()
{
    // The next link is taken before one is served: a handler may remove it.
    std::vector<int> ids;
    for (const auto& [id, link] : uhll_clients()) ids.push_back(id);
    for (int id : ids) {
        uhll_client* link = uhll_find_link(id);
        if (!link) continue;
        const int fd = link->connection.get_socket();
        if (fd < 0) continue;
        const unsigned ready = client_socket_ready(fd);
        if (ready == 0) continue;
        if ((ready & client_writable) && link->connecting) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
                uhll_lost(*link, "connection refused or unreachable");
                continue;
            }
            link->connecting = false;
            link->reopen_seconds = 0;
            log_uhll(str::sprintf("Link %d connected to %s", str::make_arg(id), str::make_arg(link->address)));
        }
        if ((ready & client_writable) && link->connection.output_pending()) link->connection.send(str());
        if ((ready & client_readable) || !link->connection.connected()) {
            const str data = link->connection.recv();
            if (data.empty()) {
                if (!link->connection.connected()) uhll_lost(*link, "closed by the hotel system");
                continue;
            }
            uhll_input(*link, data);
        }
    }
}
