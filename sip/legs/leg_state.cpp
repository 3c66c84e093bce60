// State codes and hang-up of a call leg. A state code only moves forward:
// from nothing or ringing to anything, from answered only to answered or an
// end, from an end nowhere.
#include "sip/legs/leg_state.h"

#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_audit.h"
#include "media/ports/port_setup.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/legs/leg_invite.h"
#include "sip/message/sip_message.h"

namespace {

const str forced_cleanup("forced_cleanup");

const str& completed_elsewhere_reason()
{
    static const str reason("SIP;cause=200;text=\"Call completed elsewhere\"");
    return reason;
}

// The SIP thread's timer queue runs it with srv_run_mutex held.
void forced_cleanup_due(int32_t slot) REQUIRES(srv_run_mutex)
{
    media_audit(slot);
}

// An incoming leg that ends before it was answered owes the peer a final
// response: its own error code, or 487 when the leg was still ringing or
// undecided (a provisional one would leave the caller waiting).
void refuse_unanswered(call_port& port) REQUIRES(srv_run_mutex)
{
    if (port.received_invite.empty()) return;
    if (!is_final_error_code(port.state_code)) {
        port.state_code = 487;
        port.state_reason = "Request Terminated";
    }
    port.send_invite_response(port.state_code, port.state_reason);
}

}  // namespace

void call_port::set_state_code(int code, const str& reason)
{
    srv_run_mutex.must_own("call_port::set_state_code", 0);
    const int requested = code;
    // The completed-elsewhere mark is taken off before the check, so that
    // it cannot carry a leg back from answered to ringing.
    const bool elsewhere = code > completed_elsewhere_offset;
    if (elsewhere) code -= completed_elsewhere_offset;
    if (is_final_error_code(state_code) || (is_answered_code(state_code) && code < 200)) return;
    log_port(*this, log_category::MEDIA, 8,
             str::sprintf("state code from %d to %d", str::make_arg(state_code), str::make_arg(requested)));
    const int old_code = state_code;
    if (elsewhere) completed_elsewhere = true;
    state_code = code;
    state_reason = reason;

    // Replayed requests may end up held again; they are the next list.
    std::list<sip_message> replay;
    replay.swap(held_requests);
    dialog_state_set = true;
    for (sip_message& request : replay) handle_request(request);

    if (state_code == old_code) return;
    if (is_answered_code(state_code)) {
        if (incoming) connect_media();
        return;
    }
    if (state_code < 200) {
        if (!incoming) {
            update_codec_list();
            update_local_sdp();
            request_time = rtimestamp::now();
            request_method = "NR";
            send_invite();
            return;
        }
        refresh_codecs();
        if (!codecs.empty()) return;
        log_port(*this, log_category::MEDIA, 5, str("Available codec list is empty"));
        state_code = 415;
        state_reason = "Unsupported Media Type";
    }
    hangup(str("bye"));
}

void call_port::hangup(const str& reason)
{
    srv_run_mutex.must_own("call_port::hangup", 0);
    if (disconnected) {
        if (disconnect_reason != forced_cleanup) {
            rtp_timer.callback(sip_thread_queue, rtimestamp::s2ticks(forced_cleanup_seconds),
                               callback_argument(forced_cleanup_due, index));
            disconnect_reason = forced_cleanup;
            log_port(*this, log_category::MEDIA, 5, str("30 seconds callback set for force cleanup"));
        } else {
            log_port(*this, log_category::MEDIA, 5,
                     str::sprintf("Port was already in state %s", str::make_arg(disconnect_reason)));
        }
        return;
    }
    disconnected = true;
    log_port(*this, log_category::MEDIA, 8, str::sprintf("Send hangup with reason %s", str::make_arg(reason)));
    disconnect_reason = reason;
    response_method = "OR";  // who ended the leg, for the report
    send_rtcp_bye(str("Disconnect Call"));

    if (!connect_time.empty()) send_bye(to.tag());
    else if (incoming) refuse_unanswered(*this);
    else if (invite_pending) send_cancel();
    else log_port(*this, log_category::MEDIA, 1, str("Could not cancel the call"));

    send_active = false;
    local_sdp.set_audio_direction(str("sendrecv"));
    media_expected = false;
    set_rtp_timeout(*this, hangup_audit_seconds);
}

void call_port::send_cancel(bool invite_timed_out)
{
    srv_run_mutex.must_own("call_port::send_cancel", 0);
    // A CANCEL that was refused or went unanswered is not sent again: the
    // INVITE's own end (its answer or time-out) follows on its own.
    if (!invite_pending || cancel_sent) return;
    if (!provisional_received && !invite_timed_out) {
        cancel_waiting = true;
        log_port(*this, log_category::SIP, 7, str("CANCEL waits for a provisional answer to the INVITE"));
        return;
    }
    cancel_waiting = false;
    cancel_sent = true;
    from_to_spec callee = to;
    callee.clear_tag();
    sip_message cancel(str("CANCEL"), from, callee, call_id, str("CANCEL"));
    if (completed_elsewhere) cancel.add_other_header(str("Reason"), completed_elsewhere_reason());
    // The CANCEL takes the branch of the INVITE it cancels (RFC 3261 9.1).
    cancel.invite_ack = true;
    send_request(cancel);
}

void call_port::note_provisional_answer()
{
    srv_run_mutex.must_own("call_port::note_provisional_answer", 0);
    provisional_received = true;
    if (cancel_waiting) send_cancel();
}

void drop_call_port(int slot)
{
    srv_run_mutex.must_own("drop_call_port", 0);
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    if (port.empty()) return;
    port.disconnect_reason = "timeout";
    port.response_method = "OR";  // who ended the leg, for the report
    post_dialog_hangup(slot, port.get_disconnect_reason(), port.get_hangup_report());
    erase_call_port(slot);
}
