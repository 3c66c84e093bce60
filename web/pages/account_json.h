// The JSON the account and registration pages of a domain are drawn from in
// the browser: the domain's accounts with their main attributes (and the
// live state of extensions and service flags), its REGISTER bindings and
// the trunks it may use.
// Read the tables only; control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// {"action":"domain-list","accounts":[...],"change":..}: the accounts of the
// domain in id order, those of the filter's type only when it is not empty
// (compared exactly, so "all" matches none: the template turns it into "").
// "extensions" and "srvflags" add their state members.
str domain_list_json(int domain, const str& filter) REQUIRES(ctrl_run_mutex);
// Appends [{"id":..,"user":..,"ua":..,"duration":..,"total":..,"www":..,
// "contact":..,"adr":..},...]: the domain's REGISTER bindings in row order;
// "id" is the registering account, "duration" the seconds until expiry
// (negative once past) and "total" the seconds since the binding was made.
void registrations_json(int domain, str& output) REQUIRES(ctrl_run_mutex);
// Appends [{"id":..,"name":..},...]: the trunks the domain may use, its own
// and the global ones, disabled ones left out, in id order.
void names_json(int domain, str& output) REQUIRES(ctrl_run_mutex);
