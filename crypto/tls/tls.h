// tls: one end of one TLS or DTLS connection that never touches a socket. Its
// owner feeds in what arrived (receive, receive_datagram) and writes out what
// send or get_dtls_flight hand back; in between the endpoint runs the
// handshake, protects and checks records and passes application data on.
#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "core/string/str.h"
#include "crypto/aes.h"
#include "crypto/aes_gcm.h"
#include "crypto/rsa.h"
#include "crypto/tls/dtls_replay_window.h"
#include "crypto/tls/handshake_reassembly.h"
#include "runtime/timer/timeout.h"

struct tls_content {
    enum : int { change_cipher_spec = 20, alert = 21, handshake = 22, application_data = 23 };
};

struct tls_alert {
    enum : int { warning = 1, fatal = 2 };
    enum : int {
        close_notify = 0,
        unexpected_message = 10,
        bad_record_mac = 20,
        record_overflow = 22,
        handshake_failure = 40,
        unsupported_certificate = 43,
        certificate_unknown = 46,
        illegal_parameter = 47,
        unknown_ca = 48,
        decode_error = 50,
        decrypt_error = 51,
        protocol_version = 70,
        internal_error = 80,
        no_renegotiation = 100,
        unsupported_extension = 110,
    };
};

// The handshake message the endpoint waits for next. Anything else in its
// place is unexpected_message.
struct tls_handshake_step {
    enum : int {
        client_hello = 0,     // server: a new connection
        server_hello,         // client: ServerHello, or a DTLS HelloVerifyRequest
        server_certificate,   // client
        server_key_exchange,  // client: ServerKeyExchange where the exchange needs one
        certificate_request,  // client: CertificateRequest or ServerHelloDone
        server_hello_done,    // client
        client_certificate,   // server: after asking for one
        client_key_exchange,  // server
        certificate_verify,   // server: after a non-empty client Certificate
        change_cipher_spec,   // both
        finished,             // both
        done,
    };
};

// Only TLS 1.2 and DTLS 1.2 are negotiated (RFC 8996 retires the versions
// before them). The older numbers remain as record versions: the first
// flight's records may carry them (RFC 5246 E.1, RFC 6347 4.2.1), and a
// ClientHello offering them is answered with protocol_version.
struct tls_version {
    enum : int { tls10 = 0x0301, tls11 = 0x0302, tls12 = 0x0303, dtls10 = 0xFEFF, dtls12 = 0xFEFD };
};

// Negotiated parameters and secrets, one set for both directions.
struct tls_security_parameters {
    int entity = 0;  // 0 server, 1 client
    // The tls_bulk_cipher, tls_cipher_type and tls_mac_algorithm values of
    // the suite whose keys are installed; 0 while none are.
    int bulk_cipher = 0;
    int block_size = 1;
    int cipher_type = 0;
    int mac_algorithm = 0;
    // RFC 7627: the master secret covers the handshake so far.
    bool extended_master_secret = false;
    str master_secret;
    str client_random;
    str server_random;
    str client_write_mac_secret;
    str server_write_mac_secret;
    // The implicit nonce parts of the GCM suites (4 bytes each).
    str client_write_iv;
    str server_write_iv;
};

// One entry of the DTLS flight: a handshake fragment with its 12-byte header,
// a ChangeCipherSpec or an alert, with the epoch and record version it is
// sent under on every transmission.
struct tls_dtls_message {
    str data;
    int content_type = 0;
    int handshake_type = 0;
    int epoch = 0;
    str version;
};

// An entry of the session cache. Copying a session with a pending expiry
// arms a second timer, so the cache copies the values with copy_values.
struct tls_session {
    timeout expiry;
    str cipher_suite;
    str master_secret;
    str client_info;
    str version;
    bool extended_master_secret = false;

    void copy_values(const tls_session& other)
    {
        cipher_suite = other.cipher_suite;
        master_secret = other.master_secret;
        client_info = other.client_info;
        version = other.version;
        extended_master_secret = other.extended_master_secret;
    }
};

// Everything tls::reset returns to its default. The members live here so
// that the reset is one assignment, whatever members are added later.
struct tls_state {
    bool dtls_started = false;
    bool srtp_keys_ready = false;
    // The 2-byte SRTP protection profile and the MKI of use_srtp.
    str srtp_profile;
    str srtp_mki;
    // A DTLS flight waits to be sent; the owner clears it.
    bool flight_ready = false;
    // Seconds to the next DTLS retransmission (tls::dtls_retry_time).
    int retry_interval = 1;

