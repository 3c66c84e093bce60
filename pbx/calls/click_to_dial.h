// Click-to-dial: a placed call that rings an account's own phone (or
// another first party) and, once answered, goes on to a destination; and
// the links to the click-to-dial page that pages and e-mails carry. Runs
// with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A call whose answered party hears the number and presses 1; answers the
// call object's id, or an empty text when the first party could not ring.
str start_c2d_call(int account, const str& first_party, const str& destination) REQUIRES(ctrl_run_mutex);
// The same, routed on as soon as the first party answers.
str start_c2d2_call(int account, const str& first_party, const str& destination) REQUIRES(ctrl_run_mutex);

// The web interface's root as seen from outside: setting c2d_root when set, else
// the scheme and the host (the domain's name, or the own address and port).
str click_root(int domain) REQUIRES(ctrl_run_mutex);
// The click-to-dial page for the account and destination.
str remote_call_link(int account, const str& destination) REQUIRES(ctrl_run_mutex);
// The same page relative to the web root, for a page of this server: its
// link then stays on the address the page was opened at, whatever host
// the server believes it has.
str remote_call_path(int account, const str& destination) REQUIRES(ctrl_run_mutex);
