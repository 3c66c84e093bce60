// rtp_load: the load generator and receiver of the RTP relay bench. It plays
// both ends of N calls: every call has a stream A->B and a stream B->A of
// 20 ms G.711 packets (12-byte header, 160 bytes of payload), 50 a second
// each, their phases spread evenly over the 20 ms. The A ends share K
// sockets and the B ends another K, so a few threads with sendmmsg and
// recvmmsg carry thousands of streams; each packet's payload names its
// stream, its number and the wall-clock time it left, which a relay passes
// on unchanged, so the receiver can tell the streams apart whatever SSRC or
// sequence the relay writes.
//
//   rtp_load --calls FILE --base PORT [--sockets K] [--seconds S]
//            [--warmup S] [--late-ms MS] [--echo] [--host ADDR]
//
// FILE holds one line per call: the port the A end sends to and the port
// the B end sends to, both on ADDR. The A sockets are bound to ADDR at
// PORT, PORT+2, ...; the B sockets follow them (even ports only, so that a
// relay's RTCP to port+1 reaches no socket of ours). Without --echo a
// stream must come back on the other end's socket; with --echo on its own.
//
// Packets sent in the warm-up are not counted. A packet is late when the
// kernel received it more than --late-ms after it was sent (its transit);
// a packet never received by the end of the drain time is lost. Prints one
// line of figures and exits 0 when nothing was lost, late or misrouted and
// the generator kept its own schedule, else 1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int packet_ms = 20;
constexpr int64_t packet_ns = packet_ms * 1000000LL;
constexpr int payload_bytes = 160;
constexpr int header_bytes = 12;
constexpr int packet_bytes = header_bytes + payload_bytes;
constexpr int batch = 64;
constexpr char magic[4] = {'V', 'L', 'G', '1'};
// Transit histogram: 10 us bins up to 1 s, the last bin takes the rest.
constexpr int64_t bin_ns = 10000;
constexpr int bins = 100000;

struct options {
    std::string calls_file;
    std::string host = "127.0.0.1";
    int base = 0;
    int sockets = 4;
    double seconds = 10;
    double warmup = 2;
    double late_ms = 20;
    bool echo = false;
};

int64_t now_ns(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void put32(unsigned char* p, uint32_t v)
{
    p[0] = v >> 24;
    p[1] = v >> 16;
    p[2] = v >> 8;
    p[3] = v;
}

uint32_t get32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void put64(unsigned char* p, uint64_t v)
{
    put32(p, v >> 32);
    put32(p + 4, uint32_t(v));
}

uint64_t get64(const unsigned char* p)
{
    return uint64_t(get32(p)) << 32 | get32(p + 4);
}

sockaddr_in address(const std::string& host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
        std::fprintf(stderr, "bad address %s\n", host.c_str());
        std::exit(2);
    }
    return a;
}

int open_socket(const std::string& host, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        std::perror("socket");
        std::exit(2);
    }
    // Generous buffers: a burst of a whole 20 ms cycle must not overflow
    // them before our thread runs. The forcing form needs root, the plain
    // one is the fall-back.
    int size = 32 << 20;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a = address(host, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "bind %s:%d: %s\n", host.c_str(), port, std::strerror(errno));
        std::exit(2);
    }
    return fd;
}

// One stream: call i's A->B is stream 2i, its B->A stream 2i+1.
struct stream {
    int socket;  // index into the socket list it leaves by
    int expected_socket;
    sockaddr_in to;
    int64_t phase_ns;
    uint32_t count = 0;  // packets sent
};

// What one receiver thread saw, per stream and in total.
struct receiver_stats {
    std::vector<uint32_t> received;
    std::vector<int64_t> last_transit;
    std::vector<double> jitter;
    std::vector<uint32_t> highest;
    std::vector<uint64_t> histogram;
    uint64_t total = 0, late = 0, duplicates = 0, misrouted = 0, foreign = 0, before_window = 0;
    int64_t max_transit = 0;
};

