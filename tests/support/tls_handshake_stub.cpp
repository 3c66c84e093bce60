// Stands in for the server and client handshake of the TLS engine until they
// land. A received ChangeCipherSpec switches the read side, as any handshake
// does; a ClientHello is a fixed message. Every call is recorded.
#include "tests/support/tls_handshake_stub.h"

#include "crypto/tls/tls.h"

std::vector<tls_handshake_call>& tls_handshake_calls()
{
    static auto* calls = new std::vector<tls_handshake_call>;
    return *calls;
}

void tls::process_change_cipher_spec(const str& body)
{
    tls_handshake_calls().push_back({20, 0, body, str()});
    activate_read_keys();
}

void tls::process_handshake_message(int handshake_type, const str& body, const str& message)
{
    tls_handshake_calls().push_back({22, handshake_type, body, message});
}

void tls::send_client_hello()
{
    tls_handshake_calls().push_back({1, 1, str(), str()});
    send_handshake(1, str("client hello"));
}
