// Two small facts of the session's account and domain that pages print:
// "dnd" writes include word 1 while the session's account (variable "id")
// is in do-not-disturb and word 2 otherwise; "domain" writes the name of
// the request's domain. Entries of the keyword index in ssi_frame.cpp; each
// returns 0. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_dnd(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_domain(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
