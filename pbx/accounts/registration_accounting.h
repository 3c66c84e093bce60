// The one way a registration row goes, and the running total of the seconds
// an extension has been registered. Removing a row also removes the rows of
// "regidx" that name it and, for a REGISTER binding, takes it out of the
// button subscriptions and adds its last bound seconds to the total.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

// Removes one registration with its index rows. A row id that does not
// exist still has the index rows naming it removed.
void delete_registration(int row) REQUIRES(ctrl_run_mutex);
// delete_registration for every row whose column equals the value, in
// ascending row order.
void delete_registrations_where(registrations_col column, const str& value) REQUIRES(ctrl_run_mutex);
// Brings total_reg of the extension up to date and returns it; 0 for an
// account that is not an extension. Each bound second of a REGISTER binding
// counts once, however often this runs while the binding lives. The
// binding's start is wall-clock time, so that a binding read back after a
// restart goes on counting from when it began; a start in the future (the
// clock set back) adds nothing.
int add_registration_time(int account) REQUIRES(ctrl_run_mutex);
// The registrations usage: all rows and the REGISTER bindings among them,
// of the whole system and of the domain of the account (the row's tuser)
// whose row was made (change 1) or removed (-1), a binding or another.
void record_registration_usage(int account, bool binding, int change) REQUIRES(ctrl_run_mutex);