    str input_buffer;
    str app_pending;
    str output_buffer;
    str app_received;

    bool dtls = false;
    // Epoch (0 or 1) of the next flight entry queued, and the 48-bit write
    // sequence number of each epoch.
    int dtls_epoch = 0;
    uint64_t dtls_write_sequence[2] = {0, 0};
    // Read side of DTLS: the epoch records must carry and the window of
    // record numbers received in it.
    int read_epoch = 0;
    dtls_replay_window replay_window;
    // message_seq of the next handshake message sent, and of the next one
    // expected from the peer (-1 until the first arrives).
    int dtls_message_seq = 0;
    int dtls_next_receive_seq = -1;
    handshake_reassembly dtls_reassembly;
    std::vector<tls_dtls_message> flight;

    aes aes_read;
    aes aes_write;
    aes_gcm gcm_read;
    aes_gcm gcm_write;
    tls_security_parameters params;
    // TLS record sequence numbers; in DTLS read_sequence is the epoch and
    // sequence number of the record being processed.
    uint64_t write_sequence = 0;
    uint64_t read_sequence = 0;
    // 03 03 or FE FD once a hello has agreed on it; before that the record
    // version of the first flight (03 01 or FE FF), or empty.
    str version;
    str handshake_buffer;
    str session_id;
    str dtls_cookie;
    str description;
    str client_info;
    str server_info;
    bool verify = true;
    bool session_enabled = false;
    bool finished_pending = true;
    bool handshake_done = false;
    bool read_active = false;
    bool write_active = false;
    // A fatal alert was sent or received: nothing more is processed or sent.
    bool failed = false;
    // TLS records in a row whose content was empty; a run longer than
    // max_empty_records ends the connection.
    int empty_records = 0;
    // Warning alerts with no other record between them.
    int warning_alerts = 0;
    str received_certificate_request;
    str certificate_domain;
    str peer_name;
    // DER of the one CA a client session trusts for its server; empty: the
    // store's trusted entries.
    str trust_anchor;
    str alt_peer_name;
    int domain_id = 0;
    bool request_certificate = false;
    bool close_notify_sent = false;
    bool close_notify_received = false;
    str cipher_suite;
    // Every handshake message sent and received, whole, in order: the input
    // of the Finished, CertificateVerify and extended master secret hashes.
    str handshake_messages;
    str rejected_certificate;
    // A client's handshake ended because the server's certificate chain,
    // received, did not verify for the name asked for.
    bool server_certificate_refused = false;

    // ---- handshake progress ----
    int expected = tls_handshake_step::client_hello;
    bool resumed = false;
    // The client_version of the ClientHello (offered or received): the
    // version the RSA premaster secret must carry.
    str offered_version;
    // RFC 5746: the peer signalled secure renegotiation.
    bool secure_renegotiation = false;
    // The server's own chain as its Certificate body and its private key.
    str own_certificate_body;
    rsa_keypair keypair;
    // The peer's end-entity certificate (DER) and its RSA key: the server's
    // on a client; a client's on a server, where peer_certificate is set
    // only once the CertificateVerify has proven the key.
    str peer_certificate;
    str peer_modulus;
    str peer_exponent;
    // Server: the first name of a verified client chain, which becomes
    // client_info only once its CertificateVerify checks.
    str pending_client_info;
    str pending_peer_certificate;
    bool client_certificate_sent = false;
    // The signature_algorithms pairs the peer offered (2 bytes each).
    str peer_signature_algorithms;
    // Client: HelloVerifyRequests answered so far.
    int cookie_exchanges = 0;
    // Client: the hash byte chosen for the CertificateVerify (TLS 1.2).
    int certificate_verify_hash = 0;

    // ---- elliptic-curve key exchange ----
    // The named group of the ECDHE exchange (23 secp256r1, 29 x25519); 0
    // while none is agreed.
    int ecdh_group_code = 0;
    // This side's ephemeral private key: made fresh for each handshake and
    // wiped once the shared secret is taken.
    str ecdh_private_key;
    str ecdh_public_key;
    // Client: the server's ephemeral public value from its ServerKeyExchange.
    str peer_ecdh_public;
    // The peer's P-256 certificate key (65-byte point) when its certificate
    // carries one instead of an RSA key.
    str peer_ec_point;
    // Server: the ClientHello carried ec_point_formats, which the ServerHello
    // of an ECDHE suite then answers (RFC 8422 5.2).
    bool peer_point_formats = false;
};

