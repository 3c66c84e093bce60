// The HTML pieces of the booking pages, as texts the page template engine
// inserts: the select box of the rooms that can be booked and the list of a
// moderator's bookings with their PINs and links. Showing the list removes
// the moderator's bookings that ended long ago and are not recorded. Every
// name and number is HTML-escaped. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What the lists need of the web layer.
struct conference_list_duties {
    // The stored dictionary text of an entry of a page's file in a
    // language; empty when there is none.
    str (*translate_or_empty)(const str& file, const str& entry, const str& language) = nullptr;
};
extern conference_list_duties conference_list_hooks;

// The select element (id and name element_name) with one option per room of
// type "scheduled" in the account's domain, or a single "-" option labelled
// empty_text when there is none.
str conference_select_html(int account, const str& element_name, const str& empty_text) REQUIRES(ctrl_run_mutex);

// The table rows of the bookings whose moderator is account_text, ordered by
// start, then room, then booking; page is the path of the page being served
// (its query, if any, and leading '/' dropped), which the delete controls
// post back to with the session's token and the calendar links lead to.
// delete_label is the delete control's text in the page's language
// (English without one).
str conference_list_html(const str& page, const str& account_text, const str& token,
                         const str& delete_label = str()) REQUIRES(ctrl_run_mutex);

// The list's links as the page's form handler acts on them. Each acts only
// for the booking's moderator (the session's account): deleting returns
// false, with a log line, for anyone else; the calendar is empty for anyone
// else.
bool delete_conference_for(int account, int schedule) REQUIRES(ctrl_run_mutex);
str conference_calendar_for(int account, int schedule) REQUIRES(ctrl_run_mutex);

// The recording of a booking for the account asking for it: its path when
// the account is the booking's moderator and the recording exists and is not
// empty; else empty. The pages fetch recordings by booking id through this,
// never by a path they send.
str booking_recording_for(int schedule, int account) REQUIRES(ctrl_run_mutex);
