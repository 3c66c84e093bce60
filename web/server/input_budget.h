// What a web-port connection may buffer before it has shown who it is: a
// connection without a signed-in session (a visitor, a login form, a bind
// not yet made) reads only small requests, and what all of them together,
// and those of one address, hold is capped, so that many slow strangers
// cannot fill the memory with bodies nobody will accept. A signed-in
// session keeps setting max_tcp_length. The ledger is kept by the
// connection object with ctrl_run_mutex held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>

#include "core/string/str.h"

// A body a stranger may announce: the login form, a REST login or a SOAP
// request with its credentials fit many times over; uploads come from
// signed-in sessions.
constexpr int64_t stranger_body_bytes = 65536;
// Input one stranger's connection may hold: a full header block and the
// largest body it may announce.
constexpr int64_t stranger_input_bytes = 2 * 65536;
// Input the strangers of one address, and all strangers, may hold at once.
constexpr int64_t stranger_source_bytes = int64_t(1) << 20;
constexpr int64_t stranger_total_bytes = int64_t(8) << 20;

// Whether a request whose head announces that body length may be read
// before its sender is known (signed_in false) or after.
bool body_length_allowed(int64_t body_length, bool signed_in);

// The bytes held by connections of strangers, by connection and by address.
class stranger_budget {
public:
    stranger_budget(int64_t per_connection, int64_t per_source, int64_t total)
        : per_connection(per_connection), per_source(per_source), total_limit(total)
    {
    }
    // Whether the connection may hold that many bytes, what it held so far
    // being replaced by them.
    bool allows(int32_t id, const str& source, int64_t bytes) const;
    // Records what the connection holds now; 0 (a known sender, or nothing
    // buffered) takes it out.
    void set(int32_t id, const str& source, int64_t bytes);
    void forget(int32_t id) { set(id, str(), 0); }
    int64_t total() const { return sum; }
    int64_t of_source(const str& source) const;
    size_t connections() const { return held.size(); }

private:
    struct holding {
        str source;
        int64_t bytes = 0;
    };
    int64_t per_connection;
    int64_t per_source;
    int64_t total_limit;
    std::map<int32_t, holding> held;
    std::map<str, int64_t> sources;
    int64_t sum = 0;
};
