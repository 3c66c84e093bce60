// The commands a hotel's front desk or room management system sends for the
// extension of a room: /rest/domain/<d>/room/<room>/<command> with checkin,
// checkout, setdnd, cleardnd, setwakeup and clearwakeup. Every outcome of a
// POST or PUT is a status document with status 200. Control half,
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class json;
struct account_requester;
struct rest_call;

// The body's "parameters" (objects of "name" and "value") applied to the
// extension: its name, e-mail address, dial plan, credit and the phones'
// check-sync event. The credit is changed as the account page changes it:
// by a system administrator only. Each parameter that fails appends its
// reason object to reasons, a "," between.
void apply_room_parameters(int account, const account_requester& who, const json& body, str& reasons)
    REQUIRES(ctrl_run_mutex);

// call.args: the room, the command.
void rest_domain_room(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