class tls : public tls_state {
public:
    using security_parameters_t = tls_security_parameters;
    using dtls_message = tls_dtls_message;
    using session = tls_session;

    // Largest plaintext of one record, and of one protected fragment.
    static constexpr int max_plaintext = 16384;
    static constexpr int max_ciphertext = 16384 + 2048;
    // Body bytes of one DTLS handshake fragment: with the headers and the
    // protection a record stays below an Ethernet MTU.
    static constexpr int dtls_fragment_size = 1400;
    // Empty records carry nothing but cost a pass through the record layer
    // each; a peer sending them endlessly keeps a connection busy for
    // nothing. No sender of ours makes them; others send a few at most.
    static constexpr int max_empty_records = 32;
    static constexpr int max_warning_alerts = 5;

    // Kept across reset.
    str srtp_key_material;
    str fingerprint;
    // The owner's DTLS retransmission timer; the endpoint never arms it.
    timeout retry_timer;

    // ---- set-up ----
    void set_domain(int domain) { domain_id = domain; }
    void set_description(const str& text);
    bool verify_certs(bool on) { return verify = on; }
    bool enable_session(bool on) { return session_enabled = on; }
    bool request_client_certificate(bool on) { return request_certificate = on; }
    void set_certificate_domain(const str& name) { certificate_domain = name; }
    void set_peer_name(const str& name) { peer_name = name; }
    void set_trust_anchor(const str& der) { trust_anchor = der; }
    void set_alt_peer_name(const str& name) { alt_peer_name = name; }
    // The CA names a server puts into its CertificateRequest (each the
    // content of a DER Name); set at start-up, read-only afterwards.
    static void set_distinguished_names(const std::vector<str>& names);
    static const std::vector<str>& distinguished_names();

    // ---- start ----
    // Every member back to its default except srtp_key_material,
    // fingerprint and retry_timer.
    void reset();
    // Client role; the ClientHello goes into output_buffer.
    void start_client();
    // DTLS from the start; with client set the ClientHello becomes the
    // first flight.
    void start_dtls(bool client);

    // ---- traffic ----
    // Consumes whole TLS records and returns the application data decoded.
    str receive(const str& bytes);
    // One datagram of DTLS records; a record never continues into the next
    // datagram, and a bad record is dropped alone.
    str receive_datagram(const str& datagram);
    // Queues application data (sent once the handshake is done) and returns
    // everything to write: handshake records, alerts, application records.
    str send(const str& data);
    // Every flight entry as one DTLS record, each to be sent as its own
    // datagram, in flight order. Alerts leave the flight once encoded.
    std::vector<str> get_dtls_flight();

    // ---- state ----
    bool is_server() const { return params.entity == 0; }
    const str& get_client_info() const { return client_info; }
    const str& get_server_info() const { return server_info; }
    bool certificate_rejected() const { return !rejected_certificate.empty(); }
    const str& get_rejected_certificate() const { return rejected_certificate; }
    bool dtls_retry() const { return retry_interval < 60; }
    int dtls_retry_time();
    // The version in use as a number, 0 while none is set.
    int version_number() const;
    // A hello has agreed on TLS 1.2 or DTLS 1.2, the only versions keys are
    // installed for.
    bool is_tls12() const;

    // ---- log ----
    // Whether a TLS line of that level goes to the system log or the tenant
    // domain's log.
    bool log_wanted(int level) const;
    // Writes the line, prefixed by nothing, to each log that wants it.
    void log(int level, const str& text) const;
    // Level 9: description, label and the data in hex.
    void trace(const str& label, const str& data) const;
    // The same for a secret: the value is written as "***".
    void trace_secret(const str& label) const;

    // ---- record layer ----
    // Decrypts, checks and dispatches one received record. DTLS passes the
    // record's epoch and sequence number in read_sequence.
    void process_record(int content_type, const str& record_version, const str& fragment);
    // TLS: frames and protects data into records of at most max_plaintext
    // bytes appended to output_buffer. Returns nothing.
    void send_record(int content_type, const str& data);
    // Sends an alert (TLS) or queues it in the flight (DTLS). close_notify
    // sets close_notify_sent; a fatal alert sets failed.
    void send_alert(int description, int level);
    // Sends ChangeCipherSpec and switches the write side to the keys
    // installed by perform_change_cipher_spec: TLS from the next record, with
    // sequence number 0; DTLS for the flight entries queued after it, in
    // epoch 1.
    void send_change_cipher_spec();
    // Switches the read side to the installed keys: TLS with sequence 0, DTLS
    // to the next epoch with an empty replay window.
    void activate_read_keys();
    // Frames a handshake message (DTLS: fragments it into the flight) and
    // adds it to handshake_messages, except HelloRequest. A
    // HelloVerifyRequest empties handshake_messages instead.
    void send_handshake(int handshake_type, const str& body);
    void send_hello_done();
    // Empties the flight before the next one is built.
    void new_flight() { flight.clear(); }

