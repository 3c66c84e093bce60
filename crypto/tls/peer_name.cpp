// RFC 6125 name matching for the TLS client: the DNS and IP entries of
// subjectAltName first, the commonName only for certificates without DNS
// names, and a wildcard that stands for exactly one left-most label.
#include "crypto/tls/peer_name.h"

#include <arpa/inet.h>
#include <list>

#include "crypto/x509/der.h"

namespace {

// OID contents: id-ce-subjectAltName (2.5.29.17), id-at-commonName (2.5.4.3).
const unsigned char subject_alt_name_oid[] = {0x55, 0x1D, 0x11};
const unsigned char common_name_oid[] = {0x55, 0x04, 0x03};

// GeneralName tags of subjectAltName entries.
constexpr int dns_name_tag = 0x82;
constexpr int ip_address_tag = 0x87;

struct names_of_certificate {
    std::list<str> dns;
    std::list<str> ips;  // raw 4 or 16 bytes
    std::list<str> common;
    bool has_alt_names = false;
};

names_of_certificate read_names(const str& subject, const str& extensions)
{
    names_of_certificate names;
    str rest = subject;
    while (rest.length() >= 2) {
        int tag;
        str set;
        der_next(rest, tag, set);
        if (tag != 0x31) break;
        while (set.length() >= 2) {
            str attribute = der_take(0x30, set);
            if (attribute.empty()) break;
            str type = der_take(0x06, attribute);
            int value_tag;
            str value;
            der_next(attribute, value_tag, value);
            // UTF8String, PrintableString, IA5String, T61String.
            bool text = value_tag == 0x0C || value_tag == 0x13 || value_tag == 0x16 || value_tag == 0x14;
            if (text && type.compare_sensitiv(common_name_oid, sizeof common_name_oid)) names.common.push_back(value);
        }
    }

    str ext = extensions;
    str list = der_take(0x30, ext);
    str id, value;
    while (der_next_extension(list, id, value)) {
        if (!id.compare_sensitiv(subject_alt_name_oid, sizeof subject_alt_name_oid)) continue;
        str general_names = der_take(0x30, value);
        names.has_alt_names = true;
        while (general_names.length() >= 2) {
            int kind;
            str entry;
            der_next(general_names, kind, entry);
            if (kind == 0) break;
            if (kind == dns_name_tag) names.dns.push_back(entry);
            else if (kind == ip_address_tag) names.ips.push_back(entry);
        }
    }
    return names;
}

// The raw bytes of an IP address literal; empty for a host name.
str ip_literal(const str& host)
{
    if (host.empty() || host.length() > 64) return str();
    char text[80];
    int length = 0;
    for (int i = 0; i < host.length(); i++) text[length++] = host[i];
    text[length] = 0;
    unsigned char raw[16];
    if (inet_pton(AF_INET, text, raw) == 1) return str(raw, 4);
    // "[::1]" as written in URLs.
    const char* start = text;
    if (text[0] == '[' && text[length - 1] == ']') {
        text[length - 1] = 0;
        start = text + 1;
    }
    if (inet_pton(AF_INET6, start, raw) == 1) return str(raw, 16);
    return str();
}

str ip_text(const str& raw)
{
    char out[64];
    if (raw.length() == 4 && inet_ntop(AF_INET, raw.peek_bytes(), out, sizeof out)) return str(out);
    if (raw.length() == 16 && inet_ntop(AF_INET6, raw.peek_bytes(), out, sizeof out)) return str(out);
    return str("?");
}

void add_tried(str& tried, const str& name)
{
    if (!tried.empty()) tried += ' ';
    tried += name;
}

// A name from the peer may hold anything; a zero byte or a blank inside it
// never matches a host.
bool plausible(const str& name)
{
    for (int i = 0; i < name.length(); i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c <= ' ' || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace

bool match_peer_name(const str& c, const str& h)
{
    str host = h;
    // An absolute name ("pbx.example.com.") is the same host.
    if (host.length() > 1 && host[host.length() - 1] == '.') host = host.leftstr(host.length() - 1);
    if (host.empty() || c.empty() || !plausible(c) || !plausible(host)) return false;
    if (c.equals_nocase(host)) return true;
    if (c.length() < 3 || c[0] != '*' || c[1] != '.') return false;
    // "*." with a single label after it would cover a whole top-level domain.
    str suffix = c.midstr(1);  // ".example.com"
    if (suffix.midstr(1).find(".") < 0) return false;
    if (host.length() <= suffix.length()) return false;
    str label = host.leftstr(host.length() - suffix.length());
    if (!host.rightstr(suffix.length()).equals_nocase(suffix)) return false;
    return label.find(".") < 0 && label.find("*") < 0;
}

str certificate_name_for_host(const str& subject, const str& extensions, const str& host, const str& alt_host,
                              str& tried)
{
    tried.clear();
    names_of_certificate names = read_names(subject, extensions);
    const str hosts[2] = {host, alt_host};

    for (const str& ip : names.ips) add_tried(tried, ip_text(ip));
    for (const str& name : names.dns) add_tried(tried, name);
    if (names.dns.empty())
        for (const str& name : names.common) add_tried(tried, name);

    for (const str& wanted : hosts) {
        if (wanted.empty()) continue;
        str raw = ip_literal(wanted);
        if (!raw.empty()) {
            for (const str& ip : names.ips)
                if (ip == raw) return wanted;
            // Old self-signed certificates of phones name their address in
            // the commonName and carry no subjectAltName at all.
            if (!names.has_alt_names)
                for (const str& name : names.common)
                    if (name == wanted) return name;
            continue;
        }
        for (const str& name : names.dns)
            if (match_peer_name(name, wanted)) return name;
        if (names.dns.empty())
            for (const str& name : names.common)
                if (match_peer_name(name, wanted)) return name;
    }
    return str();
}
