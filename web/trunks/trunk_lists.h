// The trunk lists of the administration pages: a domain's trunk table with
// status and actions, the summary of every domain's trunks, and a domain's
// trunks through a row pattern the page supplies. Each is HTML table rows
// ordered by name (byte order; of two trunks of one name the higher id is
// shown); every stored value is HTML-escaped. They only read the trunks
// table. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// The domain's table: check boxes for those who may pick trunks, the name
// (linked to link_page when links is set), account, proxy, status, the
// REGISTER or GENERATE action, type, direction, ANI, global, dialled
// extension and codec mark. Texts come from the page's dictionary in the
// domain's web language.
str trunk_table_html(const session& web_session, int domain, const str& page_name, const str& link_page, bool links)
    REQUIRES(ctrl_run_mutex);
// Every trunk of every domain: name (a disabled one struck through and never
// linked), account, proxy, ANI and status, in the system's web language.
str trunk_summary_html(const str& link_page, bool links) REQUIRES(ctrl_run_mutex);
// The domain's trunks (domain id as text), each row the pattern with "$1"
// the trunk's id and "$2" its name.
str list_domain_trunks(const str& domain, const str& pattern) REQUIRES(ctrl_run_mutex);
