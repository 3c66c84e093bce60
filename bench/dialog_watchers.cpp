// The watchers of the dialog fan-out bench (bench/dialog_fanout.sh): COUNT
// phones, each with a UDP socket of its own on 127.0.0.1, each subscribing
// to the dialog state of one target at every server given, answering
// Digest challenges with its account's password:
//   dialog_watchers COUNT FIRST-PORT ACCOUNTS TARGET DOMAIN LOG PORT...
// ACCOUNTS holds "user password" lines, one per watcher. Prints "ready" once
// every subscription is accepted and has brought its first NOTIFY; on
// SIGTERM or SIGINT it ends every subscription (Expires: 0), then writes one
// line per NOTIFY received after "ready" to LOG:
//   SERVER-PORT WATCHER SECONDS.NANOSECONDS STATE VERSION
// with the kernel's receive stamp of the datagram (so the watchers' own
// pace does not enter the figure), STATE the liveliest <state> of the body,
// or "empty" for a document without dialogs. Every NOTIFY is answered 200 at
// once, as a phone does.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/text/random.h"
#include "crypto/digest_response.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;
void request_stop(int) { stop_requested = 1; }

bool debugging()
{
    const char* flag = std::getenv("WATCHERS_DEBUG");
    return flag != nullptr && *flag != 0;
}

double now_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One received SIP message, split into its start line, headers and body.
struct sip_message {
    std::string start;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static std::string canonical(std::string name)
    {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        static const std::unordered_map<std::string, std::string> compact = {
            {"v", "via"}, {"f", "from"}, {"t", "to"}, {"i", "call-id"}, {"m", "contact"}, {"l", "content-length"}};
        auto found = compact.find(name);
        return found == compact.end() ? name : found->second;
    }

    bool parse(const char* data, size_t length)
    {
        const std::string text(data, length);
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        size_t at = text.find("\r\n");
        start = text.substr(0, at);
        while (at < end) {
            const size_t next = text.find("\r\n", at + 2);
            const std::string line = text.substr(at + 2, next - at - 2);
            at = next;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            std::string name = line.substr(0, colon);
            name.erase(name.find_last_not_of(" \t") + 1);
            headers.emplace_back(canonical(name), value);
        }
        body = text.substr(end + 4);
        return true;
    }

    std::string get(const char* name) const
    {
        for (const auto& [key, value] : headers)
            if (key == name) return value;
        return std::string();
    }
    bool is_response() const { return start.compare(0, 8, "SIP/2.0 ") == 0; }
    int status() const { return is_response() ? std::atoi(start.c_str() + 8) : 0; }
};

// The value of a name=value parameter of a challenge, quoted or not.
std::string challenge_parameter(const std::string& challenge, const std::string& name)
{
    size_t at = 0;
    while ((at = challenge.find(name, at)) != std::string::npos) {
        const bool starts = at == 0 || challenge[at - 1] == ' ' || challenge[at - 1] == ',';
        size_t value = at + name.size();
        while (value < challenge.size() && challenge[value] == ' ') value++;
        if (!starts || value >= challenge.size() || challenge[value] != '=') {
            at++;
            continue;
        }
        value++;
        while (value < challenge.size() && challenge[value] == ' ') value++;
        if (value < challenge.size() && challenge[value] == '"') {
            const size_t close = challenge.find('"', value + 1);
            return challenge.substr(value + 1, close - value - 1);
        }
        const size_t close = challenge.find_first_of(", ", value);
        return challenge.substr(value, close == std::string::npos ? std::string::npos : close - value);
    }
    return std::string();
}

std::string tag_of(const std::string& header)
{
    const size_t at = header.find(";tag=");
    if (at == std::string::npos) return std::string();
    return header.substr(at + 5, header.find_first_of(";> ", at + 5) - at - 5);
}

std::string uri_of(const std::string& header)
{
    const size_t open = header.find('<');
    if (open == std::string::npos) return header.substr(0, header.find(';'));
    return header.substr(open + 1, header.find('>', open) - open - 1);
}

