// Fuzz target for the TLS and DTLS record layer and the handshake in the
// server role: any bytes, fed as a TLS byte stream in chunks or as DTLS
// datagrams, to an endpoint in clear, with the keys of a suite installed, or
// after a genuine ClientHello of our own client (so that the later messages
// of a handshake are reached). Whatever comes in, the output is well-framed
// records, nothing is kept after a failure, and no application data comes
// out of a connection whose handshake is not done.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <ctime>

#include "crypto/rsa.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "fuzz/fuzz_check.h"

namespace {

str u16(int value)
{
    return str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

int at(const str& s, int i)
{
    return static_cast<unsigned char>(s[i]);
}

// Every TLS record of the output has a whole fragment of a sane size.
void check_tls_framing(const str& out)
{
    int position = 0;
    while (position < out.length()) {
        check(out.length() - position >= 5);
        check(at(out, position + 1) == 3);
        int length = at(out, position + 3) << 8 | at(out, position + 4);
        check(length > 0 && length <= tls::max_ciphertext);
        position += 5 + length;
    }
    check(position == out.length());
}

void check_dtls_record(const str& record)
{
    check(record.length() >= 13);
    check(at(record, 1) == 0xFE);
    int length = at(record, 11) << 8 | at(record, 12);
    check(record.length() == 13 + length);
}

// A server as a finished handshake leaves it, with made-up secrets.
void install_keys(tls& server, int selector, bool datagram)
{
    static const int suites[] = {0x002F, 0x0035, 0x009C, 0x009D, 0xC013, 0xC02F, 0xC030, 0x002F};
    int suite = suites[selector & 7];
    server.version = u16(datagram ? 0xFEFD : 0x0303);
    server.cipher_suite = u16(suite);
    server.params.master_secret = str(static_cast<unsigned char>(0x42), 48);
    server.params.client_random = str(static_cast<unsigned char>(0x11), 32);
    server.params.server_random = str(static_cast<unsigned char>(0x22), 32);
    server.perform_change_cipher_spec();
    server.send_change_cipher_spec();
    server.activate_read_keys();
    server.handshake_done = (selector & 8) != 0;
    server.flight.clear();
    server.output_buffer.clear();
}

// The server's certificate: a small key, made once, as the default pair.
void install_certificate()
{
    static bool done = false;
    if (done) return;
    done = true;
    rsa_keypair key;
    key.generate(1024);
    str der = make_self_signed_certificate(key, str("fuzz.example.com"), int64_t(std::time(nullptr)), 30);
    certificate_store::import(str("default"), str(), pem_encode(der, "CERTIFICATE"),
                              pem_encode(key.private_key_der(), "RSA PRIVATE KEY"));
}

// Our client's ClientHello, as the server would get it first.
void greet(tls& server, bool datagram)
{
    tls client;
    client.set_peer_name(str("fuzz.example.com"));
    if (datagram) {
        client.start_dtls(true);
        for (const str& record : client.get_dtls_flight()) server.receive_datagram(record);
        server.flight.clear();
    } else {
        client.start_client();
        server.receive(client.send(str()));
        server.send(str());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    install_certificate();
    int mode = data[0];
    int selector = data[1];
    str input(data + 2, int(size - 2));
    bool datagram = mode & 1;
    bool keyed = mode & 2;

    tls server;
    server.enable_session(selector & 16);
    server.request_client_certificate(selector & 32);
    if (datagram) server.start_dtls(false);
    if (keyed) install_keys(server, selector, datagram);
    else if (mode & 4) greet(server, datagram);
    bool done = server.handshake_done;

    if (!datagram) {
        // Chunks of sizes taken from the selector, so records split anywhere.
        int chunk = 1 + (selector * 7) % 97;
        for (int position = 0; position < input.length(); position += chunk) {
            str app = server.receive(input.midstr(position, chunk));
            if (!done) check(app.empty());
            check_tls_framing(server.send(str()));
            if (server.failed) check(server.input_buffer.empty());
        }
    } else {
        // Datagrams: a 2-byte length before each.
        int position = 0;
        while (input.length() - position >= 2) {
            int length = at(input, position) << 8 | at(input, position + 1);
            str app = server.receive_datagram(input.midstr(position + 2, length));
            position += 2 + length;
            if (!done) check(app.empty());
            check(server.input_buffer.empty());
            if (server.flight_ready) {
                server.flight_ready = false;
                for (const str& record : server.get_dtls_flight()) check_dtls_record(record);
            }
        }
    }
    return 0;
}
