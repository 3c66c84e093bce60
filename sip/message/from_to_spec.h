// from_to_spec: one name-addr or addr-spec header value (From, To, one entry
// of Contact, Route, Record-Route or Path). It keeps the received text, splits
// it on first access into display name, address, tag and other header
// parameters, and writes it back as received or rebuilt from its parts.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "sip/message/header.h"
#include "sip/message/sip_uri.h"

class from_to_spec {
public:
    from_to_spec();
    // The text is stored unchanged and parsed on first access.
    from_to_spec(const str& text);
    // No display name, no tag; written as the URI alone when it has no URI
    // parameters, else in angle brackets.
    from_to_spec(const sip_uri& address);
    from_to_spec(const from_to_spec& other) = default;
    from_to_spec& operator=(const from_to_spec& other) = default;
    from_to_spec& operator=(const str& text);

    // Without quotes and backslash escapes.
    const str& display_name() const;
    const str& tag() const;
    // Changing the address through this reference does not mark the value
    // changed: name_addr shows the change, serialize only after a marking
    // operation.
    sip_uri& addr_spec();
    const sip_uri& addr_spec() const;

    // Marking operations: the next serialize rebuilds the text.
    void set_display_name(const str& name);
    void set_addr_spec(const sip_uri& address);
    void set_tag(const str& tag);

    // These leave the changed flag alone.
    void clear_tag();
    void clear_other_parameters();
    // "tag" (any case) sets the tag; any other pair is appended, duplicates kept.
    void add_parameter(const str& name, const str& value);
    // "tag" sets the tag; else the first parameter of that name (ignoring
    // case) gets the value, or the pair is appended.
    void set_parameter(const str& name, const str& value);
    // The tag is not a parameter here: "tag" gives the empty text.
    str get_parameter(const str& name) const;

    // True when the address writes as the empty text.
    bool empty() const;
    // Always rebuilt, always with angle brackets; the writer of outgoing
    // messages uses it, so sent address headers are never stale.
    str name_addr() const;
    // The stored text while nothing was marked, otherwise rebuilt (and stored).
    str serialize();
    void clear();

private:
    void ensure_parsed() const
    {
        if (parse_pending) parse();
    }
    void parse() const;
    void parse_parameters(const str& parameter_text) const;
    void add_parameter_raw(const str& name, const str& value) const;

    str text;
    mutable str name;
    mutable sip_uri address;
    mutable str tag_value;
    mutable std::vector<header> parameters;
    mutable bool name_addr_form = false;
    mutable bool quote_name = true;
    mutable bool parse_pending = false;
    bool changed = false;
};

// The parts of a header value: display name (unescaped), whether it was
// quoted, the address text, the header parameter text; the result tells
// whether the value had the name-addr form.
bool parse_name_addr(const str& text, str& display_name, bool& quoted, str& address,
                     str& parameter_text);
// A token character of RFC 3261 (letters, digits and -.!%*_+`'~).
bool is_token_char(char c);
// The display name as it is written: quoted with escapes when it holds a
// double quote or backslash, or anything that cannot stand bare; quoted
// unchanged when force is set; else bare.
str quote_display_name(const str& name, bool force);
