// The RTP thread's loop. Each pass: run the timers that are due, bring the
// poller in line with the ports' sockets, wait (no longer than the next
// timer), account the cycle, then read every ready socket in batches. Due
// timers thus run on time however much input arrives, and a socket left
// with input is reported again by the next, zero-length wait.
#include "media/ports/rtp_thread.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <vector>
#include <mutex>

#include "server/engine_messages.h"
#include "media/codecs/music_on_hold.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_audit.h"
#include "media/ports/passthrough_streams.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_sending.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/poller.h"
#include "runtime/net/udp_socket.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"
#include "runtime/timer/timeout.h"
#include "sip/transport/stun.h"

namespace {

const char* const loop_tag = "run_morvek_rtp";

// Waits are at most this long when the next timer is further away (or there
// is none): the loop looks at its sockets' table again at least that often.
constexpr int longest_wait_ms = 300;
constexpr int idle_wait_ms = 200;
// Datagrams taken off one socket per pass: the other sockets and the timers
// get their turn, and the rest is read in the next pass.
constexpr int datagrams_per_read = 32;
// Due timers run in one pass at most; more wait for the next pass, which
// follows at once.
constexpr int timers_per_pass = 64;
// A cycle longer than this is not counted in the load (a stall, not load).
constexpr int64_t longest_counted_cycle_ns = 50 * 1000000LL;
// Load is judged only over more than this much counted time.
constexpr int shortest_load_period_ms = 1000;
constexpr int cpu_drop_interval_ms = 2000;

constexpr uint32_t stun_magic_cookie = 0x2112A442u;
constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_response = 0x0101;

// The sockets of a port the loop watches, and how a poller tag names them.
enum socket_kind : int { rtp4 = 0, rtcp4 = 1, rtp6 = 2, rtcp6 = 3, t38_4 = 4, t38_6 = 5, kinds = 6 };

uint32_t tag_of(int slot, int kind)
{
    return uint32_t(slot * kinds + kind);
}

// Tags of the sockets that are not a port's own four: its pass-through
// streams (slot and the stream's number in the tag) and the multicast
// sending sockets (their place in the two lists).
constexpr uint32_t stream_tag = 0x80000000u;
constexpr uint32_t multicast_tag = 0x40000000u;
// Music-on-hold streams: the UDP port, and 0x10000 for the IPv6 socket.
constexpr uint32_t music_tag = 0x20000000u;
constexpr uint32_t music_ipv6 = 0x10000u;

uint32_t stream_tag_of(int slot, int entry)
{
    return stream_tag | (uint32_t(slot) << 16) | uint32_t(entry & 0xFFFF);
}

udp& socket_of(call_port& port, int kind)
{
    switch (kind) {
    case rtp4:
        return port.rtp_socket4;
    case rtcp4:
        return port.rtcp_socket4;
    case rtp6:
        return port.rtp_socket6;
    case t38_4:
        return port.t38_socket4;
    case t38_6:
        return port.t38_socket6;
    default:
        return port.rtcp_socket6;
    }
}

// Slots whose sockets changed since the loop last looked.
std::bitset<call_leg_slots> changed_slots GUARDED_BY(srv_run_mutex);
bool any_changed GUARDED_BY(srv_run_mutex) = false;
// The poller of the running loop, for the wake-ups of other threads.
std::atomic<poller*> active_poller{nullptr};
// Descriptors of media sockets closed since the loop last compared its
// table (close_media_socket took each out of the poller while it was still
// the socket). The loop never removes one of these numbers again: by now it
// may name a socket another thread opened.
std::vector<int> closed_descriptors GUARDED_BY(srv_run_mutex);

bool closed_since_last_look(int fd) REQUIRES(srv_run_mutex)
{
    return std::find(closed_descriptors.begin(), closed_descriptors.end(), fd) != closed_descriptors.end();
}

// Takes a descriptor the loop watched out of its poller, unless it was
// closed through close_media_socket, which did that already.
void unwatch(poller& watch, int fd) REQUIRES(srv_run_mutex)
{
    if (!closed_since_last_look(fd)) watch.remove(fd);
}

// Load accounting. The two totals are read and reset by the statistics
// sampler without srv_run_mutex, so they have a lock of their own (a leaf).
std::mutex& load_mutex = *new std::mutex;
int64_t media_busy_ns = 0;
int64_t media_idle_ns = 0;
std::atomic<int> media_load{0};
std::atomic<int> media_last_numcalls{0};
rtimestamp last_cpu_drop GUARDED_BY(srv_run_mutex);

void wake_poller(void* context)
{
    static_cast<poller*>(context)->wake();
}

struct rtp_loop_state {
    poller watch;
    // The descriptor watched for each socket of each slot, -1 for none.
    int watched[call_leg_slots][kinds];
    udp_batch datagrams{datagrams_per_read};
    // When the table was last compared with the watched set as a whole.
    rtimestamp last_full_check;
    // Pass-through stream sockets watched, by slot: the stream's key and
    // descriptor; and the multicast sockets watched, IPv4 list first.
    std::map<int, std::vector<std::pair<int, int>>> watched_streams;
    std::vector<int> watched_multicast;
    // moh_sockets_generation when the music streams were last looked at.
    int music_generation = -1;

