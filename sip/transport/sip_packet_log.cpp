// Decides for each SIP packet where its text is shown (the call leg's log, or
// the system log and the log of the domain the packet speaks of) and hides
// the secrets it carries before it is shown.
#include "sip/transport/sip_packet_log.h"

#include <string>

#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/boundary.h"
#include "sip/message/sip_message.h"
#include "sip/transport/call_leg_slots.h"
#include "sip/transport/sip_intake.h"

sip_packet_log_duties sip_packet_log_hooks;
VANTREL_BOUNDARY(sip_packet_log_hooks, call_leg)
sip_packet_domain_duties sip_packet_domain_hooks;
VANTREL_BOUNDARY(sip_packet_domain_hooks, peer_domain)

namespace {

// Call-leg slots 0 to 511.

const str blanks_set(" \t\r\n");
const str hidden(" ***");

bool starts_nocase(const str& text, const char* prefix)
{
    int i = 0;
    for (; prefix[i] != '\0'; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (i >= text.length() || c != prefix[i]) return false;
    }
    return true;
}

// The colon of an Authorization or Proxy-Authorization header line, -1 for
// any other line.
int credential_colon(const str& line)
{
    int colon = line.find(":");
    if (colon <= 0) return -1;
    str name = line.leftstr(colon).trim(blanks_set);
    return name.equals_nocase("Authorization") || name.equals_nocase("Proxy-Authorization") ? colon : -1;
}

// "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEY|2^20|1:4" keeps everything
// but the key (RFC 4568 §9.1: key and salt end at "|", several keys at ";").
str hide_inline_keys(const str& line)
{
    static const str marker("inline:");
    str lower = line.to_lower();
    str result;
    int copied = 0;
    for (int at = lower.find(marker); at >= 0;) {
        int key_start = at + marker.length();
        int key_end = key_start;
        while (key_end < line.length()) {
            char c = line[key_end];
            if (c == '|' || c == ';' || c == ' ' || c == '\t') break;
            key_end++;
        }
        result += line.midstr(copied, key_start - copied);
        result += "***";
        copied = key_end;
        int next = lower.midstr(key_end).find(marker);
        at = next < 0 ? -1 : key_end + next;
    }
    result += line.midstr(copied);
    return result;
}

// The kind of body whose text is a keypad digit: the digits a caller keys in
// an INFO are PINs and card numbers as often as menu choices.
enum class digit_body { none, relay, plain };

digit_body digit_body_of(const str& content_type)
{
    const str type = content_type.field(0, ';').trim(blanks_set);
    if (type.equals_nocase("application/dtmf-relay")) return digit_body::relay;
    if (type.equals_nocase("application/dtmf")) return digit_body::plain;
    return digit_body::none;
}

// The value of a "Content-Type" (or compact "c") header line, empty for any
// other line.
str content_type_value(const str& line)
{
    const int colon = line.find(":");
    if (colon <= 0) return str();
    const str name = line.leftstr(colon).trim(blanks_set);
    if (!name.equals_nocase("Content-Type") && !name.equals_nocase("c")) return str();
    return line.midstr(colon + 1).trim(blanks_set);
}

// A body line with its digits as "*", one for one, so that the packet keeps
// its length: the "Signal=" value of a relay body, every visible character
// of a plain one.
str hide_digit_line(const str& line, digit_body kind)
{
    int from = 0;
    if (kind == digit_body::relay) {
        const int equals = line.find("=");
        if (equals < 0 || !line.leftstr(equals).trim(blanks_set).equals_nocase("Signal")) return line;
        from = equals + 1;
    }
    std::string shown(reinterpret_cast<const char*>(line.peek_bytes()), size_t(line.length()));
    for (size_t i = size_t(from); i < shown.size(); i++)
        if (shown[i] != ' ' && shown[i] != '\t') shown[i] = '*';
    return str(shown.data(), int(shown.size()));
}

}  // namespace

str hide_sip_secrets(const str& packet)
{
    str result;
    bool changed = false;
    bool in_credential = false;
    bool in_body = false;
    digit_body digits = digit_body::none;
    const int n = packet.length();
    for (int start = 0; start < n;) {
        int end = start;
        while (end < n && packet[end] != '\n') end++;
        int next = end < n ? end + 1 : n;
        int content_end = end > start && packet[end - 1] == '\r' ? end - 1 : end;
        str content = packet.midstr(start, content_end - start);
        str line_end = packet.midstr(content_end, next - content_end);
        char first = content[0];
        if (in_body) {
            const str shown = digits != digit_body::none           ? hide_digit_line(content, digits)
                              : starts_nocase(content, "a=crypto:") ? hide_inline_keys(content)
                                                                    : content;
            if (shown != content) changed = true;
            result += shown;
            result += line_end;
            start = next;
            continue;
        }
        if (content.empty()) {
            // The blank line: what follows is the body.
            in_body = true;
            in_credential = false;
            result += packet.midstr(start, next - start);
            start = next;
            continue;
        }
        if (const str type = content_type_value(content); !type.empty()) digits = digit_body_of(type);
        if (in_credential && !content.empty() && (first == ' ' || first == '\t')) {
            // A folded continuation of a hidden value.
            changed = true;
        } else if (int colon = credential_colon(content); colon > 0) {
            result += content.leftstr(colon + 1);
            result += hidden;
            result += line_end;
            in_credential = true;
            changed = true;
        } else {
            in_credential = false;
            if (starts_nocase(content, "a=crypto:")) {
                result += hide_inline_keys(content);
                result += line_end;
                changed = true;
            } else {
                result += packet.midstr(start, next - start);
            }
        }
        start = next;
    }
    return changed ? result : packet;
}

