// The registration figures and table of the account and domain pages: how
// many devices the session's account has registered ("num_regs"), their
// table ("registrations"), and the request domain's accounts and bindings
// counted ("dom_user_count", "dom_reg_count"). Entries of the keyword index
// in ssi_frame.cpp; each appends to the page and returns 0. ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The account is the session's variable "id"; without one both write
// nothing.
int ssi_num_regs(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Words 1 to 6: dictionary entries of the column titles ("-" or nothing for
// the sixth: no check-sync links); word 7: their dictionary file, else the
// page's own.
int ssi_registrations(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Word 1: "total" for every usable account, else the account type to count.
int ssi_dom_user_count(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_dom_reg_count(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
