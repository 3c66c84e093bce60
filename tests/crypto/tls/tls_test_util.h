// Shared pieces of the TLS engine tests: a client and a server endpoint keyed
// from one master secret as a finished handshake leaves them, record framing
// helpers, a capture of the TLS log lines and openssl's TLS1-PRF.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/text/encoding.h"
#include "crypto/tls/tls.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "tests/crypto/crypto_test_util.h"

inline str be16(int value)
{
    return str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

inline str one_byte(int value)
{
    return str(static_cast<unsigned char>(value), 1);
}

// A TLS record in clear.
inline str tls_record(int type, int version, const str& fragment)
{
    return one_byte(type) + be16(version) + be16(fragment.length()) + fragment;
}

// A DTLS record in clear.
inline str dtls_record(int type, int version, int epoch, uint64_t sequence, const str& fragment)
{
    str seq;
    for (int shift = 40; shift >= 0; shift -= 8) seq += one_byte(int(sequence >> shift) & 255);
    return one_byte(type) + be16(version) + be16(epoch) + seq + be16(fragment.length()) + fragment;
}

// The records of a TLS byte stream: type and fragment of each.
struct parsed_record {
    int type;
    int version;
    str fragment;
};

inline std::vector<parsed_record> split_records(const str& stream)
{
    std::vector<parsed_record> out;
    int position = 0;
    while (stream.length() - position >= 5) {
        int length = (static_cast<unsigned char>(stream[position + 3]) << 8) |
                     static_cast<unsigned char>(stream[position + 4]);
        out.push_back({static_cast<unsigned char>(stream[position]),
                       int(bytes_to_int(stream.midstr(position + 1, 2))), stream.midstr(position + 5, length)});
        position += 5 + length;
    }
    return out;
}

// Both ends of a connection whose handshake has just finished: the same
// master secret and randoms, the keys of the suite installed and both
// directions switched on.
struct keyed_pair {
    tls client;
    tls server;

    keyed_pair(int version, int suite, bool datagram = false)
    {
        for (tls* side : {&client, &server}) {
            side->dtls = datagram;
            side->version = be16(version);
            side->cipher_suite = be16(suite);
            side->params.master_secret = pattern(48);
            side->params.client_random = pattern(40).rightstr(32);
            side->params.server_random = pattern(50).rightstr(32);
        }
        client.params.entity = 1;
        for (tls* side : {&client, &server}) {
            side->perform_change_cipher_spec();
            side->send_change_cipher_spec();
            side->activate_read_keys();
            side->handshake_done = true;
            side->finished_pending = false;
            side->flight.clear();
            side->output_buffer.clear();
        }
    }
};

// Lines of the system log written while it lives, TLS category at level 9.
class tls_log_capture {
public:
    tls_log_capture()
    {
        logging_active = true;
        set_log_to_stderr(false);
        set_log_length(-1);
        set_log_level(log_category::TLS, str("9"));
        // A distinct line first, so that no line of the test collapses into
        // a repeat of one written before.
        static int marker = 0;
        log_add_message(log_category::TLS, 0, 0, str(("tls capture " + std::to_string(++marker)).c_str()), str());
        clear_log();
    }
    ~tls_log_capture()
    {
        set_log_level(log_category::TLS, str("0"));
        clear_log();
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries) out.push_back(text_of(entry.text));
        log_mutex.unlock();
        return out;
    }
    bool has(const std::string& line) const
    {
        for (const std::string& l : lines())
            if (l == line) return true;
        return false;
    }
    // Level of the last line equal to text, -1 when there is none.
    int level_of(const std::string& text) const
    {
        int level = -1;
        log_mutex.lock();
        for (const auto& entry : get_system_log().entries)
            if (text_of(entry.text) == text) level = entry.level;
        log_mutex.unlock();
        return level;
    }
};

inline bool openssl_present()
{
    return std::system("openssl version >/dev/null 2>&1") == 0;
}

// openssl's TLS1-PRF over label + seed, as lower-case hex.
inline std::string openssl_prf(const char* digest, const str& secret, const str& label_and_seed, int length)
{
    std::string command = "openssl kdf -keylen " + std::to_string(length) + " -kdfopt digest:" + digest +
                          " -kdfopt hexsecret:" + hex(secret) + " -kdfopt hexseed:" + hex(label_and_seed) +
                          " TLS1-PRF 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    int c;
    while ((c = std::fgetc(pipe)) != EOF)
        if (std::isxdigit(c)) out += char(std::tolower(c));
    if (pclose(pipe) != 0) return "openssl failed: " + command;
    return out;
}

#define REQUIRE_OPENSSL()                                                        \
    do {                                                                         \
        if (!openssl_present()) {                                                \
            if (std::getenv("CI")) FAIL() << "openssl is required in CI";        \
            GTEST_SKIP() << "openssl not installed";                             \
        }                                                                        \
    } while (0)
