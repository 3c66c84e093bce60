// The TLS engine's server side behind the web connections' TLS functions:
// install_web_tls points web_tls at it, so that the HTTPS and LDAPS
// listeners speak TLS with the own default certificate.
#include "server/web_tls.h"

#include "core/string/str.h"
#include "crypto/tls/tls.h"
#include "server/web_stand_in.h"

namespace {

tls* open_server_session(bool request_certificate)
{
    tls* session = new tls;
    session->set_description(str("HTTPS"));
    session->enable_session(true);
    session->request_client_certificate(request_certificate);
    return session;
}

void close_session(tls* session)
{
    delete session;
}

str receive_records(tls& session, const str& bytes, str& output, bool& failed)
{
    const str plain = session.receive(bytes);
    // The handshake records and alerts that the input called for.
    output += session.send(str());
    failed = session.failed;
    return plain;
}

str send_records(tls& session, const str& data, bool last)
{
    str output = session.send(data);
    if (last) {
        session.send_alert(tls_alert::close_notify, tls_alert::warning);
        output += session.send(str());
    }
    return output;
}

}  // namespace

void install_web_tls()
{
    web_tls = web_tls_functions{open_server_session, close_session, receive_records, send_records};
}
