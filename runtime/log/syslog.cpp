// The syslog client (one datagram per system log line, taken by the log writer
// thread) and the host's own system log. The client opens its datagram socket
// itself, so the log stays below the socket layer.
#include "runtime/log/syslog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/string/decimal.h"
#include "runtime/log/log.h"

namespace {

constexpr int default_port = 514;
constexpr int max_datagram = 1024;
// local0: the facility every forwarded line carries.
constexpr int forward_facility = 16;
constexpr int host_name_buffer = 128;

const char* const syslog_month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void log_app(int level, const str& text)
{
    log_add_message(log_category::APP, level, 0, text, empty_str);
}

// The setting split into an address (4 or 16 bytes, empty when the host is
// not an address literal or the port is unusable) and a port.
struct server_address {
    str address;
    int port = default_port;
};

str literal_address(const str& host)
{
    if (host.empty() || host.length() > 64 || host.contains('\0')) return str();
    str text = host + nul_str;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.get_chars(), bytes) == 1) return str(bytes, 4);
    if (inet_pton(AF_INET6, text.get_chars(), bytes) == 1) return str(bytes, 16);
    return str();
}

// Decimal digits only, so that a long number cannot wrap round into a valid
// port; -1 for anything else.
int port_number(const str& text)
{
    if (text.empty()) return 0;
    if (text.length() > 5) return -1;
    const decimal_run port = read_decimal(text.peek_bytes(), text.length(), 65535);
    if (port.digits != text.length() || port.over) return -1;
    return int(port.value);
}

server_address split_setting(const str& setting)
{
    str text = setting.trim(whitespace_str);
    str host, port_text;
    int colon = text.find(":");
    if (!text.empty() && text[0] == '[') {
        int close = text.find("]");
        if (close < 0) return {};
        host = text.midstr(1, close - 1);
        str rest = text.midstr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return {};
            port_text = rest.midstr(1);
        }
    } else if (colon >= 0 && text.midstr(colon + 1).contains(':')) {
        // Two or more colons without brackets: an IPv6 address alone.
        host = text;
    } else if (colon >= 0) {
        host = text.leftstr(colon);
        port_text = text.midstr(colon + 1);
    } else {
        host = text;
    }
    server_address result;
    int port = port_number(port_text.trim(whitespace_str));
    if (port < 0) return {};
    if (port > 0) result.port = port;
    result.address = literal_address(host.trim(whitespace_str));
    return result;
}

