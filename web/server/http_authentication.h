// Authentication of a web request that carries credentials instead of a
// session: a phone's client certificate, Basic credentials of a phone (its
// MAC address and password), of an extension (its web password) or, on
// provisioning paths only, an extension with its domain's provisioning
// password. ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// What the request asks for. The provisioning password of a domain is given
// to its phones for fetching their set-up files; it opens nothing else.
enum class credential_scope {
    web,           // pages, files and services of the web interface
    provisioning,  // the provisioning entry ("prov/" and the phones' files)
};

// True when the request may act for the account given back in account (its
// domain in domain). mac is set only when a row of "macs" matched. A refusal
// holds the connection's output for 5 seconds (except for an empty user
// name in a known domain), so the caller's challenge that follows comes
// late; on false the out values must not be used.
bool authenticate_request(http_request& connection, const str& headers, const str& authorization,
                          credential_scope scope, int32_t& account, int32_t& domain, bool& mac)
    REQUIRES(ctrl_run_mutex);
