// The TLS engine's server side as the web and LDAP connections use it, so
// that the HTTPS and LDAPS listeners speak TLS with the own default
// certificate.
#pragma once

class str;
class tls;

// A server session with session caching on; asks the client for a
// certificate when request_certificate is set.
tls* open_web_tls_session(bool request_certificate);
void close_web_tls_session(tls* session);
// Feeds received bytes: returns the application data they carried and
// appends to output what must be written back (handshake records, alerts).
// failed is set once the session has ended.
str receive_web_tls(tls& session, const str& bytes, str& output, bool& failed);
// The records that carry the data, then, with last set, the close alert.
str send_web_tls(tls& session, const str& data, bool last);
