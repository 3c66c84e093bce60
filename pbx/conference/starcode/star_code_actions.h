// Which star code a dialled text is and what it does for the account that
// dialled it. The codes are columns of the domain (an empty one is off) and
// are tried in one fixed order: the first that yields a result word ends
// the run, so a prefix code shadows every later code that begins with it;
// a few codes pass when they cannot act and the run goes on. The do-not-
// disturb and agent codes come in on/off pairs: when a domain gives both
// the same text, the current state picks which one acts. Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// What the star codes need of the reports above this layer.
struct star_code_duties {
    // Mails the extension's latest call record; false when there is none.
    bool (*email_last_extension_cdr)(int account) = nullptr;
    // The hotel link of the account's domain, when it has one, hears of a
    // do-not-disturb change and of a room cleaned.
    void (*hotel_send_dnd)(int account, bool on) = nullptr;
    void (*hotel_send_room_cleaned)(int account) = nullptr;
};
extern star_code_duties star_code_hooks;

// The result word; "unavail" when no code matched or the action could not
// be carried out (then nothing of the extension changed). pin_verified is
// read by the recording code only.
str starcode_execute(starcode& view, const str& dialled, bool pin_verified) REQUIRES(ctrl_run_mutex);
