// The LDAP server on the web ports' LDAP and LDAPS listeners: every complete
// message at the front of a connection's input is cut out and run in turn
// (bind, search, StartTLS), each answer sent on the connection. Phones bind
// with an extension's name and web password and search the directory of
// that extension's domain. Runs on the main loop with ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Result codes of RFC 4511 that this server sends.
struct ldap_result_code {
    enum : int {
        success = 0,
        operations_error = 1,
        protocol_error = 2,
        size_limit_exceeded = 4,
        inappropriate_authentication = 48,
        invalid_credentials = 49,
        insufficient_access_rights = 50,
        unwilling_to_perform = 53,
    };
};

// Consumes every complete message of request.input and runs it. A length no
// stream can carry, or an UnbindRequest, ends the connection: afterwards the
// request must not be touched.
void ldap_input(http_request& request) REQUIRES(ctrl_run_mutex);

// The operations, given the message ID's content octets and the content of
// the protocol element.
void ldap_bind(http_request& request, const str& message_id, const str& content) REQUIRES(ctrl_run_mutex);
void ldap_search(http_request& request, const str& message_id, const str& content) REQUIRES(ctrl_run_mutex);
// StartTLS switches the connection to TLS once its answer is out. Bytes
// the client sent behind the request, in plain, before it could have seen
// that answer, would run as if they came through TLS: a StartTLS with
// anything behind it is refused (protocolError), the rest of the input is
// dropped and the connection ends once the answer is out.
void ldap_extended(http_request& request, const str& message_id, const str& content) REQUIRES(ctrl_run_mutex);

// One LDAPMessage: the message ID (content octets as received) and the
// protocol element.
str ldap_message(const str& message_id, const str& protocol_op);
// An LDAPResult of the response tag: code, empty matchedDN, the text.
str ldap_result(unsigned char tag, int code, const str& diagnostic);

// The domain and account names of a bind name: the "dc" items of a
// distinguished name joined with dots and its first "cn", else
// "domain\account".
void ldap_bind_names(const str& name, str& domain_name, str& account_name);
