// Invitations to booked conferences: an iCalendar object per invitee, sent as
// a text/calendar mail with the method REQUEST so that mail programs offer to
// put the meeting into the calendar, each copy with the invitee's own PIN and
// role; and the same object with the method PUBLISH for the moderator to
// download. The wording comes from the web file "email_conference.txt" (keys
// SUBJECT, SUMMARY, DESCRIPTION, LOCATION), which administrators may change
// per domain or user. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One invitation per invitee of the booking that can be reached.
void send_conference_invitation(int schedule) REQUIRES(ctrl_run_mutex);

// The downloadable calendar object of the booking (participant PIN); empty
// when the booking has no clear time or no moderator.
str conference_icalendar(int schedule) REQUIRES(ctrl_run_mutex);

// UNIX seconds as a UTC date-time ("20160226T101153Z").
str icalendar_utc_time(const str& seconds);

// A text value as a calendar line may carry it: backslash, ';' and ','
// escaped, a line break (CR LF or LF) written as "\n", a lone CR dropped.
str icalendar_escape_text(const str& text);

// A whole content line ("NAME:value") folded into pieces shorter than the
// width, each continuation starting with a blank, and ended by CR LF.
str icalendar_line(const str& line);

// The calendar's product identifier, naming this system and its version.
str icalendar_product_id();
