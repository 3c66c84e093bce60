// Two administration tables: a domain's extensions with the MAC address of
// their phone, and every binding and subscription of the installation (the
// per-account table of a user's page is registrations_html). Called by the
// template engine's includes after their access tests. Every text of a row
// came from outside (a phone's User-Agent, Contact and Call-ID, typed
// names) and is HTML-escaped. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

// "<tr><td>name</td><td>mac</td></tr>" per extension of the domain that has
// a MAC address, in account order, rows not separated.
str alias_mac_rows_html(int domain) REQUIRES(ctrl_run_mutex);
// The domain's phones: one row per extension in name order, "<tr
// data-account=ID>" with the cells account (its name), name (its display
// name), mac (the bound MAC, "?" or "*" while it waits for a phone), model
// (the User-Agent of its newest registration) and pnp ("open" while its
// plug-and-play window is open, else empty).
str domain_phone_rows_html(int domain) REQUIRES(ctrl_run_mutex);
// One row per "registrations" row (domain, account, address or else
// contact, user agent, call id), grouped by domain name, then account name,
// then the row's place in the table compared as text; CR LF after each.
// Only the bindings the reader reaches.
str registration_rows_html(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
