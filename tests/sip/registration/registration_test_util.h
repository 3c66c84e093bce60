// Helpers of the registrar's tests: requests as they arrive over a loopback
// stream connection whose server end is in sip_connections, so that what the
// registrar sends with send_packet can be read back from the client end; the
// Authorization values a client would send; a scripted random source.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/text/random.h"
#include "crypto/digest_response.h"
#include "runtime/net/access_list.h"
#include "runtime/net/login_guard.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/str_test_util.h"

namespace registration_test {

using namespace transport_test;

// Random bytes 0, 1, 2, ... counting on from call to call, so nonces are
// known in advance.
inline unsigned char& next_random_byte()
{
    static unsigned char next = 0;
    return next;
}
inline void counting_source(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < n; i++) out[i] = next_random_byte()++;
}

// A client's Digest answer without qop (RFC 2069 form).
inline std::string plain_answer(const std::string& nonce, const std::string& method, const std::string& uri,
                                const std::string& realm, const std::string& user, const std::string& password,
                                const std::string& username_parameter)
{
    const str response = digest_response(value_of(nonce), value_of(user), value_of(realm), value_of(password),
                                          value_of(method), value_of(uri), str(), str(), str());
    return "Digest username=\"" + username_parameter + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", response=\"" + text_of(response) + "\", algorithm=MD5";
}

// A client's Digest answer with a qop, nonce count and client nonce.
inline std::string counted_answer(const std::string& nonce, const std::string& method, const std::string& uri,
                                  const std::string& realm, const std::string& user, const std::string& password,
                                  const std::string& qop, const std::string& nc, const std::string& cnonce)
{
    const str response = digest_response(value_of(nonce), value_of(user), value_of(realm), value_of(password),
                                          value_of(method), value_of(uri), value_of(qop), value_of(nc),
                                          value_of(cnonce));
    std::string header = "Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
                         "\", uri=\"" + uri + "\", response=\"" + text_of(response) + "\", qop=" + qop;
    if (!nc.empty()) header += ", nc=" + nc;
    if (!cnonce.empty()) header += ", cnonce=\"" + cnonce + "\"";
    return header;
}

// The engine mutex held, the SIP tables, the access lists and the settings
// used here empty, the random source counting from 0, and one loopback
// stream connection in sip_connections on which requests "arrive".
class registration_fixture : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        srv_run_mutex.lock();
        reset();
        random_source = counting_source;
        next_random_byte() = 0;
        ASSERT_TRUE(pair.open());
        sip_connection connection(pair.server_end);
        connection.key = ip_port_to_text(pair.server_end.get_peer());
        connection_key = text_of(connection.key);
        ASSERT_NE(insert_sip_connection(connection), nullptr);
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        reset();
        random_source = system_random;
        srv_run_mutex.unlock();
    }
    void reset() REQUIRES(srv_run_mutex)
    {
        clear_sip_tables();
        bw_clear_all();
        clear_login_guesses();
        set_engine_setting(setting::allow_empty_passwords, str());
    }

    // Every request passes the Digest check (its own tests cover it: the
    // account has no password and empty ones are allowed), and a flow is
    // only what the contact says: no NAT keep-alive or Via count settings.
    void pass_every_request() REQUIRES(srv_run_mutex)
    {
        set_engine_setting(setting::allow_empty_passwords, str("true"));
        clear_flow_settings();
    }
    void clear_flow_settings() REQUIRES(srv_run_mutex)
    {
        for (setting which : {setting::nat_udp, setting::nat_tcp2, setting::register_via_count})
            set_engine_setting(which, str());
    }

    // A request as the intake hands it over from the connection; extra
    // lines end in CR LF.
    sip_message arrive(const std::string& method, const std::string& uri, const std::string& extra,
                       transport_type over = transport_type::tcp)
    {
        const std::string number = std::to_string(++requests);
        const std::string text = method + " " + uri + " SIP/2.0\r\n" +
                                 "Via: SIP/2.0/TCP 127.0.0.1:5062;branch=z9hG4bK-" + number +
                                 "\r\nFrom: <sip:alice@pbx.example.org>;tag=ft1\r\n"
                                 "To: <sip:alice@pbx.example.org>\r\nCall-ID: call-" + number + "\r\nCSeq: " +
                                 number + " " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
        sip_message request(value_of(text), over);
        request.source = ip_port(str(127, 0, 0, 1), 5062);
        request.transport = over;
        request.socket_name = value_of(connection_key);
        return request;
    }

    // The next whole answer the client end receives (they carry no body);
    // an empty message when none comes within the wait.
    sip_message next_answer(int limit_ms = 2000)
    {
        const auto deadline = steady_clock::now() + milliseconds(limit_ms);
        size_t end = wire.find("\r\n\r\n");
        while (end == std::string::npos && steady_clock::now() < deadline) {
            wire += pair.client_read(50, 1);
            end = wire.find("\r\n\r\n");
        }
        if (end == std::string::npos) return sip_message();
        const std::string text = wire.substr(0, end + 4);
        wire.erase(0, end + 4);
        return sip_message(value_of(text));
    }

    stream_pair pair;
    std::string connection_key;
    std::string wire;
    int requests = 0;
};

// "401 Authentication Required" and the like; "none" for an empty message.
inline std::string status_line(const sip_message& answer)
{
    return answer.empty() ? "none" : std::to_string(answer.status) + " " + text_of(answer.reason);
}

}  // namespace registration_test
