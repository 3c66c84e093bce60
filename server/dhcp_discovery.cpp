// The DHCP monitor: reads the maker prefixes of "scan.xml", examines the
// requests that phones broadcast while they boot, and keeps one record per
// recognised device (bounded), forgotten a minute after a request with a
// lease. New devices are announced to the browsers over WebSocket.
#include "server/dhcp_discovery.h"

#include <iterator>
#include <list>
#include <map>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/encoding.h"
#include "core/xml/xml_tree.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/udp_socket.h"
#include "server/command_line.h"
#include "server/run_server.h"
#include "server/settings.h"
#include "server/web_connections.h"

namespace {

// RFC 2131 layout of the fixed part.
constexpr int fixed_part_length = 240;
constexpr int op_offset = 0;
constexpr int htype_offset = 1;
constexpr int hlen_offset = 2;
constexpr int ciaddr_offset = 12;
constexpr int chaddr_offset = 28;
// The chaddr field holds 16 bytes; a larger hlen would read the server
// name field as part of the MAC address.
constexpr int chaddr_length = 16;
constexpr int cookie_offset = 236;
constexpr unsigned char boot_request = 1;
constexpr unsigned char ethernet = 1;

// RFC 2132 option codes.
constexpr unsigned char option_pad = 0;
constexpr unsigned char option_requested_address = 50;
constexpr unsigned char option_lease_time = 51;
constexpr unsigned char option_message_type = 53;
constexpr unsigned char option_end = 255;

constexpr unsigned char dhcp_request = 3;
constexpr unsigned char dhcp_ack = 5;
constexpr unsigned char dhcp_inform = 8;

struct device_list {
    // Least recently heard from first. List nodes never move, which the
    // timer handles inside the records need.
    std::list<mac_info> records;
    std::map<str, std::list<mac_info>::iterator> by_mac;
};

device_list& devices()
{
    static device_list& list = *new device_list;
    return list;
}

std::vector<mac_info::filter>& filters()
{
    static std::vector<mac_info::filter>& list = *new std::vector<mac_info::filter>;
    return list;
}

void log_prov(int level, const str& text)
{
    if (log_enabled(log_category::PROV, level)) log_add_message(log_category::PROV, level, 0, text, empty_str);
}

str read_from_web_directory(const str& name)
{
    str path = http_dir;
    if (!path.empty() && path[path.length() - 1] != '/') path += "/";
    return read_whole_file(path + name, true);
}

const str* vendor_of(const str& mac)
{
    for (const mac_info::filter& f : filters())
        if (f.prefix.length() <= mac.length() && mac.leftstr(f.prefix.length()) == f.prefix) return &f.vendor;
    return nullptr;
}

bool all_zero(const str& address)
{
    for (int i = 0; i < address.length(); i++)
        if (address[i] != 0) return false;
    return true;
}

// The fields of the option list that matter here.
struct request_options {
    int message_type = -1;
    bool has_requested_address = false;
    str requested_address;
    int32_t lease = 0;
};

request_options read_options(const str& datagram)
{
    request_options result;
    const unsigned char* bytes = datagram.peek_bytes();
    const int length = datagram.length();
    int position = fixed_part_length;
    while (position < length) {
        const unsigned char code = bytes[position];
        if (code == option_end) break;
        // The pad option is a single byte without a length (RFC 2132 3.1).
        if (code == option_pad) {
            position++;
            continue;
        }
        if (position + 1 >= length) break;
        const int value_length = bytes[position + 1];
        const str value = datagram.midstr(position + 2, value_length);
        position += value_length + 2;
        if (code == option_message_type && !value.empty()) {
            result.message_type = static_cast<unsigned char>(value[0]);
        } else if (code == option_requested_address) {
            // Anything but four bytes is no IPv4 address; the request is
            // then taken as having none.
            result.has_requested_address = value.length() == 4;
            result.requested_address = value;
        } else if (code == option_lease_time) {
            result.lease = static_cast<int32_t>(bytes_to_int(value));
        }
    }
    return result;
}

void forget(const str& mac)
{
    device_list& list = devices();
    const auto found = list.by_mac.find(mac);
    if (found == list.by_mac.end()) return;
    const auto record = found->second;
    list.by_mac.erase(found);
    list.records.erase(record);
}

}  // namespace

udp& dhcp_socket = *new udp;
str (*scan_file_reader)(const str& name) = read_from_web_directory;

str format_mac(const str& bytes)
{
    str text;
    for (int i = 0; i < bytes.length(); i++) {
        if (i > 0) text += ':';
        text += str::to_hex(static_cast<unsigned char>(bytes[i]), 2);
    }
    return text;
}