struct server_peer {
    int port;
    sockaddr_in address;
};

enum class phase { idle, subscribing, active, ending, ended, failed };

struct subscription {
    int watcher;
    int server;
    std::string call_id;
    std::string from_tag;
    std::string to_tag;
    std::string remote_target;
    int cseq = 0;
    int expires = 3600;
    int nc = 0;
    std::string authorization;  // the header line answering the last challenge
    phase state = phase::idle;
    bool first_notify = false;
    std::string last_request;
    double sent_at = 0;
    int sends = 0;
};

struct watcher {
    std::string user;
    std::string password;
    int socket = -1;
    int port = 0;
};

struct notify_record {
    int server_port;
    int watcher;
    timespec stamp;
    std::string state;
    int version;
};

class fan_out_watchers {
public:
    fan_out_watchers(std::vector<watcher> watchers, std::vector<server_peer> servers, std::string target,
                     std::string domain)
        : watchers(std::move(watchers)), servers(std::move(servers)), target(std::move(target)),
          domain(std::move(domain))
    {
        for (int w = 0; w < int(this->watchers.size()); w++)
            for (int s = 0; s < int(this->servers.size()); s++) {
                subscription sub;
                sub.watcher = w;
                sub.server = s;
                sub.call_id = "fan" + std::to_string(s) + "-" + std::to_string(w) + "-" +
                              std::to_string(random_int()) + "@127.0.0.1";
                sub.from_tag = "w" + std::to_string(w) + "t" + std::to_string(random_int());
                sub.remote_target = "sip:" + this->target + "@" + this->domain;
                subscriptions.push_back(sub);
            }
        for (size_t i = 0; i < subscriptions.size(); i++) by_call_id[subscriptions[i].call_id] = i;
    }

    bool run(const std::string& log_path);

private:
    void send_subscribe(subscription& sub, bool retransmission);
    void receive(int w);
    void handle(int w, const sip_message& message, const timespec& stamp);
    void answer(int w, const sip_message& request, int code, const char* reason);
    void transmit(subscription& sub);
    int count(phase state, bool need_notify) const;

    std::vector<watcher> watchers;
    std::vector<server_peer> servers;
    std::string target;
    std::string domain;
    std::vector<subscription> subscriptions;
    std::unordered_map<std::string, size_t> by_call_id;
    std::vector<notify_record> records;
    bool recording = false;
    int epoll = -1;
    long unexpected = 0;
};

