// Stands in for the registrar until it lands: a REGISTER or SUBSCRIBE that
// carries a Digest Authorization header is accepted (the binding becomes active
// and trusted, takes the request's source, and is tied to the stream
// connection it came over) and answered 200; any other is challenged with
// 401. Every hand-over is recorded; answers leave by send_packet only when
// the test asks for it.
#pragma once
#include <string>
#include <vector>

#include "core/string/str.h"

struct registrar_stub_state {
    // Call-IDs handed over, in order, with "accepted" or "challenged".
    std::vector<std::pair<std::string, std::string>> requests;
    // Answers go out through send_packet.
    bool send_answers = false;
    // Domain a new binding is accepted into.
    int domain_id = 0;
};
extern registrar_stub_state& registrar;

// Points the router's registrar functions at the stand-in; the state starts
// empty.
void install_registrar_stub();
