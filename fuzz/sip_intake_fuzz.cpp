// Fuzz target for the whole receive path of the SIP engine: hostile packets go
// through handle_sip_packet, the repetition check and the real request and
// response routers, and every answer through send_packet, routing and
// send_a_packet into the message writer. No SIP socket is open, so answers
// are dropped where they would leave; DNS has no sender, so no query leaves.
#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/string/str.h"
#include "fuzz/fuzz_check.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/routing/call_admission.h"
#include "sip/routing/request_router.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_listening_ports.h"
#include "tests/support/call_legs_stub.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/control_registrar_stub.h"
#include "wiring/wiring.h"

namespace {

// Input layout: five control bytes, then up to max_packets packets split at
// the separator.
//   byte 0: bits 0-1 transport (udp, tcp, tls, udp); bit 2 out-of-dialog
//           OPTIONS answered; bit 3 every packet arrives twice; bit 4 IPv6
//           source; bit 5 WebRTC flag; bit 6 the call-leg stand-in and the
//           control half's registrar stand-in (accounts 40 and 41) are
//           installed, the engine's registrar being the real one; bit 7 the
//           SIP timers run afterwards.
//   byte 1: bit 0 foreign domains ignored; bit 1 multicast answers on; bit 2
//           loop detection off; bit 3 example.com/example.net are ours; bit 4
//           "localhost" is ours; bit 5 the stand-ins answer; bit 6 no rport;
//           bit 7 one call per second at most.
//   byte 2: bits 0-5 low byte of the source address; bit 6 the first packet
//           is not received but sent by us first (with credentials to answer
//           a challenge), so that later responses find it pending; bit 7
//           loopback instead of a documentation address.
//   bytes 3-4: source port, big-endian.
constexpr size_t control_bytes = 5;
constexpr int max_packets = 8;
const char packet_separator[] = "\n@@\n";
constexpr size_t separator_length = sizeof packet_separator - 1;
// Timer callbacks run per input at most (retransmissions re-arm themselves).
constexpr int timer_steps = 64;
// Engine state left over by one input is bounded by what that input could
// make; anything beyond these is a leak across inputs.
constexpr int max_dialog_cseqs = 1024;

// The engine half runs without a network: a private network namespace (only
// a loopback, down) makes sure that even a stream connect to a peer's
// address never leaves the machine.
void isolate_network()
{
    if (unshare(CLONE_NEWNET) == 0) return;
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) return;
    std::fprintf(stderr, "sip_intake_fuzz: no private network namespace; relying on no SIP sockets and no DNS sender\n");
}

void set_bool_setting(setting which, bool on, const char* off_text = "")
{
    set_engine_setting(which, str(on ? "true" : off_text));
}

void apply_settings(uint8_t flags0, uint8_t flags1)
{
    set_bool_setting(setting::out_of_dialog_options, flags0 & 0x04);
    set_bool_setting(setting::ignore_wrong_domain, flags1 & 0x01);
    set_bool_setting(setting::multicast, flags1 & 0x02, "false");
    set_engine_setting(setting::loop_detection, str((flags1 & 0x04) ? "false" : ""));
    set_bool_setting(setting::no_rport, flags1 & 0x40);
    set_engine_setting(setting::max_udp_invite, str((flags1 & 0x80) ? "1" : ""));
}

ip_port source_of(bool ipv6, uint8_t address_byte, uint16_t port)
{
    if (ipv6) {
        unsigned char bytes[16] = {0x20, 0x01, 0x0d, 0xb8};
        if (address_byte & 0x80) {
            std::memset(bytes, 0, 4);
            bytes[15] = 1;
        } else {
            bytes[15] = address_byte & 0x3f;
        }
        return ip_port(str(bytes, 16), port);
    }
    if (address_byte & 0x80) return ip_port(str(127, 0, 0, address_byte & 0x3f), port);
    return ip_port(str(192, 0, 2, address_byte & 0x3f), port);
}

// Empties what the engine keeps between packets, the way the transport tests
// do, plus the bindings, the resolver, the flood records and the call-rate
// window. Timer jobs run in order without waiting for their time.
void clear_engine_state() REQUIRES(srv_run_mutex)
{
    clear_pending_packets();
    sip_connections.clear();
    resolver.reset();
    // Whatever is left are one-shot jobs (refused-connect reports); the
    // bound turns a job that keeps re-arming itself into a finding.
    int steps = 0;
    while (sip_thread_queue.size() > 0) {
        check(++steps < 10000);
        sip_thread_queue.next();
        // A job may have made a record again (a registrar's answer to a
        // control-half decision); the expiry of a settled one waits for the
        // real clock and, run early here, would only re-arm itself.
        clear_pending_packets();
    }
    clear_bindings();
    clear_invite_rate_window();
    bw_clear_all();
    srv_domain_aliases.clear();
    clear_log();
    check(resolver.requests_in_flight() == 0);
    check(dialog_cseqs_size() <= max_dialog_cseqs);
}

