// The TLS engine's server side behind the web and LDAP connections.
#include "server/web_tls.h"

#include "core/string/str.h"
#include "crypto/tls/tls.h"

tls* open_web_tls_session(bool request_certificate)
{
    tls* session = new tls;
    session->set_description(str("HTTPS"));
    session->enable_session(true);
    session->request_client_certificate(request_certificate);
    return session;
}

void close_web_tls_session(tls* session)
{
    delete session;
}

str receive_web_tls(tls& session, const str& bytes, str& output, bool& failed)
{
    const str plain = session.receive(bytes);
    // The handshake records and alerts that the input called for.
    output += session.send(str());
    failed = session.failed;
    return plain;
}

str send_web_tls(tls& session, const str& data, bool last)
{
    str output = session.send(data);
    if (last) {
        session.send_alert(tls_alert::close_notify, tls_alert::warning);
        output += session.send(str());
    }
    return output;
}
