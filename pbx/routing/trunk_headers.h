// The identity-bearing parts of a call placed on a trunk (request URI, From,
// To, P-Asserted-Identity, P-Preferred-Identity, Remote-Party-ID, Privacy,
// P-Charging-Vector, Diversion, one header of the administrator's own and
// the outbound proxy), made from the trunk's template columns. A template
// names variables in braces ("{from-ani}"); values inside double quotes are
// escaped; "{if v x}", "{fi v x}", "{ifn v x}" and "{fin v x}" keep or drop
// the text between them. The variable table holds no secrets, and CR, LF
// and NUL never reach a value, so no value can end a header line. Runs with
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

using header_variables = std::map<str, str>;

// Every output empty means the engine leaves that header out.
struct trunk_request_headers {
    str from;
    str to;
    str pai;
    str ppi;
    str rpi;
    str privacy;
    str pcv;
    str request_uri;
    str outbound_proxy;
    str user_header;
    str diversion;
};

// Sets a variable; CR, LF and NUL are dropped from the value.
void set_header_variable(header_variables& variables, const char* name, const str& value);
str escape_quoted_value(const str& value);
str expand_trunk_header(const header_variables& variables, const str& text) REQUIRES(ctrl_run_mutex);
// The column's template (else the default) expanded and written as a
// name-addr value; empty when both are empty.
str generate_trunk_header(int trunk, const header_variables& variables, const str& default_template,
                          trunks_col column) REQUIRES(ctrl_run_mutex);
// The seventeen variables of one party ("from" or "to") of the call.
void add_party_variables(const char* prefix, const str& party, header_variables& variables, int trunk, int domain,
                         bool emergency, bool clip) REQUIRES(ctrl_run_mutex);
// The variable table of one placement: the destination URI the dial plan
// produced, the call, the calling account (0: none), the domain and the
// trunk; clip withholds the caller.
header_variables trunk_header_variables(int trunk, int domain, int account, int call_object,
                                        const str& destination, bool clip) REQUIRES(ctrl_run_mutex);
trunk_request_headers build_trunk_headers(int trunk, int domain, int account, int call_object,
                                          const str& destination, bool clip) REQUIRES(ctrl_run_mutex);
