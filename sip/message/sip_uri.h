// sip_uri: one SIP, SIPS or tel URI (request-URI, the address of a From, To,
// Contact or Route value, or one built by the call logic). It keeps the text
// as received, splits it on first access and writes an unchanged URI back
// byte for byte. Parsing never fails; a malformed text gives empty parts.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "sip/message/header.h"

class sip_uri {
public:
    // Writes as the empty text until parts are set.
    sip_uri();
    // The text is kept untrimmed and parsed on first access.
    sip_uri(const str& text);
    sip_uri(const str& scheme, const str& user, const str& host, const str& port);
    sip_uri(const sip_uri& other) = default;
    sip_uri& operator=(const sip_uri& other) = default;
    sip_uri& operator=(const str& text);

    str get_scheme() const;
    // The number of a tel URI, otherwise the decoded user part.
    str get_user() const;
    str get_pass() const;
    // Lower case (ASCII letters only); an IPv6 literal keeps its brackets.
    str get_host() const;
    // The port digits as written; empty when absent.
    str get_port() const;
    // get_host, plus ":" and the port when there is one.
    str get_host_port() const;

    // Values are stored decoded; escaping happens when the text is rebuilt.
    void set_scheme(const str& scheme);
    void set_user(const str& user);
    void set_host(const str& host);
    void set_port(const str& port);

    // Names are compared ignoring ASCII case; a parameter without a value and
    // an absent one both give the empty text.
    bool has_parameter(const str& name) const;
    str get_parameter(const str& name) const;
    // Replaces the value of the first parameter of that name (its stored name
    // is kept), else appends one.
    void set_parameter(const str& name, const str& value);
    int num_parameters() const;

    // The URI headers after "?", looked up and set like parameters.
    str get_header(const str& name) const;
    void set_header(const str& name, const str& value);
    void clear_headers();

    // Empties text, parts and lists; the result writes as the empty text.
    void clear();
    // The stored text while nothing was set, otherwise the text rebuilt from
    // the parts (and stored).
    str serialize();
    // True when serialize would give the empty text.
    bool empty() const;

    // RFC 3261 §19.1.4 comparison in the system's own form: the scheme, user,
    // password and port byte for byte, the host ignoring case, parameters that
    // only one side has ignored unless they are user, ttl, method or maddr.
    bool operator==(const sip_uri& other) const;
    bool operator!=(const sip_uri& other) const { return !(*this == other); }

private:
    void ensure_parsed() const
    {
        if (parse_pending) parse();
    }
    void parse() const;
    void clear_parts() const;

    mutable str text;
    mutable bool parse_pending = false;
    mutable bool changed = true;
    mutable str scheme;
    mutable str user;
    mutable str password;
    mutable str host;
    mutable str port;
    mutable std::vector<header> parameters;
    mutable std::vector<header> headers;
};
