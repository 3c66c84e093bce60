// The two single-record outputs of an ended leg: the e-mail of an
// extension's record (a "cdre" row) to its account, and the record of an
// outside call handed to the domain's hotel link. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Mails the "cdre" row to the account it belongs to.
void send_cdr_email(int cdre_row) REQUIRES(ctrl_run_mutex);
// The text lines of that e-mail (before Base64), and its subject.
str cdr_email_text(int cdre_row) REQUIRES(ctrl_run_mutex);
str cdr_email_subject(int cdre_row) REQUIRES(ctrl_run_mutex);

// The record of an outside call ("extcall") to the domain's hotel link.
void uhll_cdr(int call_object, int domain, const str& type, const str& charged_account, const str& remote,
              const str& from, const str& to, const str& start, int talk_seconds, const str& cost)
    REQUIRES(ctrl_run_mutex);
// The duration as the hotel link writes it: at least two digits of
// minutes, ":", two digits of seconds.
str hotel_duration(int talk_seconds);
