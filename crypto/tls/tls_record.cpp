// The record layer: TLS and DTLS framing, record protection (AES-CBC with
// HMAC-SHA1, AES-GCM), alerts, ChangeCipherSpec, handshake framing and
// intake, and the DTLS flight with its epochs, replay window and reassembly.
#include <cstring>

#include "core/text/random.h"
#include "crypto/tls/cbc_record.h"
#include "crypto/tls/tls.h"
#include "crypto/tls/tls_suites.h"

namespace {

constexpr uint64_t sequence_mask = (uint64_t(1) << 48) - 1;
constexpr int gcm_explicit_nonce = 8;

str u16(int value)
{
    return str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

str u24(int value)
{
    return str(static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
               static_cast<unsigned char>(value));
}

void put64(unsigned char* p, uint64_t value)
{
    for (int i = 7; i >= 0; i--) {
        p[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

str u64(uint64_t value)
{
    unsigned char b[8];
    put64(b, value);
    return str(b, 8);
}

void version_bytes(const str& version, unsigned char out[2])
{
    out[0] = static_cast<unsigned char>(version[0]);
    out[1] = static_cast<unsigned char>(version[1]);
}

int byte_at(const str& s, int i)
{
    return static_cast<unsigned char>(s[i]);
}

// The record version of what is sent before a hello has agreed on one (an
// alert refusing a ClientHello, say). It only frames the record; peers of
// every version read it (RFC 5246 E.1, RFC 6347 4.2.1).
str initial_record_version(bool dtls)
{
    return u16(dtls ? tls_version::dtls10 : tls_version::tls10);
}

}  // namespace

// ---- receiving ----

str tls::receive(const str& bytes)
{
    if (!failed && !close_notify_received) input_buffer += bytes;
    while (!failed && !close_notify_received && input_buffer.length() >= 5) {
        int type = byte_at(input_buffer, 0);
        int major = byte_at(input_buffer, 1);
        int length = byte_at(input_buffer, 3) << 8 | byte_at(input_buffer, 4);
        if (major != 3) {
            if (log_wanted(5))
                log(5, str::sprintf("%sReceived a record of version %d.%d", str::make_arg(description),
                                    str::make_arg(major), str::make_arg(byte_at(input_buffer, 2))));
            send_alert(tls_alert::protocol_version, tls_alert::fatal);
            break;
        }
        if (length > max_ciphertext) {
            send_alert(tls_alert::record_overflow, tls_alert::fatal);
            break;
        }
        if (input_buffer.length() < 5 + length) break;
        str record_version = input_buffer.midstr(1, 2);
        str fragment = input_buffer.midstr(5, length);
        input_buffer = input_buffer.midstr(5 + length);
        process_record(type, record_version, fragment);
    }
    if (failed || close_notify_received) input_buffer.clear();
    str result = app_received;
    app_received.clear();
    return result;
}

str tls::receive_datagram(const str& datagram)
{
    dtls = true;
    int position = 0;
    const int size = datagram.length();
    while (!failed && size - position >= 13) {
        str header = datagram.midstr(position, 13);
        int type = byte_at(header, 0);
        int epoch = byte_at(header, 3) << 8 | byte_at(header, 4);
        uint64_t sequence = 0;
        for (int i = 5; i < 11; i++) sequence = sequence << 8 | uint64_t(byte_at(header, i));
        int length = byte_at(header, 11) << 8 | byte_at(header, 12);
        // A record cut short ends the datagram; nothing carries over.
        if (size - position - 13 < length) break;
        str fragment = datagram.midstr(position + 13, length);
        position += 13 + length;
        if (byte_at(header, 1) != 0xFE || length > max_ciphertext) continue;
        if (epoch == read_epoch) {
            read_sequence = uint64_t(epoch) << 48 | sequence;
            process_record(type, header.midstr(1, 2), fragment);
        } else if (epoch < read_epoch && type == tls_content::handshake) {
            // The peer resends a flight of the unprotected epoch: it lost
            // ours. Nothing in it is taken as new.
            process_dtls_handshake(fragment, true);
        }
    }
    str result = app_received;
    app_received.clear();
    return result;
}

void tls::process_record(int content_type, const str& record_version, const str& fragment)
{
    str plain = fragment;
    if (read_active) {
        uint64_t sequence = dtls ? read_sequence : read_sequence++;
        if (dtls && !replay_window.fresh(sequence & sequence_mask)) return;
        if (!open_record(content_type, record_version, sequence, fragment, plain)) {
            if (dtls) {
                // Anyone can send a datagram: a bad one is dropped alone.
                if (log_wanted(5))
                    log(5, str::sprintf("%sDropped a DTLS record that failed its check", str::make_arg(description)));
                return;
            }
            if (log_wanted(3)) log(3, str::sprintf("%sBad Record Mac", str::make_arg(description)));
            send_alert(tls_alert::bad_record_mac, tls_alert::fatal);
            return;
        }
        if (dtls) replay_window.accept(sequence & sequence_mask);
    }
    if (plain.length() > max_plaintext) {
        if (!dtls) send_alert(tls_alert::record_overflow, tls_alert::fatal);
        return;
    }
    // A datagram costs its sender as much as it costs us, so only the TLS
    // stream counts empty records and warnings.
    if (!dtls) {
        if (content_type != tls_content::alert) warning_alerts = 0;
        empty_records = plain.empty() ? empty_records + 1 : 0;
        if (empty_records > max_empty_records) {
            if (log_wanted(5))
                log(5, str::sprintf("%sMore than %d empty records in a row", str::make_arg(description),
                                    str::make_arg(int(max_empty_records))));
            send_alert(tls_alert::unexpected_message, tls_alert::fatal);
            return;
        }
    }
    switch (content_type) {
    case tls_content::change_cipher_spec:
        // A ChangeCipherSpec must fall between handshake messages.
        if (!dtls && !handshake_buffer.empty()) {
            send_alert(tls_alert::unexpected_message, tls_alert::fatal);
            return;
        }
        process_change_cipher_spec(plain);
        break;
    case tls_content::alert:
        process_alert(plain);
        break;
    case tls_content::handshake:
        if (dtls) process_dtls_handshake(plain, false);
        else process_handshake(plain);
        break;
    case tls_content::application_data:
        if (!handshake_done || !read_active) {
            if (!dtls) send_alert(tls_alert::unexpected_message, tls_alert::fatal);
            return;
        }
        app_received += plain;
        break;
    default:
        if (log_wanted(5))
            log(5, str::sprintf("%sReceived unknown type %d on record layer", str::make_arg(description),
                                str::make_arg(content_type)));
        // RFC 5246 6: an unknown type is unexpected_message. A datagram
        // anyone could have sent is dropped alone instead (RFC 6347 4.1.2.7).
        if (!dtls) send_alert(tls_alert::unexpected_message, tls_alert::fatal);
        break;
    }
}

bool tls::open_record(int content_type, const str& record_version, uint64_t sequence, const str& fragment,
                      str& plain)
{
    // A read side switched on without keys would take anything in clear.
    if (params.bulk_cipher == 0) return false;
    bool client = params.entity == 1;
    unsigned char version[2];
    version_bytes(record_version, version);

    if (params.cipher_type == tls_cipher_type::aead) {
        int length = fragment.length() - gcm_explicit_nonce - aes_gcm::tag_size;
        if (length < 0) return false;
        const str& salt = client ? params.server_write_iv : params.client_write_iv;
        const unsigned char* in = fragment.get_bytes();
        unsigned char nonce[12];
        std::memcpy(nonce, salt.get_bytes(), 4);
        std::memcpy(nonce + 4, in, gcm_explicit_nonce);
        unsigned char aad[13];
        put64(aad, sequence);
        aad[8] = static_cast<unsigned char>(content_type);
        aad[9] = version[0];
        aad[10] = version[1];
        aad[11] = static_cast<unsigned char>(length >> 8);
        aad[12] = static_cast<unsigned char>(length);
        str out;
        out.writable(length);
        if (!gcm_read.open(nonce, 12, aad, 13, in + gcm_explicit_nonce, size_t(length) + aes_gcm::tag_size,
                           out.get_writable_bytes()))
            return false;
        plain = out;
        return true;
    }

    if (params.cipher_type == tls_cipher_type::block) {
        int block = params.block_size;
        if (fragment.empty() || fragment.length() % block != 0) return false;
        // The first block is the record's own IV (RFC 5246 6.2.3.2). The
        // chain runs on from the previous record, so that block decrypts to
        // garbage and is dropped, while every later one comes out right.
        str decrypted = aes_read.decrypt(fragment);
        const int skip = block;
        if (decrypted.length() != fragment.length() || decrypted.length() < skip) return false;
        const str& secret = client ? params.server_write_mac_secret : params.client_write_mac_secret;
        int content = cbc_record_check(secret, sequence, content_type, version, decrypted.get_bytes() + skip,
                                       decrypted.length() - skip, block);
        if (content < 0) return false;
        plain = decrypted.midstr(skip, content);
        return true;
    }
    return false;
}

// ---- sending ----

str tls::seal_record(int content_type, const str& version_text, uint64_t sequence, const str& piece)
{
    bool client = params.entity == 1;
    unsigned char version[2];
    version_bytes(version_text, version);

    if (params.cipher_type == tls_cipher_type::aead) {
        const str& salt = client ? params.client_write_iv : params.server_write_iv;
        unsigned char nonce[12];
        std::memcpy(nonce, salt.get_bytes(), 4);
        // The sequence number is unique per key, which is all GCM asks of
        // the explicit nonce.
        put64(nonce + 4, sequence);
        unsigned char aad[13];
        put64(aad, sequence);
        aad[8] = static_cast<unsigned char>(content_type);
        aad[9] = version[0];
        aad[10] = version[1];
        aad[11] = static_cast<unsigned char>(piece.length() >> 8);
        aad[12] = static_cast<unsigned char>(piece.length());
        str out;
        out.writable(gcm_explicit_nonce + piece.length() + aes_gcm::tag_size);
        unsigned char* o = out.get_writable_bytes();
        std::memcpy(o, nonce + 4, gcm_explicit_nonce);
        gcm_write.seal(nonce, 12, aad, 13, piece.get_bytes(), size_t(piece.length()), o + gcm_explicit_nonce);
        return out;
    }

    const str& secret = client ? params.client_write_mac_secret : params.server_write_mac_secret;
    str plain = cbc_record_plaintext(secret, sequence, content_type, version, piece, params.block_size);
    // A fresh random first block: its ciphertext is the IV of the rest, and
    // no one can predict it from the previous record (RFC 5246 6.2.3.2).
    return aes_write.encrypt(random_bytes(params.block_size) + plain);
}

void tls::send_record(int content_type, const str& data)
{
    if (version.empty()) version = initial_record_version(false);
    for (int position = 0; position < data.length(); position += max_plaintext) {
        str piece = data.midstr(position, max_plaintext);
        str fragment = piece;
        if (write_active) {
            if (params.bulk_cipher == 0) {
                // Never fall back to clear text once the switch was announced.
                keys_missing();
                return;
            }
            fragment = seal_record(content_type, version, write_sequence++, piece);
        }
        output_buffer += str(static_cast<unsigned char>(content_type), 1) + version + u16(fragment.length());
        output_buffer += fragment;
    }
}

// A fault of this side (the write side was switched before keys were
// installed): no alert could be protected, so the connection just ends.
void tls::keys_missing()
{
    if (log_wanted(1))
        log(1, str::sprintf("%sNo record keys after ChangeCipherSpec", str::make_arg(description)));
    failed = true;
    app_pending.clear();
}

str tls::encode_dtls_record(const dtls_message& entry)
{
    int epoch = entry.epoch == 0 ? 0 : 1;
    uint64_t sequence = dtls_write_sequence[epoch];
    if (sequence > sequence_mask) return str();
    dtls_write_sequence[epoch]++;
    uint64_t full = uint64_t(epoch) << 48 | sequence;
    str fragment = entry.data;
    if (epoch > 0) {
        if (!write_active || params.bulk_cipher == 0) return str();
        fragment = seal_record(entry.content_type, entry.version, full, entry.data);
    }
    return str(static_cast<unsigned char>(entry.content_type), 1) + entry.version + u64(full) +
           u16(fragment.length()) + fragment;
}

std::vector<str> tls::get_dtls_flight()
{
    std::vector<str> records;
    for (const dtls_message& entry : flight) {
        str record = encode_dtls_record(entry);
        if (!record.empty()) records.push_back(record);
    }
    std::vector<dtls_message> kept;
    for (const dtls_message& entry : flight)
        if (entry.content_type != tls_content::alert) kept.push_back(entry);
    flight.swap(kept);
    return records;
}

str tls::send(const str& data)
{
    if (!dtls && !failed && !close_notify_sent) app_pending += data;
    if (!dtls && handshake_done && write_active && params.bulk_cipher != 0 && !failed && !close_notify_sent &&
        !app_pending.empty()) {
        send_record(tls_content::application_data, app_pending);
        app_pending.clear();
    }
    str result = output_buffer;
    output_buffer.clear();
    return result;
}

void tls::send_alert(int description_code, int level)
{
    if (failed) return;
    if (description_code == tls_alert::close_notify && close_notify_sent) return;
    if (version.empty()) version = initial_record_version(dtls);
    str body(static_cast<unsigned char>(level), static_cast<unsigned char>(description_code));
    trace("send_alert", body);
    if (dtls) {
        flight.push_back(dtls_message{body, tls_content::alert, 0, dtls_epoch, version});
        flight_ready = true;
    } else {
        send_record(tls_content::alert, body);
    }
    if (description_code == tls_alert::close_notify && level == tls_alert::warning) {
        close_notify_sent = true;
    } else if (level == tls_alert::fatal) {
        failed = true;
        app_pending.clear();
    }
}

void tls::send_change_cipher_spec()
{
    str body(static_cast<unsigned char>(1), 1);
    trace("send_change_cipher_spec", body);
    if (version.empty()) version = initial_record_version(dtls);
    if (dtls) {
        flight.push_back(dtls_message{body, tls_content::change_cipher_spec, 0, dtls_epoch, version});
        if (dtls_epoch == 0) {
            dtls_epoch = 1;
            dtls_write_sequence[1] = 0;
        }
        write_active = true;
        return;
    }
    send_record(tls_content::change_cipher_spec, body);
    write_active = true;
    write_sequence = 0;
}

void tls::activate_read_keys()
{
    if (read_active) return;
    read_active = true;
    if (dtls) {
        read_epoch++;
        replay_window.reset();
    } else {
        read_sequence = 0;
    }
}

void tls::send_handshake(int handshake_type, const str& body)
{
    if (version.empty()) version = initial_record_version(dtls);
    int length = body.length();
    str type_byte(static_cast<unsigned char>(handshake_type), 1);
    str message;
    if (!dtls) {
        message = type_byte + u24(length) + body;
        send_record(tls_content::handshake, message);
    } else {
        str head = type_byte + u24(length) + u16(dtls_message_seq);
        message = head + u24(0) + u24(length) + body;
        int offset = 0;
        do {
            int piece = length - offset < dtls_fragment_size ? length - offset : dtls_fragment_size;
            flight.push_back(dtls_message{head + u24(offset) + u24(piece) + body.midstr(offset, piece),
                                          tls_content::handshake, handshake_type, dtls_epoch, version});
            offset += piece;
        } while (offset < length);
        dtls_message_seq++;
    }
    // RFC 6347 4.2.1: the cookie exchange is not part of the transcript.
    if (dtls && handshake_type == 3) handshake_messages.clear();
    else if (handshake_type != 0) handshake_messages += message;
}

void tls::send_hello_done()
{
    trace("send_hello_done", str());
    send_handshake(14, str());
}

// ---- handshake intake ----

void tls::deliver_handshake_message(int handshake_type, const str& body, const str& message)
{
    if (dtls && handshake_type == 3) handshake_messages.clear();
    else if (handshake_type != 0 && handshake_type != 20) handshake_messages += message;
    process_handshake_message(handshake_type, body, message);
}

void tls::process_handshake(const str& record_body)
{
    handshake_buffer += record_body;
    while (!failed && handshake_buffer.length() >= 4) {
        int type = byte_at(handshake_buffer, 0);
        int length = byte_at(handshake_buffer, 1) << 16 | byte_at(handshake_buffer, 2) << 8 |
                     byte_at(handshake_buffer, 3);
        if (length > handshake_reassembly::max_message) {
            if (log_wanted(5))
                log(5, str::sprintf("%sHandshake message of %d bytes refused", str::make_arg(description),
                                    str::make_arg(length)));
            handshake_buffer.clear();
            send_alert(tls_alert::illegal_parameter, tls_alert::fatal);
            return;
        }
        if (handshake_buffer.length() < 4 + length) return;
        str message = handshake_buffer.leftstr(4 + length);
        handshake_buffer = handshake_buffer.midstr(4 + length);
        deliver_handshake_message(type, message.midstr(4), message);
    }
}

void tls::process_dtls_handshake(const str& record_body, bool repeats_only)
{
    int position = 0;
    const int size = record_body.length();
    while (!failed && size - position >= 12) {
        str header = record_body.midstr(position, 12);
        int type = byte_at(header, 0);
        int length = byte_at(header, 1) << 16 | byte_at(header, 2) << 8 | byte_at(header, 3);
        int sequence = byte_at(header, 4) << 8 | byte_at(header, 5);
        int offset = byte_at(header, 6) << 16 | byte_at(header, 7) << 8 | byte_at(header, 8);
        int fragment_length = byte_at(header, 9) << 16 | byte_at(header, 10) << 8 | byte_at(header, 11);
        // A fragment running past its record spoils the rest of the record.
        if (size - position - 12 < fragment_length) return;
        str fragment = record_body.midstr(position + 12, fragment_length);
        position += 12 + fragment_length;

        if (dtls_next_receive_seq >= 0 && sequence < dtls_next_receive_seq) {
            // The peer sends its last message again: it has not seen our
            // answer, so the flight goes out again (once per message).
            if (sequence == dtls_next_receive_seq - 1 && offset == 0 && !flight.empty()) flight_ready = true;
            continue;
        }
        if (repeats_only) continue;
        // A message ahead of the expected one is dropped; the peer's
        // retransmission brings it again in order.
        if (dtls_next_receive_seq >= 0 && sequence > dtls_next_receive_seq) continue;
        if (dtls_reassembly.add(type, length, sequence, offset, fragment) != handshake_reassembly::result::complete)
            continue;
        str body = dtls_reassembly.body();
        str message = str(static_cast<unsigned char>(type), 1) + u24(length) + u16(sequence) + u24(0) + u24(length) +
                      body;
        dtls_next_receive_seq = sequence + 1;
        dtls_reassembly.clear();
        deliver_handshake_message(type, body, message);
    }
}

void tls::process_alert(const str& body)
{
    // An alert is a level and a description, whole in its record (RFC 5246
    // 7.2). Anything else was a way to keep a connection busy past the count
    // of empty records.
    if (body.length() != 2) {
        if (dtls) return;
        if (log_wanted(5)) log(5, str::sprintf("%sMalformed alert", str::make_arg(description)));
        send_alert(tls_alert::decode_error, tls_alert::fatal);
        return;
    }
    int level = byte_at(body, 0);
    int description_code = byte_at(body, 1);
    if (description_code == tls_alert::close_notify) {
        if (log_wanted(8)) log(8, str::sprintf("%sReceived closure alert", str::make_arg(description)));
        close_notify_received = true;
        if (!close_notify_sent) send_alert(tls_alert::close_notify, tls_alert::warning);
        return;
    }
    if (log_wanted(5))
        log(5, str::sprintf("%sAlert(%d, %d)", str::make_arg(description), str::make_arg(level),
                            str::make_arg(description_code)));
    // The peer has given up on the connection; answering would be pointless.
    if (level == tls_alert::fatal) {
        failed = true;
        app_pending.clear();
        return;
    }
    // Warnings change nothing, and each costs a log line: a long run of
    // them is a flood, not a conversation.
    if (!dtls && ++warning_alerts > max_warning_alerts) {
        if (log_wanted(5))
            log(5, str::sprintf("%sMore than %d warning alerts in a row", str::make_arg(description),
                                str::make_arg(int(max_warning_alerts))));
        send_alert(tls_alert::unexpected_message, tls_alert::fatal);
    }
}
