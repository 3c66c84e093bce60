// The personal settings of an extension as its user pages read and write
// them: /rest/domain/<d>/account/<a>/user_settings. GET gives the settings
// a user writes of his account (user_written_columns, its secrets left
// out); POST and PUT write those, remember the fields of a new emergency
// location, and carry the authorisation and the log-out of the account's
// CardDAV contact synchronisation to the CardDAV client. Any other name,
// and a value the user may not give, refuses the whole body in words
// before anything is written. Control half, ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// The settings the resource shows and writes, in the order of its reply.
const std::vector<str>& user_settings_names();

void rest_account_user_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
