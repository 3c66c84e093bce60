// The user pages' lists of one account: its recorded pages, its call log
// (missed calls, or the others), its voicemail messages and the call
// recordings it may hear; and for the domain's administrators the
// messages and recordings of the whole domain. The HTML lists come back as text; the JSON lists
// are appended to the pieces of the response body. Control half, under
// ctrl_run_mutex.
#pragma once
#include <list>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One row per message of the account that has a duration, in id order:
// the caller, the duration and a delete control that posts "pagedel" with
// the session's token to page.
str page_list_rows_html(int account, const str& page, const str& token) REQUIRES(ctrl_run_mutex);

// The account's latest call records, newest first, at most setting
// cdr_list_size of them (30 when it is no number): missed calls, or with
// all the other calls with their duration. Each row shows when, from whom
// and to whom. Account 0 has none.
str ext_call_log(int account, bool all, const str& token) REQUIRES(ctrl_run_mutex);

// One party of the call log: the account's own number bare (URL-encoded),
// any other party as its display text with a control to call it back and
// one to add it to the address book, both posting with the session's token.
str call_log_party_html(int account, int domain, const str& party, const str& token) REQUIRES(ctrl_run_mutex);

// What a voicemail row shows in the page's language.
struct voicemail_row_texts {
    str unread;     // the mark of a message not heard yet
    str mark_read;  // the control that marks it heard
    str remove;     // the delete control
};
// One row per voicemail message of the extension, newest first: the mark
// of an unread one, the caller, when it came and how long it is, a player
// whose source is "message.wav" of the message, and the controls that post
// "msgread" (unread messages only) and "msgdel" with the session's token
// back to page. Messages still being recorded and any other account's
// messages are not listed; an account that is no extension has none.
str voicemail_rows_html(int account, const str& page, const str& token, const voicemail_row_texts& texts)
    REQUIRES(ctrl_run_mutex);

// "[" + one object per message of the extension, in id order + "]"; any
// other account gives "[]".
void messages_json(int account, std::list<str>& response) REQUIRES(ctrl_run_mutex);

// "[" + one object per recording the account may hear among the count
// newest recordings of its domain + "]". An extension hears the calls it
// took and those of the groups on its "playrec" list; a queue or hunt group
// the calls it distributed. "agent" and "group" are account numbers, null
// when the recording names none.
void recordings_json(int account, int count, std::list<str>& response) REQUIRES(ctrl_run_mutex);

// What the domain lists' delete controls show, in the page's language.
struct domain_list_texts {
    str remove;  // the delete control's label
    str unread;  // the mark of a message not heard yet
};
// One row per voicemail message of every mailbox of the domain, newest
// first: the mailbox, the unread mark, the caller, when it came, how long it
// is, a player whose source is "audio.wav" of the message (which lets only
// the owner and who administers its domain have it, and marks it heard only
// for the owner) and a control that posts "delete_domain_message" with the
// session's token to page. Messages still being recorded are left out.
str domain_message_rows_html(int domain, const str& page, const str& token, const domain_list_texts& texts)
    REQUIRES(ctrl_run_mutex);
// One row per call recording of the domain, newest first, at most
// list_size of them: when, the call's parties (from its queue or trunk
// record), the agent and the group, a player of "playrec.wav" and a control
// that posts "delete_recording" for it with the session's token to page.
str domain_recording_rows_html(int domain, const str& page, const str& token, const domain_list_texts& texts,
                               int list_size) REQUIRES(ctrl_run_mutex);
