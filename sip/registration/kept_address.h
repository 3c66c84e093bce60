// kept_address: a From or To value a binding keeps for its whole life. It
// holds the text alone, in a block of its own, and parses it again whenever a
// part is read: a parsed value is several times the size and would keep a
// block for every part it ever split out (display name, user, host, tag, each
// parameter), for every binding, although the parts are read only on rare
// paths (a challenge without an account, a transport check, a lookup by
// user).
#pragma once
#include "core/string/str.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

class kept_address {
public:
    kept_address() = default;
    // The value as it would be written, copied out of the packet's buffer.
    kept_address(const from_to_spec& value);
    kept_address& operator=(const from_to_spec& value);
    // The text is stored unchanged, as from_to_spec stores it.
    kept_address& operator=(const str& text);

    bool empty() const { return text.empty(); }
    const str& value_text() const { return text; }
    // The parts, parsed from the text on every call.
    sip_uri addr_spec() const;
    str tag() const;
    // The whole value for a message or a comparison.
    from_to_spec value() const { return from_to_spec(text); }
    operator from_to_spec() const { return value(); }

private:
    str text;
};
