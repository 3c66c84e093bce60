// The include keywords that write choices of system lists into the forms of
// the administration pages: the time zones ("list_timezones"), the ring
// melodies ("list_melodies"), the domain's
// button profiles ("list_profiles"), the prompts installed in the page's
// language ("list_avail_prompts") and the domains ("list_domains", system
// administrators only). The include frame's keyword index calls them after
// its own checks (live session, output shown). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// A select element named source offering every ring melody by name (the
// intercom tones are not chosen by people), labelled with its text in the
// dictionary file of the ring-tone description, else its name; the current
// value is the setting named source, else the session field source. A
// non-empty empty_entry adds a first option of empty value with that
// entry's text.
str ringtone_select(session& web_session, const str& source, const str& empty_entry, const str& language)
    REQUIRES(ctrl_run_mutex);

// The language of the page's lists: the session's "lang", else the system's
// web language.
str list_language(http_request& request) REQUIRES(ctrl_run_mutex);

// "list_timezones" SOURCE EMPTY: a select element named SOURCE with the
// current value marked; EMPTY names the "timezones.xml" entry of the empty
// choice.
int ssi_list_timezones(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// A select box of the dial plans in their load order, for the field
// TABLE:COLUMN (id and name are the column); the current value is the
// session's value of the field; names and texts HTML-escaped. The empty
// choice and the labels are translated under "dialplans.xml".
str dialplan_select(session& web_session, const str& field, const str& empty_entry, const str& language)
    REQUIRES(ctrl_run_mutex);
// "list_dialplans" FIELD EMPTY: dialplan_select in the list language.
int ssi_list_dialplans(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_melodies" SOURCE EMPTY: ringtone_select in the list language.
int ssi_list_melodies(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_profiles" VAR NAME EMPTY UNNAMED AUTOMATIC: the button profiles of
// the domain the request came for, the session variable VAR selected; the
// last three name the page's dictionary entries of the empty choice, an
// unnamed profile and the automatic choice.
int ssi_list_profiles(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_avail_prompts" VAR PROMPT...: an option per prompt installed in the
// list language, labelled from the page's dictionary; VAR's value selected.
int ssi_list_avail_prompts(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_domains" VAR: an option per domain by id, names escaped, the id in
// VAR selected. For any session but a system administrator's it returns
// ssi_fell_through (ssi_frame.h): the names of other tenants are theirs.
int ssi_list_domains(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
