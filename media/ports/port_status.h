// The rows of the web status page about the media ports: the number in use
// and one row per port in use. The page engine calls it with srv_run_mutex
// taken around it, like every reader of engine state from the control half.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// page is the address of the page the clear controls post back to, with the
// session's token. Every text is HTML-escaped: a Call-ID or a reason comes
// from a peer.
// The ports left out are neither listed nor counted: calls the viewer may
// not see.
str call_port_status_html(const str& page, const str& token, const std::set<int>& left_out) REQUIRES(srv_run_mutex);