void load_scan_settings()
{
    std::vector<mac_info::filter>& list = filters();
    list.clear();
    const xml_tree root(scan_file_reader ? scan_file_reader(str("scan.xml")) : str(), true);
    if (root.get_name() != "scan-settings") return;
    str rest = root.get_body();
    while (!rest.empty()) {
        const str piece = xml_cut_element(rest).trim(whitespace_str);
        if (piece.empty()) continue;
        const xml_tree child(piece, false);
        if (child.get_name().to_lower() != "scan") continue;
        mac_info::filter f;
        f.prefix = hex_decode(child.get_attribute(str("mac")));
        if (f.prefix.empty()) continue;
        f.vendor = child.get_value();
        list.push_back(f);
    }
}

void start_dhcp_monitor()
{
    if (ctrl_read_registry(setting::ip_dhcp_monitor).to_int() <= 0) return;
    load_scan_settings();
    if (dhcp_socket.bind_broadcast(dhcp_server_port)) dhcp_socket.mark_own_service();
}

void dhcp_input(const str& datagram)
{
    if (datagram.length() < fixed_part_length) return;
    const unsigned char* bytes = datagram.peek_bytes();
    if (bytes[op_offset] != boot_request || bytes[htype_offset] != ethernet) return;
    if (bytes[cookie_offset] != 99 || bytes[cookie_offset + 1] != 130 || bytes[cookie_offset + 2] != 83 ||
        bytes[cookie_offset + 3] != 99)
        return;
    int hardware_length = bytes[hlen_offset];
    if (hardware_length > chaddr_length) hardware_length = chaddr_length;
    const str mac = datagram.midstr(chaddr_offset, hardware_length);
    const str* vendor = vendor_of(mac);
    if (!vendor) return;

    const request_options options = read_options(datagram);
    if (options.message_type != dhcp_request && options.message_type != dhcp_ack &&
        options.message_type != dhcp_inform)
        return;
    const str address = options.has_requested_address ? options.requested_address
                                                      : datagram.midstr(ciaddr_offset, 4);
    // A client that does not know its address yet tells nothing to learn;
    // no record is made for it, so such requests cannot fill the list.
    if (all_zero(address)) return;
    device_list& list = devices();
    auto found = list.by_mac.find(mac);
    if (found != list.by_mac.end() && found->second->ip == address) return;

    log_prov(7, str::sprintf("Device %s from %s is on address %s", str::make_arg(format_mac(mac)),
                             str::make_arg(*vendor), str::make_arg(ip_to_text(address, false))));
    if (found != list.by_mac.end()) {
        // One entry per device: the newest address replaces the old one and
        // the device moves to the end, as the most recently heard from.
        list.records.splice(list.records.end(), list.records, found->second);
    } else {
        if (int(list.records.size()) >= max_learnt_devices) {
            log_prov(5, str::sprintf("Too many learnt devices, forgetting %s",
                                     str::make_arg(format_mac(list.records.front().mac))));
            forget(list.records.front().mac);
        }
        list.records.emplace_back();
        found = list.by_mac.emplace(mac, std::prev(list.records.end())).first;
    }
    mac_info& record = *found->second;
    record.vendor = *vendor;
    record.mac = mac;
    record.ip = address;
    // Without a lease (or with the infinite one) the device stays until a
    // later request with a lease arms its timer.
    if (options.lease > 0)
        record.timer.callback(http_thread_queue, rtimestamp::s2ticks(device_lifetime_seconds),
                              callback_argument(device_timeout, mac));
    push_prov_event();
}

void dhcp_socket_readable()
{
    str data;
    ip_port source;
    dhcp_socket.recv(data, source);
    if (!data.empty()) dhcp_input(data);
}

void device_timeout(const str& mac)
{
    // The argument lives in the timer being destroyed below.
    const str key = mac;
    forget(key);
}

void push_prov_event()
{
    const str event("{\"prov\":\"true\"}");
    if (web_connection_hooks.push_websocket_text) web_connection_hooks.push_websocket_text(event);
}

int scan_filter_count()
{
    return int(filters().size());
}

const mac_info::filter& scan_filter(int index)
{
    static const mac_info::filter none;
    if (index < 0 || index >= scan_filter_count()) return none;
    return filters()[size_t(index)];
}

int learnt_devices_size()
{
    return int(devices().records.size());
}

const mac_info* learnt_device(int index)
{
    if (index < 0 || index >= learnt_devices_size()) return nullptr;
    auto record = devices().records.begin();
    std::advance(record, index);
    return &*record;
}

const mac_info* find_learnt_device(const str& mac)
{
    const auto found = devices().by_mac.find(mac);
    return found == devices().by_mac.end() ? nullptr : &*found->second;
}

void clear_learnt_devices()
{
    devices().by_mac.clear();
    devices().records.clear();
}