void install_hooks(bool stand_ins, bool answering) REQUIRES(srv_run_mutex)
{
    sip_intake = sip_intake_functions();
    request_router_hooks = request_router_functions();
    response_router_hooks = response_router_functions();
    join_sip_layers();
    if (!stand_ins) return;
    install_call_legs_stub();
    install_control_registrar_stub();
    control_registrar.accounts["40"].password = "secret40";
    control_registrar.accounts["41"].password = "secret41";
    call_legs.answer_invites = answering;
}

// A request of ours towards the source, made from the packet's Call-ID, tags
// and CSeq: responses that follow in the input then meet a pending request.
void send_own_request(const str& packet, const str& socket_name, const str& transport) REQUIRES(srv_run_mutex)
{
    sip_message request(packet, transport_type(transport));
    if (!request.is_request || request.method.empty()) return;
    request.vias.clear();
    request.branch.clear();
    request.socket_name = socket_name;
    request.auth_user = str("fuzz");
    request.auth_password = str("secret");
    send_packet(request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    isolate_network();
    dns_sender_hooks.send = nullptr;
    // Log lines are formatted from hostile text too, so the SIP categories
    // log everything; a few lines are kept in memory, none go anywhere.
    logging_active = true;
    set_log_to_stderr(false);
    set_log_file(str());
    set_log_length(32);
    set_log_level(log_category::SIP, str("9"));
    set_log_level(log_category::REGISTER, str("9"));
    set_log_level(log_category::GENERAL, str("9"));
    set_engine_setting(setting::blacklist_user_agent, str("friendly-scanner sipcli \"bad agent\""));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < control_bytes || size > (size_t(1) << 20)) return 0;
    const uint8_t flags0 = data[0];
    const uint8_t flags1 = data[1];
    static const char* const transports[] = {"udp", "tcp", "tls", "udp"};
    const str transport(transports[flags0 & 3]);
    const bool repeat = flags0 & 0x08;
    const bool webrtc = flags0 & 0x20;
    const bool run_timers = flags0 & 0x80;
    const ip_port source = source_of(flags0 & 0x10, data[2], uint16_t(data[3] << 8 | data[4]));
    // A stream packet names its connection by the peer's address; a datagram
    // names the (absent) socket it came in on.
    const str socket_name = transport == "udp" ? str("udp:1") : ip_port_to_text(source);

    apply_settings(flags0, flags1);
    srv_run_mutex.lock();
    install_hooks(flags0 & 0x40, flags1 & 0x20);
    if (flags1 & 0x08) {
        srv_domain_aliases[str("example.com")] = 1;
        srv_domain_aliases[str("example.net")] = 2;
    }
    if (flags1 & 0x10) srv_domain_aliases[str("localhost")] = 3;

    const uint8_t* rest = data + control_bytes;
    size_t left = size - control_bytes;
    for (int n = 0; n < max_packets && left > 0; n++) {
        const uint8_t* end = static_cast<const uint8_t*>(memmem(rest, left, packet_separator, separator_length));
        const size_t length = end != nullptr ? size_t(end - rest) : left;
        const str packet(rest, int(length));
        if (n == 0 && (data[2] & 0x40)) {
            send_own_request(packet, socket_name, transport);
        } else {
            handle_sip_packet(socket_name, packet, source, transport, webrtc);
            if (repeat) handle_sip_packet(socket_name, packet, source, transport, webrtc);
        }
        if (end == nullptr) break;
        rest = end + separator_length;
        left -= length + separator_length;
    }
    // Each packet makes at most a few records (its answer, a NOTIFY, a
    // challenge's ACK and request).
    check(pending_record_count() <= size_t(max_packets) * 2 * 8);
    check(pending_record_count() == pending_packets_by_callid.size());

    if (run_timers) {
        // Retransmissions, refused connects and transaction ends (the local
        // 408 goes back through the response router).
        for (int i = 0; i < timer_steps && sip_thread_queue.size() > 0; i++) sip_thread_queue.next();
    }
    clear_engine_state();
    srv_run_mutex.unlock();
    return 0;
}
