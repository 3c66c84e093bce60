// Filling in the address placeholders of an outgoing packet, and the IP
// representation list (setting ip_replacement_list) that both halves consult
// for the local addresses they write.
#include "sip/message/address_placeholders.h"

#include <cstring>
#include <map>

#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"

sip_identity_function sip_identity_source = nullptr;
media_bind_function media_bind_source = nullptr;

namespace {

const char placeholder_prefix[] = "{x-pre-";
constexpr int placeholder_prefix_length = sizeof(placeholder_prefix) - 1;

// Loaded on first use by whichever half looks an address up first; the lock
// makes that first load safe against a look-up from the other half.
constinit lasting_mutex representation_lock;
bool representations_loaded = false;

std::map<str, str>& representations()
{
    static auto* table = new std::map<str, str>;
    return *table;
}

bool is_any_address(const str& address)
{
    const unsigned char* p = address.peek_bytes();
    for (int i = 0; i < address.length(); i++)
        if (p[i] != 0) return false;
    return true;
}

// Position of the next placeholder prefix at or after from; -1 for none.
int find_prefix(const unsigned char* p, int length, int from)
{
    while (from + placeholder_prefix_length <= length) {
        const void* brace = std::memchr(p + from, '{', size_t(length - from));
        if (!brace) return -1;
        int at = int(static_cast<const unsigned char*>(brace) - p);
        if (at + placeholder_prefix_length > length) return -1;
        if (std::memcmp(p + at, placeholder_prefix, placeholder_prefix_length) == 0) return at;
        from = at + 1;
    }
    return -1;
}

enum class placeholder { none, trans, adr, port, lport, adrs, ipv };

// The placeholder a name between braces stands for, byte for byte.
placeholder placeholder_named(const unsigned char* name, int length)
{
    static const struct {
        const char* text;
        placeholder kind;
    } names[] = {{"x-pre-trans", placeholder::trans}, {"x-pre-adr", placeholder::adr},
                 {"x-pre-port", placeholder::port},   {"x-pre-lport", placeholder::lport},
                 {"x-pre-adrs", placeholder::adrs},   {"x-pre-ipv", placeholder::ipv}};
    for (const auto& entry : names)
        if (int(std::strlen(entry.text)) == length && std::memcmp(name, entry.text, size_t(length)) == 0)
            return entry.kind;
    return placeholder::none;
}

void fill_representations() REQUIRES(srv_run_mutex, representation_lock.m)
{
    auto& table = representations();
    table = parse_ip_representations(srv_read_registry(setting::ip_replacement_list));
    representations_loaded = true;
    if (log_enabled(log_category::SIP, 5))
        for (const auto& [address, representation] : table)
            log_add_message(log_category::SIP, 5, 0,
                            str::sprintf("SIP IP address representation: %s -> %s", str::make_arg(address),
                                         str::make_arg(representation)),
                            str());
}

} // namespace

str browser_leg_destination()
{
    return str(8, 8, 8, 8);
}

placeholder_filler::placeholder_filler(const str& socket_name, transport_type transport,
                                       const str& destination, int media_port)
    : socket(socket_name), packet_transport(transport), peer(destination), media_port_number(media_port)
{
}

const ip_port& placeholder_filler::identity()
{
    if (!identity_known) {
        identity_known = true;
        if (sip_identity_source) sip_identity_source(local, socket, packet_transport, peer);
    }
    return local;
}

str placeholder_filler::value_of(int kind)
{
    switch (placeholder(kind)) {
    case placeholder::trans:
        return packet_transport.serialize();
    case placeholder::adr:
        return get_ip_representation(ip_to_text(identity().address, true));
    case placeholder::port:
        return str(identity().port, 0);
    case placeholder::lport:
        return str(media_port_number, 0);
    case placeholder::ipv:
        return str(peer.length() == 16 ? "IP6" : "IP4");
    case placeholder::adrs:
        break;
    case placeholder::none:
        return str();
    }
    // The configured media bind address of the destination's family, else
    // the address the host's routing picks for the destination, which need
    // not be the one of the message's socket.
    bool ipv6 = peer.length() == 16;
    str media = media_bind_source ? media_bind_source(ipv6) : str();
    if (media.length() != (ipv6 ? 16 : 4) || is_any_address(media)) {
        ip_port routed;
        if (sip_identity_source) sip_identity_source(routed, str(), packet_transport, peer);
        media = routed.address;
    }
    return get_ip_representation(ip_to_text(media, false));
}

str placeholder_filler::expand(const str& text)
{
    // Nothing built below shares the text's buffer, so its bytes stay put.
    const unsigned char* p = text.peek_bytes();
    int length = text.length();
    int at = find_prefix(p, length, 0);
    if (at < 0) return text;
    str result;
    int done = 0;
    // One pass from left to right: a filled-in value is never scanned again,
    // so a representation that itself looks like a placeholder stays as it is.
    while (at >= 0) {
        const void* close = std::memchr(p + at, '}', size_t(length - at));
        if (!close) break;
        int stop = int(static_cast<const unsigned char*>(close) - p);
        // The name is the first blank-separated word between the braces.
        int name_end = at + 1;
        while (name_end < stop && p[name_end] != ' ') name_end++;
        placeholder kind = placeholder_named(p + at + 1, name_end - at - 1);
        if (kind == placeholder::none) break;
        result.append(p + done, at - done);
        result += value_of(int(kind));
        done = stop + 1;
        at = find_prefix(p, length, done);
    }
    result.append(p + done, length - done);
    return result;
}

str expand_address_placeholders(const str& text, const str& socket_name, transport_type transport,
                                const str& destination, int media_port)
{
    placeholder_filler filler(socket_name, transport, destination, media_port);
    return filler.expand(text);
}

void load_ip_replacement_list()
{
    mutex_guard guard(representation_lock.m);
    fill_representations();
}

std::map<str, str> parse_ip_representations(const str& list)
{
    std::map<str, str> table;
    str rest = list.trim(whitespace_str);
    while (!rest.empty()) {
        // A list typed into a text area may separate its items by line ends
        // or tabs as well as by blanks.
        str item = rest.word(0, whitespace_str);
        rest = rest.words_from(1, whitespace_str).trim(whitespace_str);
        str address = item.field(0, '/').trim(whitespace_str);
        str representation = item.field(1, '/').trim(whitespace_str);
        if (!is_ipv4_text(address) || representation.empty()) continue;
        table[address] = representation;
    }
    return table;
}

str get_ip_representation(const str& address_text)
{
    mutex_guard guard(representation_lock.m);
    if (!representations_loaded) fill_representations();
    auto& table = representations();
    auto it = table.find(address_text);
    str result = it == table.end() ? address_text : it->second;
    return result;
}
