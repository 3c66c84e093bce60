// The trunk keywords of the domain pages: "trunk_list" (the domain's trunk
// table), "all_trunks" (every domain's trunks), "trunk_link_list" (the
// domain's trunks through the include's row pattern), "trunk_txt" (the
// edited trunk as text, for a script string) and "load_trunk" (the edited
// trunk into the session's variables); those two show only a trunk of the
// request's domain, or any to a system administrator. The lists and texts
// are made by the
// trunks' administration above the web layer, reached through
// trunk_page_hooks (installed by the wiring). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

struct trunk_page_duties {
    str (*trunk_table_html)(const session& web_session, int domain, const str& page_name, const str& link_page,
                            bool links) = nullptr;
    str (*trunk_summary_html)(const str& link_page, bool links) = nullptr;
    str (*list_domain_trunks)(const str& domain, const str& pattern) = nullptr;
    str (*export_trunk_text)(int trunk) = nullptr;
    void (*load_trunk_variables)(session& web_session, const str& trunk) = nullptr;
};
extern trunk_page_duties trunk_page_hooks;

int ssi_trunk_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_all_trunks(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_trunk_link_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_trunk_txt(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_load_trunk(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
