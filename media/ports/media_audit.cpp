// Media audit, call duration limit and CPU drop. The audit of a port is a
// chain on its rtp_timer: each run either re-arms for exactly the time left
// until last_rtp_time + rtp_timeout, or ends the leg. A hang-up tone heard
// on the RTP thread only arms the audit 10 ms ahead, so that the call ends
// here on the engine timer thread.
#include "media/ports/media_audit.h"

#include <string>

#include "media/ports/port_packet_log.h"
#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"

namespace {

const str forced_cleanup("forced_cleanup");

void log_lost_slot(const char* format, int slot)
{
    if (log_enabled(log_category::MEDIA, 2)) {
        log_add_message(log_category::MEDIA, 2, 0, str::sprintf(format, str::make_arg(slot)), empty_str);
    }
}

void hang_up(call_port& port, const str& reason) REQUIRES(srv_run_mutex)
{
    if (call_port_hooks.hangup != nullptr) call_port_hooks.hangup(port.index, reason);
    else log_port(port, log_category::MEDIA, 2, str("No call leg to hang up"));
}

str uri_text(const from_to_spec& spec)
{
    sip_uri address = spec.addr_spec();
    return address.serialize();
}

// Nanoseconds left until the activity stamp plus the period; 0 for a port
// that never had that activity.
int64_t time_left(const rtimestamp& last, int period_seconds, const rtimestamp& now)
{
    if (last.empty()) return 0;
    return rtimestamp::s2ticks(period_seconds) - now.ns_since(last);
}

}  // namespace

void media_audit(int slot)
{
    srv_run_mutex.must_own("media_audit", 0);
    if (!valid_port_slot(slot)) {
        log_lost_slot("Port %d: Call for RTP timeout not found", slot);
        return;
    }
    call_port& port = call_ports()[slot];
    // A slot freed since the timer was armed has nothing left to audit.
    if (port.empty()) return;
    if (port.disconnect_reason == forced_cleanup) {
        // The leg ends here without the usual end of its dialog; the control
        // half must hear it ended before the slot can carry another call.
        post_dialog_hangup(slot, port.disconnect_reason, str());
        erase_call_port(slot);
        if (log_enabled(log_category::MEDIA, 5)) {
            log_add_message(log_category::MEDIA, 5, 0,
                            str::sprintf("Port %d: Port was erased forcefully", str::make_arg(slot)), empty_str);
        }
        return;
    }

    const rtimestamp now = rtimestamp::now();
    int64_t left = time_left(port.last_rtp_time, port.rtp_timeout, now);
    if (left < 1 && !port.last_t38_time.empty()) left = time_left(port.last_t38_time, port.rtp_timeout, now);
    if (left >= 1) {
        port.rtp_timer.callback(sip_thread_queue, left, callback_argument(media_audit, slot));
        log_port(port, log_category::MEDIA, 8, str("Media activity audit"));
        return;
    }

    str reason;
    if (port.tones.disconnected()) {
        port.reason_header = "Preemption;cause=3;text=\"Busy Tone\"";
        reason = "busy";
        log_port(port, log_category::MEDIA, 5,
                 str::sprintf("Hangup tone detected on call from %s to %s",
                              str::make_arg(port.from.addr_spec().get_user()),
                              str::make_arg(port.to.addr_spec().get_user())));
    } else if (port.media_expected && !port.connect_time.empty()) {
        // T.38 receivers come with the fax subsystem; until then no port
        // holds one and this branch is the RTP one.
        if (port.tx_packets > 0) {
            port.reason_header = "Preemption;cause=3;text=\"No Media\"";
            reason = "nomedia";
            log_port(port, log_category::MEDIA, 5, str("RTP timeout"));
            post_admin_email(
                port.domain, registry_name(setting::email_rtp_timeout), str("RTP timeout"),
                str::sprintf("The call between %s and %s has been disconnected because of media timeout (%d "
                             "seconds), %s/%s packets have been received/sent\r\n",
                             str::make_arg(uri_text(port.from)), str::make_arg(uri_text(port.to)),
                             str::make_arg(port.rtp_timeout),
                             str::make_arg(str(std::to_string(port.rx_packets).c_str())),
                             str::make_arg(str(std::to_string(port.tx_packets).c_str()))),
                shown_sip_log(port.sip_log));
        } else {
            port.reason_header = "Preemption;cause=3;text=\"Media Timeout\"";
            reason = "oneway";
            log_port(port, log_category::MEDIA, 5, str("Unconnected call"));
            post_admin_email(
                port.domain, registry_name(setting::email_call_timeout), str("Unconnected call"),
                str::sprintf("The call between %s and %s has been disconnected because media session was not "
                             "established (source=%s).\r\n\r\n",
                             str::make_arg(uri_text(port.from)), str::make_arg(uri_text(port.to)),
                             str::make_arg(ip_port_to_text(port.remote_address))),
                shown_sip_log(port.sip_log));
        }
    }
    hang_up(port, reason);
    port.send_active = false;
}

void max_duration_expired(int slot)
{
    srv_run_mutex.must_own("max_duration_expired", 0);
    if (!valid_port_slot(slot) || call_ports()[slot].empty()) {
        log_lost_slot("Maximum call duration: Call %d not found", slot);
        return;
    }
    call_port& port = call_ports()[slot];
    log_port(port, log_category::MEDIA, 5,
             str::sprintf("%s on %s", str::make_arg(port.duration_text), str::make_arg(port.call_id)));
    port.reason_header = "Preemption;cause=3;text=\"Maximum Call Duration\"";
    port.state_code = 580;
    hang_up(port, str("duration"));
}

void drop_call_for_cpu(int slot, int usage, int threshold, int numcalls)
{
    srv_run_mutex.must_own("drop_call_for_cpu", 0);
    if (!valid_port_slot(slot) || call_ports()[slot].empty()) {
        log_lost_slot("Resouce Exhaustion: Call %d not found", slot);
        return;
    }
    call_port& port = call_ports()[slot];
    log_port(port, log_category::MEDIA, 5,
             str::sprintf("%s on %s", str::make_arg(port.duration_text), str::make_arg(port.call_id)));
    port.reason_header = "Preemption;cause=3;text=\"Resouce Exhaustion\"";
    hang_up(port, str("resource"));
    log_port(port, log_category::MEDIA, 1,
             str::sprintf("Dropping call with media CPU usage %d, threshold %d, last_numcalls %d",
                          str::make_arg(usage), str::make_arg(threshold), str::make_arg(numcalls)));
    port.send_active = false;
}
