// transport_type: the SIP transport of a message, socket or destination (none,
// UDP, TCP, TLS), read from and written as the words of Via headers, URI
// parameters, routing targets and log lines. It lives down here because the
// address texts and the access lists use it too.
#pragma once
#include "core/string/str.h"

class transport_type {
public:
    enum type { none = 0, udp = 1, tcp = 2, tls = 3 };

    transport_type() = default;
    transport_type(type stored) : value(stored) {}
    // "udp", "tcp" or "tls" in any case, the whole text; none for anything
    // else (blanks around the word included).
    explicit transport_type(const str& text);

    // "udp", "tcp" or "tls"; the empty text for none.
    str serialize() const;
    type get() const { return value; }
    bool valid() const { return value != none; }
    bool is_udp() const { return value == udp; }
    bool is_tcp() const { return value == tcp; }
    bool is_tls() const { return value == tls; }
    // Streams: no retransmission, connections to keep.
    bool is_reliable() const { return value == tcp || value == tls; }
    void clear() { value = none; }

    bool operator==(const transport_type& other) const { return value == other.value; }
    bool operator!=(const transport_type& other) const { return value != other.value; }

private:
    type value = none;
};
