// The rows of the web status page about the media ports: the number in use
// and one row per port in use. The page engine calls it with srv_run_mutex
// taken around it, like every reader of engine state from the control half.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// page is the address of the page the clear links point back to. Every text
// is HTML-escaped: a Call-ID or a reason comes from a peer.
str call_port_status_html(const str& page) REQUIRES(srv_run_mutex);
