// The include keywords that turn the provisioning parameters of table
// "pnp_parms" into form rows, one text input per active parameter, grouped
// under a heading row per phone vendor in byte order of the vendor names:
// "pnp_parms" LABELCLASS HEADCLASS writes all of them, "pnp_parms2"
// LABELCLASS HEADCLASS MODE VENDOR MODEL a choice ("pick" one vendor's,
// optionally of one model prefix; "skip" all but one vendor's; "hidden" one
// model's rows hidden). Only values are escaped: labels, names and vendors
// come from the plug-and-play descriptions. System administrators only; any
// other session falls through to the unknown keyword. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_pnp_parms(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_pnp_parms2(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