std::atomic<bool> stopping{false};

void receive_loop(int fd, int streams, uint32_t first_counted, int64_t late_ns,
                  receiver_stats& st)
{
    st.received.assign(streams, 0);
    st.last_transit.assign(streams, -1);
    st.jitter.assign(streams, 0);
    st.highest.assign(streams, 0);
    st.histogram.assign(bins, 0);
    // Duplicates: one bit per packet number of each stream would cost too
    // much for long runs; packets arrive in order on loopback, so a number
    // not above the highest seen is a repeat or a reordering, counted as
    // duplicate either way (and a reordered packet is late in any case).
    unsigned char buffers[batch][2048];
    char controls[batch][64];
    iovec iov[batch];
    mmsghdr msgs[batch];
    for (;;) {
        for (int i = 0; i < batch; i++) {
            iov[i] = {buffers[i], sizeof buffers[i]};
            msgs[i].msg_hdr = {};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_control = controls[i];
            msgs[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        int n = recvmmsg(fd, msgs, batch, MSG_WAITFORONE, nullptr);
        if (n < 0) {
            if (stopping.load(std::memory_order_relaxed)) return;
            continue;
        }
        for (int i = 0; i < n; i++) {
            const unsigned char* p = buffers[i];
            if (msgs[i].msg_len != packet_bytes || std::memcmp(p + header_bytes, magic, 4) != 0) {
                st.foreign++;
                continue;
            }
            int64_t arrival = -1;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts;
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    arrival = ts.tv_sec * 1000000000LL + ts.tv_nsec;
                }
            }
            if (arrival < 0) arrival = now_ns(CLOCK_REALTIME);
            uint32_t id = get32(p + header_bytes + 4);
            uint32_t number = get32(p + header_bytes + 8);
            int64_t sent = int64_t(get64(p + header_bytes + 12));
            if (id >= uint32_t(streams)) {
                st.foreign++;
                continue;
            }
            if (number < first_counted) {
                st.before_window++;
                continue;
            }
            st.total++;
            if (st.received[id] > 0 && number <= st.highest[id]) {
                st.duplicates++;
                continue;
            }
            st.highest[id] = number;
            st.received[id]++;
            int64_t transit = arrival - sent;
            if (transit < 0) transit = 0;
            st.max_transit = std::max(st.max_transit, transit);
            st.histogram[std::min<int64_t>(transit / bin_ns, bins - 1)]++;
            if (transit > late_ns) st.late++;
            // RFC 3550 interarrival jitter over consecutive packets.
            if (st.last_transit[id] >= 0) {
                double d = std::fabs(double(transit - st.last_transit[id]));
                st.jitter[id] += (d - st.jitter[id]) / 16;
            }
            st.last_transit[id] = transit;
        }
    }
}