    rtp_loop_state()
    {
        for (auto& slot : watched) {
            for (int& fd : slot) fd = -1;
        }
    }
};

int wanted_fd(int slot, int kind) REQUIRES(srv_run_mutex)
{
    call_port& port = call_ports()[slot];
    if (port.empty()) return -1;
    udp& socket = socket_of(port, kind);
    return socket.open() ? socket.get_socket() : -1;
}

// Brings the poller in line with the sockets of the slots marked changed,
// and once a second with those of every slot (a safety net for a change
// nobody announced). Removals come first: a descriptor closed by one port
// may already be the new socket of another.
bool sync_sockets(rtp_loop_state& state, const rtimestamp& now) REQUIRES(srv_run_mutex)
{
    const bool full = state.last_full_check.empty() || now.ms_since(state.last_full_check) >= 1000;
    if (!any_changed && !full) return false;
    if (full) state.last_full_check = now;
    // Descriptors taken out in the first pass: a stale entry of one slot may
    // name the number that another slot's new socket now has, and that
    // socket must go back in even though its own entry looks unchanged.
    std::vector<int> removed;
    for (int pass = 0; pass < 2; pass++) {
        for (int slot = 0; slot < call_leg_slots; slot++) {
            const bool marked = changed_slots.test(size_t(slot));
            if (!marked && !full) continue;
            for (int kind = 0; kind < kinds; kind++) {
                const int wanted = wanted_fd(slot, kind);
                int& held = state.watched[slot][kind];
                if (pass == 0) {
                    if (held >= 0 && (held != wanted || marked)) {
                        unwatch(state.watch, held);
                        removed.push_back(held);
                        held = -1;
                    }
                } else if (wanted >= 0 &&
                           (held != wanted || std::find(removed.begin(), removed.end(), wanted) != removed.end())) {
                    if (state.watch.add(wanted, poller::want_read, tag_of(slot, kind))) held = wanted;
                }
            }
        }
    }
    changed_slots.reset();
    any_changed = false;
    return true;
}

// A stream or multicast socket taken out may have left its number to a
// port's socket since: that one goes back in.
void restore_port_sockets(rtp_loop_state& state, const std::vector<int>& removed) REQUIRES(srv_run_mutex)
{
    for (int fd : removed) {
        for (int slot = 0; slot < call_leg_slots; slot++) {
            for (int kind = 0; kind < kinds; kind++) {
                if (state.watched[slot][kind] == fd) state.watch.add(fd, poller::want_read, tag_of(slot, kind));
            }
        }
    }
}

// The streams of the ports and the multicast sockets, compared whenever the
// ports' sockets are (their owners announce changes the same way).
void sync_other_sockets(rtp_loop_state& state) REQUIRES(srv_run_mutex)
{
    std::vector<int> removed;
    std::vector<std::pair<int, int>> wanted;
    for (int slot = 0; slot < call_leg_slots; slot++) {
        const call_port& port = call_ports()[slot];
        auto held = state.watched_streams.find(slot);
        if ((port.empty() || port.transparent_ports.empty()) && held == state.watched_streams.end()) continue;
        wanted.clear();
        if (!port.empty()) {
            for (const auto& [key, stream] : port.transparent_ports) {
                if (stream.socket.open()) wanted.emplace_back(key, stream.socket.get_socket());
            }
        }
        if (held != state.watched_streams.end() && held->second == wanted) continue;
        if (held != state.watched_streams.end()) {
            for (const auto& [key, fd] : held->second) {
                unwatch(state.watch, fd);
                removed.push_back(fd);
            }
        }
        for (size_t i = 0; i < wanted.size(); i++) {
            state.watch.add(wanted[i].second, poller::want_read, stream_tag_of(slot, int(i)));
        }
        if (wanted.empty()) state.watched_streams.erase(slot);
        else state.watched_streams[slot] = wanted;
    }

    std::vector<int> multicast;
    for (const udp& socket : mcast_sockets4) multicast.push_back(socket.open() ? socket.get_socket() : -1);
    for (const udp& socket : mcast_sockets6) multicast.push_back(socket.open() ? socket.get_socket() : -1);
    if (multicast != state.watched_multicast) {
        for (int fd : state.watched_multicast) {
            unwatch(state.watch, fd);
            removed.push_back(fd);
        }
        for (size_t i = 0; i < multicast.size(); i++) {
            if (multicast[i] >= 0) state.watch.add(multicast[i], poller::want_read, multicast_tag | uint32_t(i));
        }
        state.watched_multicast = multicast;
    }
    restore_port_sockets(state, removed);
}

// Music-on-hold sockets are opened and never closed: new ones are added.
void sync_music_sockets(rtp_loop_state& state) REQUIRES(srv_run_mutex)
{
    if (state.music_generation == moh_sockets_generation) return;
    state.music_generation = moh_sockets_generation;
    for (auto& [port, stream] : moh_rtps()) {
        for (udp* socket : {&stream.socket4, &stream.socket6}) {
            if (!socket->open()) continue;
            const uint32_t tag = music_tag | (socket == &stream.socket6 ? music_ipv6 : 0) | uint32_t(port & 0xFFFF);
            state.watch.remove(socket->get_socket());
            state.watch.add(socket->get_socket(), poller::want_read, tag);
        }
    }
}

void serve_music_socket(rtp_loop_state& state, const poller::event& event, const rtimestamp& now)
    REQUIRES(srv_run_mutex)
{
    auto stream = moh_rtps().find(int(event.tag & 0xFFFF));
    if (stream == moh_rtps().end()) {
        unwatch(state.watch, event.fd);
        return;
    }
    udp& socket = (event.tag & music_ipv6) ? stream->second.socket6 : stream->second.socket4;
    if (!socket.open() || socket.get_socket() != event.fd) {
        unwatch(state.watch, event.fd);
        return;
    }
    socket.try_recv_batch(state.datagrams, datagrams_per_read);
    for (int i = 0; i < state.datagrams.size(); i++) {
        if (!state.datagrams.data(i).empty())
            stream->second.on_rtp(state.datagrams.data(i), state.datagrams.source(i), now);
    }
}

// A datagram on a pass-through stream is relayed; one on a multicast
// sending socket is read only so that it does not pile up.
void serve_other_socket(rtp_loop_state& state, const poller::event& event, const rtimestamp& now)
    REQUIRES(srv_run_mutex)
{
    if (event.tag & stream_tag) {
        const int slot = int((event.tag >> 16) & 0x3FFF);
        const size_t entry = event.tag & 0xFFFF;
        auto held = state.watched_streams.find(slot);
        if (held == state.watched_streams.end() || entry >= held->second.size() ||
            held->second[entry].second != event.fd) {
            unwatch(state.watch, event.fd);
            return;
        }
        const int key = held->second[entry].first;
        call_port& port = call_ports()[slot];
        auto stream = port.transparent_ports.find(key);
        if (port.empty() || stream == port.transparent_ports.end() || stream->second.socket.get_socket() != event.fd) {
            return;
        }
        udp socket = stream->second.socket;
        socket.try_recv_batch(state.datagrams, datagrams_per_read);
        for (int i = 0; i < state.datagrams.size(); i++) {
            if (call_ports()[slot].empty() || port.transparent_ports.count(key) == 0) return;
            if (state.datagrams.data(i).empty()) continue;
            relay_passthrough(port, key, state.datagrams.data(i), state.datagrams.source(i), now);
        }
        return;
    }
    const size_t entry = event.tag & 0xFFFF;
    std::vector<udp>& list = entry < mcast_sockets4.size() ? mcast_sockets4 : mcast_sockets6;
    const size_t place = entry < mcast_sockets4.size() ? entry : entry - mcast_sockets4.size();
    if (place >= list.size() || list[place].get_socket() != event.fd) {
        unwatch(state.watch, event.fd);
        return;
    }
    list[place].try_recv_batch(state.datagrams, datagrams_per_read);
}

void run_due_timers()
{
    for (int i = 0; i < timers_per_pass; i++) {
        rtimestamp now;
        int id = 0;
        if (rtp_thread_queue.delay(now, id, true) != 0) return;
        rtp_thread_queue.next();
    }
}

// The port and socket of a ready event, when the slot still holds them.
call_port* port_of_event(const rtp_loop_state& state, const poller::event& event, int& kind) REQUIRES(srv_run_mutex)
{
    const int slot = int(event.tag / kinds);
    kind = int(event.tag % kinds);
    if (!valid_port_slot(slot)) return nullptr;
    call_port& port = call_ports()[slot];
    if (port.empty() || state.watched[slot][kind] != event.fd) return nullptr;
    if (socket_of(port, kind).get_socket() != event.fd) return nullptr;
    return &port;
}

void serve_socket(rtp_loop_state& state, call_port& port, int kind, const rtimestamp& now) REQUIRES(srv_run_mutex)
{
    const int slot = port.index;
    udp& socket = socket_of(port, kind);
    const int fd = socket.get_socket();
    socket.try_recv_batch(state.datagrams, datagrams_per_read);
    for (int i = 0; i < state.datagrams.size(); i++) {
        // A handler may have ended the leg: what is left was for it.
        if (call_ports()[slot].index != slot || socket.get_socket() != fd) return;
        const str& data = state.datagrams.data(i);
        if (data.empty()) continue;
        const ip_port& source = state.datagrams.source(i);
        switch (kind) {
        case rtp4:
        case rtp6:
            // A browser's checks and media may come by either family while
            // ICE chooses; any other port listens only where it sends.
            if (!(kind == rtp4 ? port.send_ipv4 : port.send_ipv6) && !port.webrtc) break;
            if (serve_ice(port, socket, data, source)) return;
            port.receive_rtp(data, source, now);
            break;
        case t38_4:
        case t38_6:
            t38::receive(port, data, source, now);
            break;
        default:
            port.receive_rtcp(data, source, now);
            break;
        }
    }
}

void log_stun(const call_port& port, const char* text)
{
    log_port(port, log_category::MEDIA, 9, str(text));
}

// XOR-MAPPED-ADDRESS (RFC 5389 15.2): the port masked with the cookie's
// high half, an IPv4 address with the cookie, an IPv6 one with the cookie
// followed by the request's 12-byte transaction id.
str xor_mapped_address(const ip_port& source, const str& transaction_id)
{
    const bool v6 = source.address.length() == 16;
    const int port = (source.port ^ 0x2112) & 0xFFFF;
    str value(static_cast<unsigned char>(0), static_cast<unsigned char>(v6 ? 2 : 1),
              static_cast<unsigned char>(port >> 8), static_cast<unsigned char>(port));
    const str mask = uint32_be(stun_magic_cookie) + transaction_id;
    const unsigned char* address = source.address.get_bytes();
    const unsigned char* masking = mask.get_bytes();
    for (int i = 0; i < source.address.length() && i < mask.length(); i++)
        value += static_cast<char>(address[i] ^ masking[i]);
    return value;
}

}  // namespace