void fan_out_watchers::transmit(subscription& sub)
{
    const watcher& w = watchers[sub.watcher];
    const server_peer& peer = servers[sub.server];
    sendto(w.socket, sub.last_request.data(), sub.last_request.size(), 0,
           reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
    sub.sent_at = now_seconds();
    sub.sends++;
}

void fan_out_watchers::send_subscribe(subscription& sub, bool retransmission)
{
    if (retransmission) {
        transmit(sub);
        return;
    }
    const watcher& w = watchers[sub.watcher];
    sub.cseq++;
    sub.sends = 0;
    const std::string branch = "z9hG4bK" + std::to_string(sub.watcher) + "x" + std::to_string(sub.server) + "x" +
                               std::to_string(sub.cseq) + "x" + std::to_string(random_int());
    std::string request = "SUBSCRIBE " + sub.remote_target + " SIP/2.0\r\n";
    request += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(w.port) + ";branch=" + branch + ";rport\r\n";
    request += "From: <sip:" + w.user + "@" + domain + ">;tag=" + sub.from_tag + "\r\n";
    request += "To: <sip:" + target + "@" + domain + ">" + (sub.to_tag.empty() ? "" : ";tag=" + sub.to_tag) + "\r\n";
    request += "Call-ID: " + sub.call_id + "\r\n";
    request += "CSeq: " + std::to_string(sub.cseq) + " SUBSCRIBE\r\n";
    request += "Contact: <sip:" + w.user + "@127.0.0.1:" + std::to_string(w.port) + ">\r\n";
    request += "Event: dialog\r\nAccept: application/dialog-info+xml\r\n";
    request += "Expires: " + std::to_string(sub.expires) + "\r\n";
    request += sub.authorization;
    request += "Max-Forwards: 70\r\nUser-Agent: fan-out watcher\r\nContent-Length: 0\r\n\r\n";
    sub.last_request = request;
    transmit(sub);
}

void fan_out_watchers::answer(int w, const sip_message& request, int code, const char* reason)
{
    std::string response = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
    for (const auto& [name, value] : request.headers)
        if (name == "via") response += "Via: " + value + "\r\n";
    response += "From: " + request.get("from") + "\r\nTo: " + request.get("to") +
                "\r\nCall-ID: " + request.get("call-id") + "\r\nCSeq: " + request.get("cseq") +
                "\r\nContent-Length: 0\r\n\r\n";
    // The answer goes to the port of the top Via (its rport when given); the
    // servers are on loopback.
    sockaddr_in to_address{};
    to_address.sin_family = AF_INET;
    to_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string via = request.get("via");
    int port = 5060;
    const size_t colon = via.find(':', via.find(' '));
    if (colon != std::string::npos) port = std::atoi(via.c_str() + colon + 1);
    const size_t rport = via.find(";rport=");
    if (rport != std::string::npos) port = std::atoi(via.c_str() + rport + 7);
    to_address.sin_port = htons(uint16_t(port));
    sendto(watchers[w].socket, response.data(), response.size(), 0, reinterpret_cast<const sockaddr*>(&to_address),
           sizeof to_address);
}

void fan_out_watchers::handle(int w, const sip_message& message, const timespec& stamp)
{
    auto found = by_call_id.find(message.get("call-id"));
    if (found == by_call_id.end()) {
        unexpected++;
        if (!message.is_response()) answer(w, message, 481, "Call/Transaction Does Not Exist");
        return;
    }
    subscription& sub = subscriptions[found->second];
    if (!message.is_response()) {
        if (message.start.compare(0, 7, "NOTIFY ") != 0) {
            answer(w, message, 405, "Method Not Allowed");
            return;
        }
        answer(w, message, 200, "OK");
        if (sub.to_tag.empty()) sub.to_tag = tag_of(message.get("from"));
        const std::string contact = message.get("contact");
        if (!contact.empty()) sub.remote_target = uri_of(contact);
        sub.first_notify = true;
        if (!recording) return;
        notify_record record{servers[sub.server].port, sub.watcher, stamp, "empty", -1};
        // A document may hold several dialogs (a presence server keeps the
        // ended calls of earlier publications): the liveliest state counts.
        static const char* const liveliness[] = {"terminated", "early", "confirmed"};
        int rank = -1;
        for (size_t at = message.body.find("<state"); at != std::string::npos;
             at = message.body.find("<state", at + 1)) {
            const size_t open = message.body.find('>', at);
            const size_t close = message.body.find('<', open);
            if (open == std::string::npos || close == std::string::npos) break;
            const std::string word = message.body.substr(open + 1, close - open - 1);
            for (int r = 0; r < 3; r++)
                if (word == liveliness[r] && r > rank) rank = r;
            if (rank < 0) record.state = word;
        }
        if (rank >= 0) record.state = liveliness[rank];
        if (message.body.find("<dialog-info") == std::string::npos) record.state = "none";
        const size_t document = message.body.find("<dialog-info");
        const size_t version = message.body.find(" version=", document == std::string::npos ? 0 : document);
        if (document != std::string::npos && version != std::string::npos)
            record.version = std::atoi(message.body.c_str() + version + 10);
        records.push_back(record);
        return;
    }
    const std::string cseq = message.get("cseq");
    if (debugging() && sub.state == phase::ending)
        std::fprintf(stderr, "ending %d/%d: %s (%s, ours %d)\n", sub.watcher, sub.server, message.start.c_str(),
                     cseq.c_str(), sub.cseq);
    if (std::atoi(cseq.c_str()) != sub.cseq || cseq.find("SUBSCRIBE") == std::string::npos) return;
    const int code = message.status();
    if (code < 200) return;
    if ((code == 401 || code == 407) && sub.nc < 5) {
        const std::string challenge = message.get(code == 401 ? "www-authenticate" : "proxy-authenticate");
        const std::string realm = challenge_parameter(challenge, "realm");
        const std::string nonce = challenge_parameter(challenge, "nonce");
        const std::string opaque = challenge_parameter(challenge, "opaque");
        const std::string offered = challenge_parameter(challenge, "qop");
        const std::string qop = offered.find("auth") != std::string::npos ? "auth" : "";
        char nc[9];
        std::snprintf(nc, sizeof nc, "%08x", ++sub.nc);
        const std::string cnonce = std::to_string(random_int());
        const watcher& who = watchers[sub.watcher];
        const str response =
            digest_response(str(nonce.c_str()), str(who.user.c_str()), str(realm.c_str()),
                            str(who.password.c_str()), str("SUBSCRIBE"), str(sub.remote_target.c_str()),
                            str(qop.c_str()), str(nc), str(cnonce.c_str()));
        std::string line = code == 401 ? "Authorization: " : "Proxy-Authorization: ";
        const std::string hex(reinterpret_cast<const char*>(response.peek_bytes()), size_t(response.length()));
        line += "Digest username=\"" + who.user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
                sub.remote_target + "\", response=\"" + hex + "\", algorithm=MD5";
        if (!opaque.empty()) line += ", opaque=\"" + opaque + "\"";
        if (!qop.empty()) line += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
        sub.authorization = line + "\r\n";
        send_subscribe(sub, false);
        return;
    }
    if (code >= 300) {
        std::fprintf(stderr, "watcher %s: SUBSCRIBE to port %d answered %s\n", watchers[sub.watcher].user.c_str(),
                     servers[sub.server].port, message.start.c_str());
        sub.state = sub.state == phase::ending ? phase::ended : phase::failed;
        return;
    }
    if (sub.to_tag.empty()) sub.to_tag = tag_of(message.get("to"));
    const std::string contact = message.get("contact");
    if (!contact.empty()) sub.remote_target = uri_of(contact);
    sub.nc = 0;
    sub.state = sub.state == phase::ending ? phase::ended : phase::active;
}

void fan_out_watchers::receive(int w)
{
    char buffer[65536];
    char control[256];
    for (;;) {
        iovec io{buffer, sizeof buffer};
        msghdr header{};
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(watchers[w].socket, &header, 0);
        if (got < 0) return;
        timespec stamp{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS)
                std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        if (stamp.tv_sec == 0) clock_gettime(CLOCK_REALTIME, &stamp);
        sip_message message;
        if (message.parse(buffer, size_t(got))) handle(w, message, stamp);
    }
}

int fan_out_watchers::count(phase state, bool need_notify) const
{
    int n = 0;
    for (const subscription& sub : subscriptions)
        if (sub.state == state && (!need_notify || sub.first_notify)) n++;
    return n;
}

bool fan_out_watchers::run(const std::string& log_path)
{
    epoll = epoll_create1(0);
    for (int w = 0; w < int(watchers.size()); w++) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = uint32_t(w);
        epoll_ctl(epoll, EPOLL_CTL_ADD, watchers[w].socket, &event);
    }
    // At most this many SUBSCRIBEs wait for their answer at once, as phones
    // that start over the day rather than all in one instant.
    const int window = 50;
    const double deadline = now_seconds() + 60 + double(subscriptions.size()) / 50;
    size_t next = 0;
    bool ready = false;
    const int total = int(subscriptions.size());
    std::vector<epoll_event> events(256);
    while (!stop_requested) {
        int in_flight = count(phase::subscribing, false);
        while (next < subscriptions.size() && in_flight < window) {
            subscriptions[next].state = phase::subscribing;
            send_subscribe(subscriptions[next++], false);
            in_flight++;
        }
        const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
        for (int i = 0; i < n; i++) receive(int(events[i].data.u32));
        const double now = now_seconds();
        for (subscription& sub : subscriptions)
            if (sub.state == phase::subscribing && now - sub.sent_at > 1.0) {
                if (sub.sends >= 6) {
                    std::fprintf(stderr, "watcher %s: no answer from port %d\n", watchers[sub.watcher].user.c_str(),
                                 servers[sub.server].port);
                    sub.state = phase::failed;
                } else {
                    send_subscribe(sub, true);
                }
            }
        if (!ready && count(phase::active, true) == total) {
            ready = true;
            recording = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
        if (!ready && (count(phase::failed, false) > 0 || now > deadline)) {
            std::fprintf(stderr, "%d of %d subscriptions active with their first NOTIFY, %d failed\n",
                         count(phase::active, true), total, count(phase::failed, false));
            return false;
        }
    }
    recording = false;
    // Every subscription ends, so that the servers keep no watcher of this
    // run for the next.
    for (subscription& sub : subscriptions)
        if (sub.state == phase::active) {
            sub.expires = 0;
            sub.state = phase::ending;
            // The server challenges again; an answer to its old nonce
            // would be a replay.
            sub.nc = 0;
            sub.authorization.clear();
            send_subscribe(sub, false);
        }
    const double end_by = now_seconds() + 10;
    while (count(phase::ending, false) > 0 && now_seconds() < end_by) {
        const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
        for (int i = 0; i < n; i++) receive(int(events[i].data.u32));
        for (subscription& sub : subscriptions)
            if (sub.state == phase::ending && now_seconds() - sub.sent_at > 1.0) send_subscribe(sub, true);
    }
    // The last NOTIFYs of the ended subscriptions get their answer too.
    const double quiet_by = now_seconds() + 1;
    while (now_seconds() < quiet_by) {
        const int n = epoll_wait(epoll, events.data(), int(events.size()), 50);
        for (int i = 0; i < n; i++) receive(int(events[i].data.u32));
    }
    if (count(phase::ending, false) > 0)
        std::fprintf(stderr, "%d subscriptions did not end\n", count(phase::ending, false));
    std::ofstream log(log_path);
    for (const notify_record& r : records) {
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%lld.%09ld", static_cast<long long>(r.stamp.tv_sec), r.stamp.tv_nsec);
        log << r.server_port << ' ' << r.watcher << ' ' << stamp << ' ' << r.state << ' ' << r.version << '\n';
    }
    if (unexpected != 0) std::fprintf(stderr, "%ld messages of no subscription\n", unexpected);
    return bool(log);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 8) {
        std::fprintf(stderr, "usage: dialog_watchers COUNT FIRST-PORT ACCOUNTS TARGET DOMAIN LOG PORT...\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int first_port = std::atoi(argv[2]);
    std::vector<watcher> watchers;
    std::ifstream accounts(argv[3]);
    for (std::string user, password; int(watchers.size()) < count && accounts >> user >> password;) {
        watcher w;
        w.user = user;
        w.password = password;
        w.port = first_port + int(watchers.size());
        w.socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const int on = 1;
        setsockopt(w.socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(w.port));
        if (w.socket < 0 || bind(w.socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            std::fprintf(stderr, "cannot bind 127.0.0.1:%d: %s\n", w.port, std::strerror(errno));
            return 1;
        }
        watchers.push_back(w);
    }
    if (int(watchers.size()) < count) {
        std::fprintf(stderr, "%s holds %zu accounts, %d wanted\n", argv[3], watchers.size(), count);
        return 1;
    }
    std::vector<server_peer> servers;
    for (int i = 7; i < argc; i++) {
        server_peer peer{std::atoi(argv[i]), {}};
        peer.address.sin_family = AF_INET;
        peer.address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        peer.address.sin_port = htons(uint16_t(peer.port));
        servers.push_back(peer);
    }
    std::signal(SIGTERM, request_stop);
    std::signal(SIGINT, request_stop);
    fan_out_watchers run(std::move(watchers), std::move(servers), argv[4], argv[5]);
    return run.run(argv[6]) ? 0 : 1;
}