bool in_sip_watchlist(const str& peer) REQUIRES(srv_run_mutex)
{
    str list = srv_read_registry(setting::log_sip_watchlist);
    if (list.empty()) return false;
    int colon = peer.find(":");
    str host = get_host_part(colon < 0 ? peer : peer.midstr(colon + 1));
    for (int i = 0;; i++) {
        str word = list.word(i, blanks_set);
        if (word.empty()) return false;
        if (get_host_part(word) == host) return true;
    }
}

namespace {

int domain_named(const str& host) REQUIRES(srv_run_mutex)
{
    if (host.empty()) return 0;
    const auto found = srv_domain_aliases.find(host.to_lower());
    return found == srv_domain_aliases.end() ? 0 : found->second;
}

}  // namespace

int sip_packet_domain(const sip_message& message)
{
    if (message.domain_id > 0) return message.domain_id;
    const int domain = domain_named(message.to.addr_spec().get_host());
    if (domain != 0 || !message.is_request) return domain;
    return domain_named(message.request_uri.get_host());
}

namespace {

bool domain_takes_packets(int domain)
{
    return domain > 0 && log_enabled_for_domain(log_category::PACKETS, 5, domain);
}

// message is null for a packet kept as text, which goes to the system log
// only. Its domain is looked for once its switch says it is logged at all:
// most packets are not.
void log_outside_packet(const sip_message* message, const str& cseq_method, const str& peer, const str& direction,
                        const str& packet, const ip_port& far_end) REQUIRES(srv_run_mutex)
{
    setting which = setting::log_sip_other;
    if (cseq_method == "REGISTER") {
        which = setting::log_sip_register;
    } else if (cseq_method == "INVITE") {
        which = setting::log_sip_dialog;
    } else if (cseq_method == "SUBSCRIBE" || cseq_method == "NOTIFY") {
        which = setting::log_sip_subnot;
    }
    if (srv_read_registry(which) == "false" && !in_sip_watchlist(peer)) return;
    int domain = message != nullptr ? sip_packet_domain(*message) : 0;
    // A packet from or to a domain's carrier is that domain's, though it
    // names none.
    if (domain == 0 && sip_packet_domain_hooks.peer_domain != nullptr)
        domain = sip_packet_domain_hooks.peer_domain(far_end);
    const bool to_system = log_enabled(log_category::PACKETS, 5);
    const bool to_domain = domain_takes_packets(domain);
    if (!to_system && !to_domain) return;
    const str line = str::sprintf("SIP %s %s:", str::make_arg(direction), str::make_arg(peer));
    const str shown = hide_sip_secrets(packet);
    log_add_with_domain(log_category::PACKETS, 5, domain, line, shown);
}

}  // namespace

bool sip_packet_logged(const sip_message& message)
{
    if (sip_packet_logged(message.port_slot)) return true;
    if (message.port_slot >= 0 && message.port_slot < call_leg_slots) return false;
    return domain_takes_packets(sip_packet_domain(message));
}

bool sip_packet_logged(int port_slot)
{
    if (port_slot >= 0 && port_slot < call_leg_slots) return sip_packet_log_hooks.call_leg != nullptr;
    return log_enabled(log_category::PACKETS, 5);
}

void log_sip_packet(const sip_message& message, const str& peer, const str& direction, const str& packet,
                    const ip_port& sender, const ip_port& receiver)
{
    if (message.port_slot >= 0 && message.port_slot < call_leg_slots) {
        log_sip_packet(message.port_slot, message.cseq_method, peer, direction, packet, sender, receiver);
        return;
    }
    log_outside_packet(&message, message.cseq_method, peer, direction, packet, direction == "Rx" ? sender : receiver);
}

void log_sip_packet(int port_slot, const str& cseq_method, const str& peer, const str& direction, const str& packet,
                    const ip_port& sender, const ip_port& receiver)
{
    if (port_slot >= 0 && port_slot < call_leg_slots) {
        if (sip_packet_log_hooks.call_leg) {
            sip_packet_log_hooks.call_leg(port_slot, packet, direction, peer, sender, receiver);
        }
        return;
    }
    log_outside_packet(nullptr, cseq_method, peer, direction, packet, direction == "Rx" ? sender : receiver);
}
