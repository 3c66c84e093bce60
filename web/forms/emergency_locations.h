// The emergency locations of a domain: creating one from the form
// ("addloc") and giving the open account its location ("setloc").
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

void add_location_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void set_location_form(http_request& connection) REQUIRES(ctrl_run_mutex);