bool serve_ice(call_port& port, udp& socket, const str& data, const ip_port& source)
{
    srv_run_mutex.must_own(loop_tag, 8);
    if (data.length() <= 7 || data.get_bytes()[0] > 1) return false;
    const stun_packet message(data, true);
    if (!is_stun_packet(data)) {
        log_stun(port, "STUN binding has wrong cookie");
        return false;
    }
    if (!message.check_fingerprint()) {
        log_stun(port, "STUN binding fingerprint failed");
        return false;
    }
    const bool local_key = !port.ice_local_pwd.empty() && message.check_integrity(port.ice_local_pwd);
    const bool remote_key = !port.ice_remote_pwd.empty() && message.check_integrity(port.ice_remote_pwd);
    if (!local_key && !remote_key) {
        log_stun(port, "STUN binding integrity check failed");
        return false;
    }
    // Checks and answers count only from the stream's own source once it has
    // one: an authenticated peer elsewhere still cannot steer the port.
    if (!port.learned_source.empty() && source != port.learned_source) return false;
    port.ice_validated_source = source;

    // An authenticated check names no more than its source: answers to a
    // source that has not shown itself stop after the short burst.
    const bool answered = message.type == stun_binding_request &&
                          within_unproven_burst(address_shown(port, source.address), port.unproven_answers);
    if (answered) {
        stun_packet answer(stun_binding_response, message.transaction_id, true);
        answer.username = message.username;
        answer.ice_controlled = "12345678";
        answer.xor_mapped_address = xor_mapped_address(source, message.transaction_id);
        answer.set_integrity_key(port.ice_local_pwd);
        answer.set_fingerprint();
        socket.set(source);
        socket.send(answer.serialize());

        stun_packet check(stun_binding_request, str(), true);
        check.username = port.ice_remote_ufrag + ":" + port.ice_local_ufrag;
        if (!message.ice_controlled.empty()) check.use_candidate = "use-candidate";
        check.set_integrity_key(port.ice_remote_pwd);
        check.set_fingerprint();
        socket.send(check.serialize());
    } else if (message.type == stun_binding_response && !port.dtls_started) {
        post_dtls_input(str(), port.call_id, str("dtlsstart"));
        port.dtls_started = true;
        return true;
    }
    return false;
}

