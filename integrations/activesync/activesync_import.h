// What a Sync answer brings into the system: contacts become the account's
// synced contacts, meetings the account organised with a Location starting
// "PBX" become bookings of its conference room ("Canceled:" ones remove
// theirs). Nothing is written back to the mail server. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class activesync;

// commands: the body of a decoded Sync answer's Commands element.
void activesync_import_contacts(const activesync& object, const str& commands) REQUIRES(ctrl_run_mutex);
void activesync_import_calendar(const activesync& object, const str& commands) REQUIRES(ctrl_run_mutex);
// Books the meeting in the room unless the same booking exists; a name
// starting "Canceled:" removes the account's bookings of the rest instead.
void activesync_schedule_item(const str& account, const str& room, const str& date, const str& start,
                              const str& end, const str& name, const str& attendees, const str& record,
                              const str& mod_enter, const str& mod_exit, const str& auto_call)
    REQUIRES(ctrl_run_mutex);
