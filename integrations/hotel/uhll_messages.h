// The messages of the hotel system: each is acknowledged first, then its
// handler carries it out on the station's account (check-in, check-out, do
// not disturb, credit limit) or logs it (the notices). Control half,
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct uhll_client;

// One received message (header and fields, without STX, ETX and LRC).
void uhll_dispatch(uhll_client& link, const str& message) REQUIRES(ctrl_run_mutex);

// The handlers that change an account, given the fields and the link's
// domain.
void uhll_check_in(const str& body, int domain) REQUIRES(ctrl_run_mutex);
void uhll_check_out(const str& body, int domain) REQUIRES(ctrl_run_mutex);
void uhll_set_dnd(const str& body, int domain) REQUIRES(ctrl_run_mutex);
void uhll_credit_limit(const str& body, int domain) REQUIRES(ctrl_run_mutex);

// A guest name split at its blanks: the last word, and the words before it
// joined by single blanks.
void split_guest_name(const str& name, str& first, str& last);

// The dial plan of the domain that takes outside calls away at check-out.
constexpr const char* uhll_restricted_plan = "No Outbound Calls";
