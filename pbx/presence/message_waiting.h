// Message waiting: the plain message summary of RFC 3842 for an account,
// sent to its watchers, and the e-mail of an account's latest call record.
// Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "Messages-Waiting", "Message-Account" and, when counts are stored,
// "Voice-Message" lines, each ending in CR LF. Only the new messages decide
// whether messages are waiting.
str message_summary_body(int account) REQUIRES(ctrl_run_mutex);
// The summary to one row, or (row 0) to every watcher of the account and,
// when the account sits hot-desked at another extension's phone, to the
// watchers of that phone's account too.
void send_mwi(int account, int row) REQUIRES(ctrl_run_mutex);
// The extension-information document to one row (the first NOTIFY of a
// subscription: messages, calls and accounts), or (row 0) its message list
// to every subscriber of "xml-message-summary".
void send_xml_mwi(int account, int row) REQUIRES(ctrl_run_mutex);
// After a call record of the account: its call list to every subscriber.
void send_call_history_update(int account) REQUIRES(ctrl_run_mutex);
// Mails the account's latest extension call record; false when it has none.
bool email_last_extension_cdr(int account) REQUIRES(ctrl_run_mutex);