    // Handshake intake: gathers whole messages and hands each to
    // process_handshake_message. The transcript gets every message before
    // its handler runs, except HelloRequest (never) and Finished (after).
    void process_handshake(const str& record_body);
    // DTLS: fragments by message_seq and offset. With repeats_only (records
    // of an epoch already left) nothing new is taken; a repeat of the peer's
    // last message asks for the own flight again.
    void process_dtls_handshake(const str& record_body, bool repeats_only);
    // Received alert: close_notify is answered once, a fatal alert ends the
    // connection, other warnings are logged.
    void process_alert(const str& body);

    // ---- cipher suites and key block ----
    static bool is_supported_suite(const str& code);
    static int suite_bulk_cipher(const str& code);
    static int suite_mac_algorithm(const str& code);
    static int suite_block_size(const str& code);
    static int suite_cipher_type(const str& code);
    // Expands master_secret into the key block of cipher_suite and installs
    // the keys of both directions (used once each side activates them).
    void perform_change_cipher_spec();

    // ---- key derivation ----
    // The TLS 1.2 PRF of the suite in use (P_SHA256 or P_SHA384).
    str prf(const str& secret, const str& label, const str& seed, int length) const;
    // The hash of the suite's PRF over handshake_messages.
    str transcript_hash() const;
    // master_secret from the whole premaster secret as given (48 bytes for
    // RSA, the shared secret for ECDHE); with extended_master_secret set the
    // transcript (which then ends with the ClientKeyExchange) is the seed.
    void compute_master_secret(const str& premaster);
    // Verify data of this side's Finished (own) or of the one the peer must
    // send.
    str finished_verify_data(bool own) const;
    // The peer's Finished body, compared in constant time.
    bool check_finished(const str& body) const;
    // RFC 5705 without a context value; empty before a master secret.
    str export_keying_material(const str& label, int length) const;
    // The 60 bytes of "EXTRACTOR-dtls_srtp" into srtp_key_material; sets
    // srtp_keys_ready and flight_ready.
    void export_srtp_keys();

    // ---- handshake (the server and client roles) ----
    // A received ChangeCipherSpec record body (any content; the handler
    // checks it is 01 and that the handshake expects it, then calls
    // activate_read_keys).
    void process_change_cipher_spec(const str& body);
    // One whole message: its type, its body and the message as it enters the
    // transcript (TLS: 4-byte header; DTLS: 12-byte header, offset 0). When
    // it runs, handshake_messages already ends with the message, except for
    // a Finished, which the handler adds itself after checking it.
    void process_handshake_message(int handshake_type, const str& body, const str& message);
    // Sets version and client_random and sends the ClientHello.
    void send_client_hello();

    // ---- handshake messages (called through process_handshake_message) ----
    void process_client_hello(const str& body);
    void process_server_hello(const str& body);
    void process_hello_verify_request(const str& body);
    void process_certificate(const str& body);
    // The peer's chain, leaf first, after process_certificate checked the
    // message's place in the handshake and read the list.
    void process_client_certificate(const std::list<str>& chain);
    void process_server_certificate(const std::list<str>& chain);
    void process_server_key_exchange(const str& body);
    void certificate_request(const str& body);
    void process_server_hello_done(const str& body);
    void process_certificate_verify(const str& body, const str& message);
    void process_client_key_exchange(const str& body);
    void process_finished(const str& body, const str& message);
    void send_server_hello();
    void send_certificate();
    void send_certificate_request();
    void send_finished();
    void send_client_key_exchange();
    void send_certificate_verify();
    void send_server_key_exchange();
    // Ends the handshake with a fatal alert and a log line at the level.
    void handshake_failure(int alert, int level, const str& text);

private:
    void deliver_handshake_message(int handshake_type, const str& body, const str& message);
    bool open_record(int content_type, const str& record_version, uint64_t sequence, const str& fragment,
                     str& plain);
    str seal_record(int content_type, const str& version_bytes, uint64_t sequence, const str& piece);
    str encode_dtls_record(const dtls_message& entry);
    void keys_missing();
};