options parse(int argc, char** argv)
{
    options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--calls") o.calls_file = value();
        else if (a == "--host") o.host = value();
        else if (a == "--base") o.base = std::stoi(value());
        else if (a == "--sockets") o.sockets = std::stoi(value());
        else if (a == "--seconds") o.seconds = std::stod(value());
        else if (a == "--warmup") o.warmup = std::stod(value());
        else if (a == "--late-ms") o.late_ms = std::stod(value());
        else if (a == "--echo") o.echo = true;
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            std::exit(2);
        }
    }
    if (o.calls_file.empty() || o.base <= 0 || o.sockets < 1) {
        std::fprintf(stderr, "usage: rtp_load --calls FILE --base PORT [--sockets K] [--seconds S] [--warmup S] "
                             "[--late-ms MS] [--echo] [--host ADDR]\n");
        std::exit(2);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    options o = parse(argc, argv);
    std::vector<std::pair<int, int>> calls;
    {
        std::ifstream in(o.calls_file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            int a, b;
            if (fields >> a >> b) calls.emplace_back(a, b);
        }
    }
    if (calls.empty()) {
        std::fprintf(stderr, "no calls in %s\n", o.calls_file.c_str());
        return 2;
    }
    const int k = o.sockets;
    std::vector<int> fds;
    for (int side = 0; side < 2; side++)
        for (int s = 0; s < k; s++) fds.push_back(open_socket(o.host, o.base + 2 * (side * k + s)));

    const int n_streams = int(calls.size()) * 2;
    std::vector<stream> streams(n_streams);
    for (int c = 0; c < int(calls.size()); c++) {
        int a_socket = c % k, b_socket = k + c % k;
        streams[2 * c] = {a_socket, o.echo ? a_socket : b_socket, address(o.host, calls[c].first), 0};
        streams[2 * c + 1] = {b_socket, o.echo ? b_socket : a_socket, address(o.host, calls[c].second), 0};
    }
    // Phases spread evenly over the packet time, the two directions of a
    // call half a period apart, as two phones that started independently.
    std::vector<int> order(n_streams);
    for (int s = 0; s < n_streams; s++) {
        streams[s].phase_ns = (int64_t(s / 2) * packet_ns / (n_streams / 2) + (s % 2) * packet_ns / 2) % packet_ns;
        order[s] = s;
    }
    std::sort(order.begin(), order.end(), [&](int x, int y) { return streams[x].phase_ns < streams[y].phase_ns; });

    const uint32_t warm_packets = uint32_t(o.warmup * 1000 / packet_ms);
    const uint32_t total_packets = warm_packets + uint32_t(o.seconds * 1000 / packet_ms);
    const int64_t late_ns = int64_t(o.late_ms * 1e6);

    std::vector<receiver_stats> stats(fds.size());
    std::vector<std::thread> receivers;
    for (size_t i = 0; i < fds.size(); i++)
        receivers.emplace_back(receive_loop, fds[i], n_streams, warm_packets, late_ns, std::ref(stats[i]));

    // The sender: one thread walks the streams in phase order and sends
    // each one's packet when it is due, in sendmmsg batches per socket.
    struct out_batch {
        mmsghdr msgs[batch];
        iovec iov[batch];
        unsigned char data[batch][packet_bytes];
        int used = 0;
    };
    std::vector<out_batch> out(fds.size());
    uint64_t sender_late = 0, send_errors = 0;
    int64_t sender_max_lag = 0;
    auto flush = [&](size_t socket) {
        out_batch& b = out[socket];
        int64_t stamp = now_ns(CLOCK_REALTIME);
        for (int i = 0; i < b.used; i++) put64(b.data[i] + header_bytes + 12, uint64_t(stamp));
        int done = 0;
        while (done < b.used) {
            int r = sendmmsg(fds[socket], b.msgs + done, b.used - done, 0);
            if (r <= 0) {
                // A full send buffer, or the ICMP error of a port nobody
                // listens on yet, costs only that packet.
                send_errors++;
                done++;
                continue;
            }
            done += r;
        }
        b.used = 0;
    };
    const int64_t start = now_ns(CLOCK_MONOTONIC) + 100000000;  // receivers ready
    size_t next = 0;
    uint32_t cycle = 0;
    while (cycle < total_packets) {
        int64_t due = start + int64_t(cycle) * packet_ns + streams[order[next]].phase_ns;
        int64_t now = now_ns(CLOCK_MONOTONIC);
        if (due > now) {
            // Wake on a 1 ms grid, so that each wake sends a batch.
            int64_t wake = std::max(due, now + 1000000);
            timespec ts{time_t(wake / 1000000000), long(wake % 1000000000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            now = now_ns(CLOCK_MONOTONIC);
        }
        // Everything due by now goes.
        while (cycle < total_packets) {
            stream& s = streams[order[next]];
            int64_t d = start + int64_t(cycle) * packet_ns + s.phase_ns;
            if (d > now) break;
            int64_t lag = now - d;
            sender_max_lag = std::max(sender_max_lag, lag);
            if (cycle >= warm_packets && lag > late_ns / 2) sender_late++;
            out_batch& b = out[s.socket];
            int slot = b.used++;
            unsigned char* p = b.data[slot];
            uint32_t number = s.count++;
            p[0] = 0x80;
            p[1] = 0;  // PCMU
            p[2] = number >> 8;
            p[3] = number;
            put32(p + 4, number * 160);
            put32(p + 8, 0x10000 + order[next]);
            std::memcpy(p + header_bytes, magic, 4);
            put32(p + header_bytes + 4, order[next]);
            put32(p + header_bytes + 8, number);
            std::memset(p + header_bytes + 20, 0xff, payload_bytes - 20);
            b.iov[slot] = {p, size_t(packet_bytes)};
            b.msgs[slot].msg_hdr = {};
            b.msgs[slot].msg_hdr.msg_name = &s.to;
            b.msgs[slot].msg_hdr.msg_namelen = sizeof s.to;
            b.msgs[slot].msg_hdr.msg_iov = &b.iov[slot];
            b.msgs[slot].msg_hdr.msg_iovlen = 1;
            if (b.used == batch) flush(s.socket);
            if (++next == order.size()) {
                next = 0;
                cycle++;
            }
        }
        for (size_t i = 0; i < out.size(); i++)
            if (out[i].used) flush(i);
    }
    // Drain: whatever is on its way has this long to arrive.
    usleep(500000);
    stopping = true;
    for (auto& t : receivers) t.join();

    uint64_t sent = 0, received = 0, late = 0, dup = 0, misrouted = 0, foreign = 0;
    int64_t max_transit = 0;
    std::vector<uint64_t> histogram(bins, 0);
    const uint32_t counted = total_packets - warm_packets;
    double jitter_sum = 0, jitter_max = 0;
    int jitter_n = 0;
    for (int s = 0; s < n_streams; s++) {
        sent += counted;
        uint64_t got = 0;
        for (size_t i = 0; i < stats.size(); i++) {
            if (stats[i].received[s] == 0) continue;
            got += stats[i].received[s];
            if (int(i) != streams[s].expected_socket) misrouted += stats[i].received[s];
            jitter_sum += stats[i].jitter[s];
            jitter_max = std::max(jitter_max, stats[i].jitter[s]);
            jitter_n++;
        }
        received += std::min<uint64_t>(got, counted);
    }
    for (auto& st : stats) {
        late += st.late;
        dup += st.duplicates;
        foreign += st.foreign;
        max_transit = std::max(max_transit, st.max_transit);
        for (int b = 0; b < bins; b++) histogram[b] += st.histogram[b];
    }
    auto percentile = [&](double q) {
        uint64_t want = uint64_t(std::ceil(q * double(received))), seen = 0;
        for (int b = 0; b < bins; b++) {
            seen += histogram[b];
            if (seen >= want && want > 0) return (b + 1) * bin_ns / 1000;
        }
        return int64_t(0);
    };
    uint64_t lost = sent - received;
    std::printf("calls=%zu packets_per_s=%d sent=%" PRIu64 " received=%" PRIu64 " lost=%" PRIu64 " late=%" PRIu64
                " duplicates=%" PRIu64 " misrouted=%" PRIu64 " foreign=%" PRIu64 " p50_us=%" PRId64 " p99_us=%" PRId64
                " p999_us=%" PRId64 " max_us=%" PRId64 " jitter_mean_us=%.1f jitter_max_us=%.1f"
                " sender_late=%" PRIu64 " sender_max_lag_us=%" PRId64 " send_errors=%" PRIu64 "\n",
                calls.size(), n_streams * 1000 / packet_ms, sent, received, lost, late, dup, misrouted, foreign,
                percentile(0.5), percentile(0.99), percentile(0.999), max_transit / 1000,
                jitter_n ? jitter_sum / jitter_n / 1000 : 0.0, jitter_max / 1000, sender_late, sender_max_lag / 1000,
                send_errors);
    bool clean = lost == 0 && late == 0 && misrouted == 0 && sender_late == 0;
    return clean ? 0 : 1;
}
