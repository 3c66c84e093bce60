// The list pages' deletions and resets of ticked rows: voicemail messages,
// recordings, outbound-list entries, domains and domain aliases, hold-music
// sources and audio files, and a domain's log levels. Each works within the
// caller's rights where it says so. The form
// dispatcher runs the *_form actions; the user-page form saver calls the
// message and recording deletions. ctrl_run_mutex held.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "web/forms/system_forms.h"

class http_request;
class session;

using posted_fields = std::map<str, str>;

// The messages listed in "delete" that belong to the account; the account's
// message waiting is recounted in every case.
void delete_user_messages(const posted_fields& fields, const str& domain, int account) REQUIRES(ctrl_run_mutex);
// The recordings listed in "playfile" of the domain (exactly its decimal
// text) that the caller may delete: with may_administer any of them, else
// the account's own, its group's, or those of a group its "playrec" names.
void delete_user_recordings(const posted_fields& fields, const str& domain, int account, bool may_administer)
    REQUIRES(ctrl_run_mutex);
// The account's outbound-list entries that ticked boxes name (ob_<id>):
// removed, or their status cleared. Account 0 is logged and changes nothing.
void delete_outbound_entries(const posted_fields& fields, const str& domain, int account) REQUIRES(ctrl_run_mutex);
void reset_outbound_entries(const posted_fields& fields, const str& domain, int account) REQUIRES(ctrl_run_mutex);
// Whole domains listed in "domains" (when the field is posted at all), else
// the domain aliases that ticked boxes name. An item without a number names
// no domain and deletes nothing. A domain the super administrator has hidden,
// or a name of one, is deleted only by him (super_administrator); the others
// are counted in hidden_refused. How many existing domains or names went.
int delete_domains(const posted_fields& fields, bool super_administrator, int& hidden_refused)
    REQUIRES(ctrl_run_mutex);
// The log categories posted as fields, "name=value" in name order, stored
// and applied for the session's domain (administrators of any level). A
// value the log cannot take ("length" a whole number from 0 to
// max_domain_log_length, a level one digit, or "true" or "false") is refused
// with its reason, and then nothing is stored.
str domain_log_value_refusal(const str& name, const str& value);
std::vector<refused_setting> save_domain_log_levels(const posted_fields& fields, const session& web_session)
    REQUIRES(ctrl_run_mutex);
// The sources listed in "moh" (with their files) and the audio files listed
// in "audio", the latter also taken out of the domains' and accounts'
// ring-back and ring settings.
void delete_moh_sources(const posted_fields& fields, const session& web_session) REQUIRES(ctrl_run_mutex);
void delete_audio_files(const posted_fields& fields, const session& web_session) REQUIRES(ctrl_run_mutex);
// One of each, as those do for every listed id; an id without a row does
// nothing.
void delete_moh_source(int source) REQUIRES(ctrl_run_mutex);
void delete_audio_file(int file) REQUIRES(ctrl_run_mutex);
// The word the logs use for a session's level: "administrator", "admin",
// "domain", "user", "login" or "unknown".
str session_type_name(const session& web_session);

// The form dispatcher's actions for these buttons, with the request's
// domain, the session's account and rights.
void delete_voicemail_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_recording_form(http_request& connection) REQUIRES(ctrl_run_mutex);
// A voicemail message deleted from the domain's messages list: only by who
// administers the domain of the mailbox it belongs to.
void delete_domain_message_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_outbound_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void reset_outbound_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_domain_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void domain_log_level_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_moh_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_audio_form(http_request& connection) REQUIRES(ctrl_run_mutex);