// A non-blocking datagram socket bound to the any-address of the family on a
// port the system chooses; -1 (and a log line) on failure.
int open_socket(bool ipv6)
{
    int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const char* family = ipv6 ? "UDP(IPv6)" : "UDP(IPv4)";
    if (fd < 0) {
        if (log_enabled(log_category::GENERAL, 0)) {
            log_add_message(log_category::GENERAL, 0, 0,
                            str::sprintf("%s: Could not open socket", str::make_arg(str(family))), empty_str);
        }
        return -1;
    }
    int bound;
    if (ipv6) {
        int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    }
    if (bound != 0) {
        int error = errno;
        if (log_enabled(log_category::GENERAL, 0)) {
            log_add_message(log_category::GENERAL, 0, 0,
                            str::sprintf("%s: bind() to port 0 failed (errno=%d)", str::make_arg(str(family)),
                                         str::make_arg(error)),
                            empty_str);
        }
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

syslog_client& syslog_server_client = *new syslog_client;

bool syslog_client_running()
{
    return syslog_server_client.is_running();
}

void syslog_client_send(int level, const str& text, const str& tag, const tm& local)
{
    syslog_server_client.send(level, text, tag, local);
}

void syslog_client::set_server(const str& setting)
{
    if (setting.empty()) {
        __atomic_store_n(&running, false, __ATOMIC_RELEASE);
        if (log_enabled(log_category::APP, 7)) log_app(7, "syslog is disabled on the PBX");
        return;
    }
    update_host_name();
    server_address server = split_setting(setting);
    int fd = server.address.empty() ? -1 : open_socket(server.address.length() == 16);

    int old = -1;
    {
        mutex_guard guard(lock);
        old = socket;
        socket = fd;
        destination_address = fd < 0 ? str() : server.address;
        destination_port = server.port;
    }
    if (old >= 0) ::close(old);

    if (server.address.empty()) {
        if (log_enabled(log_category::APP, 1)) {
            log_app(1, str::sprintf("syslog server %s is not an IP address; nothing will be sent",
                                    str::make_arg(setting)));
        }
    } else if (log_enabled(log_category::APP, 1)) {
        log_app(1, str::sprintf("syslog messages will be sent to %s", str::make_arg(setting)));
    }
    __atomic_store_n(&running, true, __ATOMIC_RELEASE);
}

void syslog_client::update_host_name()
{
    char buffer[host_name_buffer + 1] = {};
    str name;
    if (gethostname(buffer, host_name_buffer) == 0) {
        buffer[host_name_buffer] = '\0';
        name = str(buffer);
    }
    if (name.empty()) name = str("unknown-pbx");
    mutex_guard guard(lock);
    host_name = name;
}

bool syslog_client::is_running() const
{
    return __atomic_load_n(&running, __ATOMIC_ACQUIRE);
}

str syslog_client::get_host_name()
{
    mutex_guard guard(lock);
    str copy = host_name.midstr(0);
    return copy;
}

void syslog_client::send(int level, const str& text, const str& tag, const tm& local)
{
    if (!is_running()) return;
    // Only the first 1024 bytes go out, so longer texts and tags need not be
    // formatted in full.
    str head = priority(forward_facility, level) + timestamp(local);
    mutex_guard guard(lock);
    if (socket >= 0 && !destination_address.empty()) {
        // Outside text is escaped as the file writer escapes it: a collector
        // that splits at line ends, or a terminal showing it, must not take
        // a forged line or a control sequence from a packet.
        str datagram = str::sprintf("%s %s %s %s", str::make_arg(head), str::make_arg(host_name),
                                    str::make_arg(escape_log_text(text.leftstr(max_datagram))),
                                    str::make_arg(escape_log_text(tag.leftstr(max_datagram))));
        size_t length = size_t(datagram.length() < max_datagram ? datagram.length() : max_datagram);
        // A send that fails is dropped: the line is already in memory and in
        // the file.
        if (destination_address.length() == 16) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(uint16_t(destination_port));
            std::memcpy(&to.sin6_addr, destination_address.get_bytes(), 16);
            sendto(socket, datagram.get_bytes(), length, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
        } else {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(destination_port));
            std::memcpy(&to.sin_addr, destination_address.get_bytes(), 4);
            sendto(socket, datagram.get_bytes(), length, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
    }
}

str syslog_client::priority(int facility, int level)
{
    int severity = level;
    if (level < 0) severity = 0;
    else if (level <= 4) severity = level;
    else if (level <= 6) severity = 5;
    else if (level == 7) severity = 6;
    else severity = 7;
    int pri = facility * 8 + severity;
    if (pri == 0) return str("<0>");
    return str::sprintf("<%s>", str::make_arg(str(pri, 3)));
}

str syslog_client::timestamp(const tm& local)
{
    int month = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
    return str::sprintf("%s %s %s:%s:%s", str::make_arg(str(syslog_month_names[month])),
                        str::make_arg(str(local.tm_mday, 2)), str::make_arg(str(local.tm_hour, 2)),
                        str::make_arg(str(local.tm_min, 2)), str::make_arg(str(local.tm_sec, 2)));
}

void set_syslog_server(const str& setting)
{
    syslog_server_client.set_server(setting);
}

void open_syslog()
{
    openlog("PBX", LOG_PID, LOG_DAEMON);
}

void write_syslog(const str& text)
{
    str terminated = text + nul_str;
    syslog(LOG_NOTICE, "PBX: %s", terminated.get_chars());
}
