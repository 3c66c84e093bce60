// One DTLS handshake message being put together from its fragments. Each
// fragment lands at its own offset, so fragments may arrive in any order,
// overlap or repeat; the message is whole once every byte has arrived.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class handshake_reassembly {
public:
    // The longest handshake message taken from a peer: far above any
    // certificate chain a phone or browser sends, and a bound on what one
    // datagram can make the endpoint allocate.
    static constexpr int max_message = 131072;

    enum class result { incomplete, complete, dropped };

    // Adds a fragment of message message_seq. The first fragment of a new
    // number starts over; later ones must name the same type and length and
    // lie inside the message, or they are dropped. A fragment that only
    // repeats bytes already held changes nothing.
    result add(int type, int length, int message_seq, int offset, const str& fragment);

    bool active() const { return message_seq >= 0; }
    int sequence() const { return message_seq; }
    int type() const { return message_type; }
    int length() const { return message_length; }
    bool complete() const { return active() && covered_count == message_length; }
    // The body so far; bytes not yet received read as zero.
    const str& body() const { return data; }
    void clear();

private:
    str data;
    // One bit per body byte, set once that byte has arrived.
    str covered;
    int covered_count = 0;
    int message_type = 0;
    int message_length = 0;
    int message_seq = -1;
};
