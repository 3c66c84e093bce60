// The domain pages of the system administration: the JSON list of every
// domain with its sizes, the table of every domain name with its counts and
// totals, and the box that jumps to another domain. Read the tables only;
// control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

// [{"id":..,"name":..,"alias":[..],"country":..,"extensions":..,"accounts":..,
// "registrations":..},...] in domain id order; disabled accounts count, and
// only REGISTER bindings (no subscriptions) count as registrations.
// Only the domains the reader reaches.
str domains_json(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
// One row per domain name (alias names too, each with its domain's counts),
// in byte order of the names, then the totals rows, which count each domain
// once. Names link to goto_page ("?gotodomain=") and edit_page
// ("?domainedit=").
str domain_rows_html(const domain_reader& reader, const str& goto_page, const str& edit_page) REQUIRES(ctrl_run_mutex);
// The spacer row and the totals row of the domain table.
str domain_totals_rows_html(int domains, int accounts, int registrations);
// A select box leading to goto_page for every other domain, or empty when
// there is no other domain.
str domain_select_html(const domain_reader& reader, int current_domain, const str& goto_page) REQUIRES(ctrl_run_mutex);