void music_sockets_changed()
{
    if (poller* running = active_poller.load()) running->wake();
}

void multicast_sockets_changed()
{
    any_changed = true;
    if (poller* running = active_poller.load()) running->wake();
}

void close_media_socket(udp& socket)
{
    if (!socket.open()) return;
    const int fd = socket.get_socket();
    // Out of the poller while the number is still this socket; once closed
    // it may be given to a socket of any thread.
    if (poller* running = active_poller.load()) running->remove(fd);
    if (!closed_since_last_look(fd)) closed_descriptors.push_back(fd);
    socket.close();
}

void media_sockets_changed(int slot)
{
    if (!valid_port_slot(slot)) return;
    changed_slots.set(size_t(slot));
    any_changed = true;
    if (poller* running = active_poller.load()) running->wake();
}

void run_rtp_loop(const std::atomic<bool>& stop)
{
    rtp_loop_state& state = *new rtp_loop_state;
    if (!state.watch.ok()) {
        log_add_message(log_category::GENERAL, 1, 0, str("RTP thread: no poller, media is not served"), empty_str);
    }
    srv_run_mutex.lock(loop_tag, 1);
    active_poller.store(&state.watch);
    rtimestamp previous_end;
    while (!stop.load()) {
        srv_run_mutex.must_own(loop_tag, 2);
        run_due_timers();
        if (sync_sockets(state, rtimestamp::now())) sync_other_sockets(state);
        // Every close since the last look marked its slot changed, so the
        // comparison above has seen them all.
        closed_descriptors.clear();
        sync_music_sockets(state);

        rtimestamp wait_start;
        int id = 0;
        int wait_ms = rtp_thread_queue.delay(wait_start, id, true);
        if (wait_ms < 0 || wait_ms > longest_wait_ms) wait_ms = idle_wait_ms;
        rtp_thread_queue.register_wakeup(wake_poller, &state.watch);
        // A timer armed by another thread between delay() and the
        // registration woke nobody: look again instead of sleeping past it.
        if (wait_ms != 0 && rtp_thread_queue.wait_id() != id) wait_ms = 0;
        srv_run_mutex.unlock(loop_tag, 3);
        const int ready = state.watch.wait(wait_ms);
        srv_run_mutex.lock(loop_tag, 4);
        rtp_thread_queue.unregister_wakeup();

        const rtimestamp now = rtimestamp::now();
        performance_statistics(previous_end, wait_start, now);
        previous_end = now;

        srv_run_mutex.must_own(loop_tag, 7);
        for (int i = 0; i < ready; i++) {
            const poller::event& event = state.watch.ready(i);
            if ((event.tag & (stream_tag | multicast_tag | music_tag)) == music_tag) {
                serve_music_socket(state, event, now);
                continue;
            }
            if (event.tag & (stream_tag | multicast_tag)) {
                serve_other_socket(state, event, now);
                continue;
            }
            int kind = 0;
            call_port* port = port_of_event(state, event, kind);
            if (port == nullptr) {
                // Not ours any more (closed, perhaps reused): forget it, the
                // next comparison adds whatever the slot holds now.
                unwatch(state.watch, event.fd);
                const int slot = int(event.tag / kinds);
                if (valid_port_slot(slot) && state.watched[slot][kind] == event.fd) state.watched[slot][kind] = -1;
                if (valid_port_slot(slot)) media_sockets_changed(slot);
                continue;
            }
            serve_socket(state, *port, kind, now);
        }
    }
    active_poller.store(nullptr);
    srv_run_mutex.unlock(loop_tag, 5);
    delete &state;
}

