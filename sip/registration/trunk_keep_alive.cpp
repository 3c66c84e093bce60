// Trunk keep-alive packets.
#include "sip/registration/trunk_keep_alive.h"

#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_uri.h"
#include "sip/registration/trunk.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/stun.h"

namespace {

// Intervals when the outbound proxy names a kind but no interval: a NAT
// keeps a TCP mapping far longer than a UDP one.
constexpr int reliable_default_interval = 60;
constexpr int datagram_default_interval = 20;
// CRLF keep-alives of a stream flow without any configuration (RFC 5626
// recommends a few minutes at most; providers close idle streams sooner).
constexpr int stream_crlf_interval = 30;

void arm_keep_alive(trunk& record)
{
    record.keepalive_timer.callback(sip_thread_queue, int64_t(record.keepalive_interval) * 1000000000,
                                    callback_argument(send_keep_alive, record.name));
}

}  // namespace

void setup_keep_alive(trunk& record)
{
    const sip_uri proxy(record.outbound_proxy);
    const str kind = proxy.get_parameter(str("keepalive"));
    const bool stun = kind.equals_nocase("stun");
    if (stun || kind.equals_nocase("crlf")) {
        record.keepalive_kind = stun ? keepalive_stun : keepalive_crlf;
        record.keepalive_interval = proxy.get_parameter(str("interval")).to_int();
        if (record.keepalive_interval == 0) {
            record.keepalive_interval =
                record.flow_transport.is_reliable() ? reliable_default_interval : datagram_default_interval;
        }
    } else if (record.keepalive_interval == 0 && record.flow_transport.is_reliable()) {
        record.keepalive_kind = keepalive_crlf;
        record.keepalive_interval = stream_crlf_interval;
    }
    if (record.keepalive_interval > 0 && record.keepalive_kind != keepalive_none &&
        !record.keepalive_timer.pending()) {
        arm_keep_alive(record);
    }
}

void send_keep_alive(const str& name)
{
    srv_run_mutex.must_own();
    trunk* record = find_srvtrunk(name);
    if (record == nullptr) return;
    if (record->flow_socket.empty()) {
        if (log_enabled(log_category::SIP, 7)) {
            log_add_message(log_category::SIP, 7, 0,
                            str::sprintf("Cannot send keep alive on trunk %s because socket is not clear",
                                         str::make_arg(record->trunk_name)),
                            empty_str);
        }
    } else if (record->keepalive_kind == keepalive_stun) {
        // The classic form without magic cookie: any server of either age
        // answers it. The answer is matched by the request's id and tells
        // the trunk its public address.
        stun_packet request(1, str(), false);
        request.change_request = str("\0\0\0\0", 4);
        record->stun_request = request.serialize();
        send_on_interface(record->flow_socket, record->flow_destination, record->stun_request,
                          record->flow_transport);
    } else if (record->keepalive_kind == keepalive_crlf) {
        send_on_interface(record->flow_socket, record->flow_destination, str("\r\n"), record->flow_transport);
    }
    if (record->keepalive_interval > 0 && record->keepalive_kind != keepalive_none) arm_keep_alive(*record);
}

void trunk_stun_response(const str& datagram)
{
    // Bytes 4 to 19: the 16-byte id of the form without cookie, or the
    // cookie and the 12-byte id of the other.
    constexpr int id_start = 4;
    constexpr int id_length = 16;
    if (datagram.length() < id_start + id_length) return;
    const str id = datagram.midstr(id_start, id_length);
    for (auto& [name, record] : srvtrunks) {
        if (record.stun_request.length() < id_start + id_length) continue;
        if (record.stun_request.midstr(id_start, id_length) != id) continue;
        const stun_packet response(datagram, false);
        stun_packet::decode_address(response.mapped_address, record.public_address, record.public_port);
    }
}
