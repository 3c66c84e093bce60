// Stands in for the TLS handshake roles until they land: records what the
// record layer hands to them, so that record-layer tests can see the dispatch.
#pragma once
#include <vector>

#include "core/string/str.h"

struct tls_handshake_call {
    int kind;  // 20 ChangeCipherSpec, 22 handshake message, 1 ClientHello sent
    int handshake_type;
    str body;
    str message;
};

std::vector<tls_handshake_call>& tls_handshake_calls();
