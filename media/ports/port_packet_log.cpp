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

str shown_sip_log(const str& kept)
{
    static const str bytes_tail(" bytes)");
    str shown;
    const int n = kept.length();
    for (int at = 0; at < n;) {
        const str rest = kept.midstr(at);
        if (rest.leftstr(cut_marker().length()) == cut_marker()) {
            shown += cut_marker();
            at += cut_marker().length();
            continue;
        }
        // "<time> <direction>: <peer> (<n> bytes)" and the n bytes kept.
        const int line_end = rest.find("\r\n");
        const str header = line_end < 0 ? str() : rest.leftstr(line_end);
        const int count_at = header.rfind(" (");
        int count = -1;
        if (count_at > 0 && ends_with(header, bytes_tail)) {
            const str digits = header.midstr(count_at + 2, header.length() - count_at - 2 - bytes_tail.length());
            if (digits.is_number()) count = digits.to_int();
        }
        if (count < 0 || line_end + 2 + count > rest.length()) {
            // Not an entry of this log (set by hand): shown as one text.
            shown += escape_log_lines(hide_sip_secrets(rest));
            break;
        }
        const str message = hide_sip_secrets(rest.midstr(line_end + 2, count));
        shown += header.leftstr(count_at);
        shown += str::sprintf(" (%d bytes)\r\n", str::make_arg(message.length()));
        // The message is outside text: its lines stay, control bytes in
        // them are escaped as every log sink escapes them.
        shown += escape_log_lines(message);
        at += line_end + 2 + count;
    }
    return shown;
}

void call_port::add_sip_log(const str& text, const str& direction, const str& peer, bool quiet)
{
    // Kept as it came; whoever shows it (the domain log, the audit's
    // e-mails) shows it through shown_sip_log, without credentials and keys.
    if (registry_value(setting::sip_log_collection) != "false") {
        if (sip_log.length() >= sip_log_limit || text.empty()) {
            if (!ends_with(sip_log, cut_marker())) sip_log += cut_marker();
        } else {
            sip_log += str::sprintf("%s %s: %s (%d bytes)\r\n", str::make_arg(sip_log_time(port_log_clock())),
                                    str::make_arg(direction), str::make_arg(peer), str::make_arg(text.length()));
            sip_log += text;
        }
    }
    if (quiet) return;
    if (registry_value(setting::log_sip_dialog) == "false" && !in_sip_watchlist(peer)) return;
    const bool to_system = log_enabled(log_category::PACKETS, 5);
    const bool to_domain = domain > 0 && log_enabled_for_domain(log_category::PACKETS, 5, domain);
    if (!to_system && !to_domain) return;
    const str line = str::sprintf("SIP %s %s:", str::make_arg(direction), str::make_arg(peer));
    log_add_with_domain(log_category::PACKETS, 5, domain, line, hide_sip_secrets(text));
}

void port_packet_log(int slot, const str& packet, const str& direction, const str& peer, const ip_port& sender,
                     const ip_port& receiver)
{
    call_port* port = port_in_use(slot);
    if (port == nullptr) return;
    {
        // A leg that has no domain yet is its carrier's, where a trunk's
        // address says whose.
        const int carrier = port->domain == 0 && sip_packet_domain_hooks.peer_domain != nullptr
                                ? sip_packet_domain_hooks.peer_domain(direction == "Rx" ? sender : receiver)
                                : 0;
        const log_domain_scope carrier_domain(carrier != 0 ? carrier : log_scope_domain());
        port->add_sip_log(packet, direction, peer, false);
    }
    // Kept while no capture runs too, so that one switched on later in the
    // call begins with its signalling; written without credentials or keys.
    port->capture.add_signalling_now(packet, sender, receiver);
}

void register_port_packet_log()
{
    install_boundary(sip_packet_log_hooks, {.call_leg = port_packet_log});
}
