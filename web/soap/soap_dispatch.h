// The SOAP application API's entry: handle_soap_request walks a posted
// envelope and hands each request element of its Body to the handler its
// local name selects, leaving the HTTP status, reason and answer behind.
// Also what every handler shares: the answer envelopes and the masking of
// secrets in logged bodies. Control half, main loop, ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// The two calling forms of the handlers. An API handler leaves its sns:
// answer (already in its envelope) and is sent with 200 "Ok"; a CSTA
// handler sets status, reason and answer itself. Both get the session, so
// that what a session may reach is decided where the account is known.
using soap_api_handler = void (*)(str& answer, session& requester, const str& inner);
using soap_csta_handler = void (*)(session& requester, const str& inner, int& status, str& reason, str& answer);

// Fills the triple in place (the caller presets 200, "" and ""). Only the
// last handled request element's result remains; earlier ones have acted.
// The local names of the requests, in their order.
std::vector<const char*> soap_request_names();
void handle_soap_request(session& requester, const str& text, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);

// The text of an answer of the CSTA-over-SOAP requests: the XML
// declaration, SOAP-ENV:Envelope declaring SOAP-ENV and csta, one Body
// holding the content, CR LF.
str soap_csta_envelope(const str& content);
// A whole answer envelope with a client fault telling why a request was
// refused; the dispatcher answers a fault with status 500, as SOAP 1.1 has it.
str soap_refusal_fault(const str& reason);
// The domain a request found by name, or 0 when the super administrator hid
// it from the caller: the requests that read or change an account's state
// (registrations, credit, extension parameters, call control) then answer
// as for a domain that does not exist.
int soap_visible_domain(const session& caller, int domain) REQUIRES(ctrl_run_mutex);
// The domain a request names, taken as written (no fall-back to
// "localhost": a request naming a missing domain is refused, never taken
// into another); 0 for one that is missing or hidden from the caller.
int soap_named_domain(const session& caller, const str& name) REQUIRES(ctrl_run_mutex);
// The fault content for an error word (escaped).
str soap_csta_fault(const str& error_word);

// A request text with the values of password, PIN and pass elements
// replaced by "***", for logs and account logs.
str soap_text_for_log(const str& text);

// A line of category SOAP in the system log.
void soap_log(int level, const str& text);
// "Invalid SOAP message or wrong schedule id" at level 5, with the request
// element's text (secrets masked) as its detail.
void soap_log_invalid_schedule(const str& inner);
// A line with a detail text (secrets masked by the caller).
void soap_log_detail(int level, const str& text, const str& detail);
// "Invalid SOAP message" at level 5, the request element's text (secrets
// masked) as its detail: a required field was missing.
void soap_log_invalid(const str& inner);
// Whether a field or column of that name holds a secret (a password, PIN,
// pass word): its value is never logged.
bool soap_secret_name(const str& name);
