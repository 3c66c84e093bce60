// Table rows of an account's pages: the scheduled conferences of a
// conference room and the numbers of an account's outbound call list. The
// page supplies the table around the rows. Control half, under
// ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One row per booking of the room (the account), ordered by start time and
// then row id as text: name, moderator (the display of the moderator's
// primary alias, "Unknown" without one), start and end as
// "month/day/year hh:mm:ss" in the domain's zone, status and recording.
str conference_schedule_rows_html(int domain, int account) REQUIRES(ctrl_run_mutex);

// The words a page shows for the state of an outbound row in place of the
// stored status: empty (not called yet, or reset), "Ok" (answered) and
// "Error" (called, not answered). A word left empty shows the stored status.
struct outbound_state_words {
    str pending;
    str answered;
    str failed;
};

// One row per number of the account's outbound call list, in id order: its
// check box "ob_<id>", the number, its state and its time (with year and
// seconds, in the domain's zone and language). The table the template names
// must be one pages may name (logged and nothing otherwise); the rows always
// come from "outbounds".
str outbound_rows_html(const str& table_name, int account, int domain, const outbound_state_words& words = {})
    REQUIRES(ctrl_run_mutex);
