// The address book forms: one entry added or changed ("addadrbook"), a CSV
// file of entries imported ("loadadrbook"), one entry deleted
// ("adrbookdel") and the list's search text remembered ("searchadrbook");
// with the entry save the REST API shares and the two rules that keep
// speed-dial codes unambiguous. A CSV file is read by a long job of
// the domain (long_job.h). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The texts of one entry as a form or a request posts them.
struct adrbook_values {
    str number;
    str mobile;
    str first;
    str last;
    str type;
    str cmc;
    str comment;
    str speed;
    // The poster has no type field (the personal entry form): the stored
    // white or black mark, set by star code or from the list, stays.
    bool keeps_type = false;
};

// Adds (entry empty or "0") or changes an entry of the domain: a common one
// when owner is empty, else the owner's personal one. An entry of another
// domain or of another owner is left alone (false).
bool save_adrbook_entry(int domain, const str& owner, const str& entry, const adrbook_values& values)
    REQUIRES(ctrl_run_mutex);
// A common code is unique in its domain: every other entry of the domain
// loses it.
void claim_domain_speed_dial(const str& domain, int entry, const str& code) REQUIRES(ctrl_run_mutex);
// True when a common entry of the domain has the code (the personal entry
// must not take it); otherwise the owner's other entries lose it.
bool claim_personal_speed_dial(const str& domain, const str& owner, int entry, const str& code)
    REQUIRES(ctrl_run_mutex);

void search_adrbook_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void add_adrbook_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void load_adrbook_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_adrbook_entry_form(http_request& connection) REQUIRES(ctrl_run_mutex);
