// The include keywords of the dial plan pages: "dial_plan_list",
// "dial_plan_link_list", "dial_plan_show" and "dial_plan_txt", over the
// request's domain and the plan in the session variable "dialplan". Each
// appends at most one text to the page and returns 0; "load_dialplan"
// fills the edit form's variables instead. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Word 1: the page the plan links lead to.
int ssi_dial_plan_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Word 1: the link pattern, form-encoded ("+" a blank).
int ssi_dial_plan_link_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// Words 1 to 4: the page's dictionary entries for "-", "+", "none" and "*".
int ssi_dial_plan_show(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dial_plan_txt(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Word 1: the session variable holding the plan's id; sets "dname" and
// "global" to the plan's name and flag (empty for no plan).
int ssi_load_dialplan(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
