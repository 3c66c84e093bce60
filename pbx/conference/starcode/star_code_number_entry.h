// Intercom, park and retrieve by number: three star codes dialled without a
// target ask for one by voice. The entry is complete as soon as the typed
// keys name an account the code accepts (an extension to call, an orbit to
// park on, an orbit or IVR node to retrieve from) and refused as soon as no
// account name of the domain can begin with them, so no closing key is
// needed. Runs with ctrl_run_mutex held, on the view of one key event.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// A key in state ie, pe or re, already appended to i1.
void starcode_number_entry_key(starcode& view, const str& key) REQUIRES(ctrl_run_mutex);
