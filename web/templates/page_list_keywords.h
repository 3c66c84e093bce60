// The include keywords whose output is one list of the admin page data: the
// hold-music sources, edited web files, a table's column, the allocator's
// counters, the numbers in "+" form, an account's outbound list, a room's
// bookings, an account's messages, recorded pages, call log and
// recordings. The include frame's keyword index calls them after its own
// checks (live session, output shown). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Each appends its list to request.page_parts and returns 0; the
// administrators' keywords ("custom_templates_list", "get_column",
// "buckets", "did_list") return ssi_fell_through (ssi_frame.h) for any other
// session, so that the include ends as an unknown keyword.
int ssi_moh_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "audio_rows KIND SCOPE PAGE": the hold-music sources (KIND "moh") or audio
// files ("audio") of the request's domain (SCOPE "domain") or the shared
// ones (SCOPE "shared", administrators only), with their players; the edit
// and delete controls for the system's administrators, whose forms they
// are, posting to PAGE (the page served when there is none). Texts from
// the dictionary block of the file the keyword stands in.
int ssi_audio_rows(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_custom_templates_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_get_column(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_buckets(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_did_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "list_outbounds TABLE [PENDING ANSWERED FAILED]": the outbound list of the
// session's open account; the optional words are dictionary entries of the
// page, shown as each number's state.
int ssi_list_outbounds(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_conf_status(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_json_messages(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_list_recordings(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_recorded_hoots(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "voicemail_list": the session account's voicemail rows, their texts from
// the page's dictionary block ("unread", "mark_read", "button#delete").
int ssi_voicemail_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "domain_messages" and "domain_recordings": the request's domain's
// voicemail messages and call recordings, for who administers that domain
// only; texts from the page's block ("unread", "button#delete").
int ssi_domain_messages(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_domain_recordings(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "missed" and "allcalls".
int ssi_missed(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_allcalls(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
