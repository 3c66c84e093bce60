// The include keywords of two administration tables: "mac_list" (the
// domain's extensions with their phone's MAC address; domain, system and
// super administrators) and "reg_list" (every binding and subscription of
// the installation; system and super administrators). Below its level a
// keyword returns ssi_fell_through, so the frame treats it as unknown.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_mac_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "phone_list": domain_phone_rows_html of the request's domain, for domain,
// system and super administrators.
int ssi_phone_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_reg_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
