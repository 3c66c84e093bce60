// The star codes that act on calls rather than on settings: parking the
// user's call, pulling the user's calls into a conference room, handing the
// other party of the user's call to a number or to the user's cell phone,
// and the entry codes of the wake-up and clean-up steps. Each gives no value
// when the dialled text is not its code (or when it passes on), so that the
// next code in the order is tried. The user's call is the one
// find_user_call gives for the served account, the star-code leg left out.
// Runs with ctrl_run_mutex held.
#pragma once
#include <optional>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// "pe" (the orbit is typed next), "park" with the orbit's name in i1, or
// "park_failed".
std::optional<str> starcode_park(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// "trans" once every other party of the user's calls and the star-code call
// itself are in the room (the view is then detached); "unavail" without an
// open room or a call.
std::optional<str> starcode_conference(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// "trans" once the other party of the user's call is routed to the number;
// passes when the user's call has no other party.
std::optional<str> starcode_transfer(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// The same toward the domain's cell-phone code and the account's name.
std::optional<str> starcode_to_cell_phone(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// "wkw"; with an extension the caller may clean up, the rest of the call
// serves that extension.
std::optional<str> starcode_wakeup(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// "cleanup" with the extension's account id in i1, or "not_allowed".
std::optional<str> starcode_cleanup(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
