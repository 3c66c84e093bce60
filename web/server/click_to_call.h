// Two URLs through which outside programs and links act for an extension
// without the login form: "remote_call.htm" starts a click-to-dial call
// (authorised by the web session with its anti-forgery token, by the
// extension's web password, or by a signed link that expires), and
// "call_state.htm" reports that the extension is in a call outside the
// system. Both finish the request and leave the connection unbound from any
// session. Every refused credential counts against the peer's address.
// Control half, under ctrl_run_mutex (the router's handlers).
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct routed_request;

// A signed link holds two hours from its time stamp; a stamp further ahead
// than this is refused, so that no link made now lasts beyond its two hours
// by a clock set forward.
constexpr int64_t signed_link_seconds = 7200;
constexpr int64_t signed_link_future_seconds = 300;
// Whether a signed link stamped at time (seconds since 1970) holds now.
bool signed_link_time_holds(int64_t stamp, int64_t now);
// A link's time stamp in seconds, when written the one way a stamp is
// (decimal digits without a leading zero); -1 for any other text.
int64_t signed_link_stamp(const str& time);
// The signature of a link: MD5 of user, web password, destination, calling
// number ("src", empty when the link sets none) and time, each on a line of
// its own (joined by line feeds).
str remote_call_signature(const str& user, const str& pass, const str& dest, const str& src, const str& time);

void remote_call(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
void call_state(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// The link to remote_call.htm for the account and number, relative to the
// web root (the address book's page opens it on the address the page came
// from), signed with the extension's web password for two hours from now
// when the account is an extension with a web password.
str click_to_dial_link(int account, const str& number) REQUIRES(ctrl_run_mutex);