void stop_rtp_loop(std::atomic<bool>& stop)
{
    stop.store(true);
    // The ending loop clears active_poller under srv_run_mutex before it
    // frees the poller; waking under the mutex never reaches a poller that
    // is gone (or a descriptor number reused meanwhile).
    mutex_guard guard(srv_run_mutex);
    if (poller* running = active_poller.load()) running->wake();
}

void run_morvek_rtp()
{
    const std::atomic<bool> never{false};
    run_rtp_loop(never);
    semaphore idle;
    for (;;) idle.wait();
}

void performance_statistics(const rtimestamp& previous_end, const rtimestamp& wait_start, const rtimestamp& now)
{
    if (previous_end.empty() || wait_start.empty() || now.empty()) return;
    const int64_t busy = wait_start.ns_since(previous_end);
    const int64_t idle = now.ns_since(wait_start);
    if (busy < 0 || idle < 0 || busy > longest_counted_cycle_ns) return;

    int64_t counted = 0;
    int load = 0;
    {
        std::lock_guard<std::mutex> guard(load_mutex);
        media_busy_ns += busy;
        media_idle_ns += idle;
        counted = media_busy_ns + media_idle_ns;
        if (counted > 0) load = int((media_busy_ns * 100 + counted / 2) / counted);
    }
    media_load.store(load);
    if (counted == 0) return;

    srv_run_mutex.must_own("performance_statistics", 1);
    if (rtimestamp::ticks2ms(counted) <= shortest_load_period_ms || call_port_index.empty()) return;
    // Half-way between the limit for new calls and 100 %.
    const int threshold = (srv_read_registry(setting::performance_limit).to_int() + 100) / 2;
    if (load < threshold) return;
    if (!last_cpu_drop.empty() && now.ms_since(last_cpu_drop) <= cpu_drop_interval_ms) return;

    srv_run_mutex.must_own("performance_statistics", 2);
    for (const auto& [call_id, slot] : call_port_index) {
        if (!valid_port_slot(slot) || !call_ports()[slot].sending()) continue;
        srv_run_mutex.must_own("performance_statistics", 3);
        const int numcalls = int(call_port_index.size());
        media_last_numcalls.store(numcalls);
        last_cpu_drop = now;
        drop_call_for_cpu(slot, load, threshold, numcalls);
        return;
    }
}

void get_media_load(int& load, int& last_numcalls)
{
    load = media_load.load();
    last_numcalls = media_last_numcalls.load();
}

int take_media_cpu_usage()
{
    std::lock_guard<std::mutex> guard(load_mutex);
    const int64_t counted = media_busy_ns + media_idle_ns;
    if (counted == 0) return 0;
    const int usage = int((media_busy_ns * 100 + counted / 2) / counted);
    media_busy_ns = 0;
    media_idle_ns = 0;
    return usage;
}

void reset_media_load()
{
    {
        std::lock_guard<std::mutex> guard(load_mutex);
        media_busy_ns = 0;
        media_idle_ns = 0;
    }
    media_load.store(0);
    media_last_numcalls.store(0);
    last_cpu_drop.clear();
}
