// Appending a SIP message to its port's log, up to the limit, and the
// PACKETS line for it.
#include "media/ports/port_packet_log.h"

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "sip/transport/sip_packet_log.h"

atimestamp (*port_log_clock)() = atimestamp::now;

namespace {

const str& cut_marker()
{
    static const str marker("[...]\r\n");
    return marker;
}

bool ends_with(const str& text, const str& tail)
{
    return text.length() >= tail.length() && text.rightstr(tail.length()) == tail;
}

}  // namespace

str sip_log_time(const atimestamp& when)
{
    const time_date_struct local =
        get_localtime3(int64_t(when.get_time()), registry_value(setting::timezone));
    return str::sprintf("%d/%d/%d %s:%s:%s", str::make_arg(local.year), str::make_arg(local.month),
                        str::make_arg(local.day), str::make_arg(str(local.hour, 2)),
                        str::make_arg(str(local.minute, 2)), str::make_arg(str(local.second, 2)));
}

void call_port::add_sip_log(const str& text, const str& direction, const str& peer, bool quiet)
{
    // Whoever hands a message in, credentials and SDP keys stay out of the
    // port's log, the domain log and the audit's e-mails.
    const str message = hide_sip_secrets(text);
    if (registry_value(setting::sip_log_collection) != "false") {
        if (sip_log.length() >= sip_log_limit || message.empty()) {
            if (!ends_with(sip_log, cut_marker())) sip_log += cut_marker();
        } else {
            sip_log += str::sprintf("%s %s: %s (%d bytes)\r\n", str::make_arg(sip_log_time(port_log_clock())),
                                    str::make_arg(direction), str::make_arg(peer),
                                    str::make_arg(message.length()));
            // The message is outside text: its lines stay, control bytes in
            // them are escaped as every log sink escapes them.
            sip_log += escape_log_lines(message);
        }
    }
    if (quiet) return;
    if (registry_value(setting::log_sip_dialog) == "false" && !in_sip_watchlist(peer)) return;
    const bool to_system = log_enabled(log_category::PACKETS, 5);
    const bool to_domain = domain > 0 && log_enabled_for_domain(log_category::PACKETS, 5, domain);
    if (!to_system && !to_domain) return;
    const str line = str::sprintf("SIP %s %s:", str::make_arg(direction), str::make_arg(peer));
    log_add_with_domain(log_category::PACKETS, 5, domain, line, message);
}

void port_packet_log(int slot, const str& packet, const str& direction, const str& peer, const ip_port& sender,
                     const ip_port& receiver)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    port->add_sip_log(packet, direction, peer, false);
    // Kept while no capture runs too, so that one switched on later in the
    // call begins with its signalling; never with credentials or keys.
    port->capture.add_packet_now(hide_sip_secrets(packet), sender, receiver);
}

void register_port_packet_log()
{
    install_boundary(sip_packet_log_hooks, {.call_leg = port_packet_log});
}
