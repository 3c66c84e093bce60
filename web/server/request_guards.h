// Decisions the router, the CSTA input and the provisioning requests take
// about a request before serving it: the weight of a failed authentication,
// whether a SOAP or JSON client is trusted without a session, whether a CSTA
// peer is trusted and as which account, and the request's If-Modified-Since
// date. Plain functions over header values, the peer and one setting each;
// ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;

// Weight of one failed authentication against the host the request named:
// 4 for a tenant domain, 16 (a full attempt) for an unknown host, a bare
// address or the default domain.
int get_dos_score(const str& host) REQUIRES(ctrl_run_mutex);
// Setting soap_trusted_ip: an entry holding ':' is "user:password" and is
// matched only by Basic credentials (compared in constant time); any other
// entry is an address entry, matched only by the peer's address. Basic
// credentials that match no entry from an untrusted address count as a
// failed authentication of the peer (weighed by get_dos_score of host).
bool is_trusted_soap_client(const ip_port& peer, const str& authorization, const str& host)
    REQUIRES(ctrl_run_mutex);
// The soap_trusted_ip list as pages and APIs show it: the password of every
// credential entry written "***", address entries as they are.
str masked_soap_trusted_list(const str& list);
// Setting csta_trusted_ip, entries "user@domain:address": the first entry
// whose address admits the peer gives user and domain.
bool is_trusted_csta_client(const ip_port& peer, str& user, str& domain) REQUIRES(ctrl_run_mutex);
// The trimmed value of the If-Modified-Since header (name in any case,
// folded lines joined); empty when absent.
str get_if_modified_since(const str& headers);
// Seconds since 1970 of an HTTP date in any of its three forms (IMF-fixdate
// "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete RFC 850 form "Sunday,
// 06-Nov-94 08:49:37 GMT" and asctime's "Sun Nov  6 08:49:37 1994"); false
// for anything else.
bool parse_http_date(const str& text, int64_t& seconds);
// A page answered "304 Not Modified": the request's date names the same
// second as the file's last modification, whichever form it is written in.
// A malformed date never matches.
bool not_modified_since(const str& if_modified_since, int64_t file_seconds);
