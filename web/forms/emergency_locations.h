// The emergency locations of a domain: creating one from the form
// ("addloc"), or changing one of the domain's in place when the form names
// it in "loc", and giving the open account its location ("setloc").
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

void add_location_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void set_location_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// The account's location, and the session's choice, become the location
// when it is one of the account's domain; false, and nothing changed,
// otherwise (another domain's civic address would reach the emergency
// service with this account's calls).
bool assign_location(session& web_session, int account, int location) REQUIRES(ctrl_run_mutex);
// The location is a row of the account's own domain.
bool location_of_account_domain(int account, int location) REQUIRES(ctrl_run_mutex);
