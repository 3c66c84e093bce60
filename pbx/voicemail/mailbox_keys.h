// The keys of a mailbox call as a caller meets them: the greeting with its
// escape keys and the way to the owner's PIN, the fax calling tone and the
// T.38 offer, PIN entry with its limit of wrong guesses, the recording and
// the caller's menu after it. A right PIN enters the owner's menu, whose
// keys mailbox_owner_keys serves. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

void mailbox_dtmf(mailbox& view, const str& key) REQUIRES(ctrl_run_mutex);
// True when the key sent the call away from the mailbox.
bool mailbox_escape_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex);
// The wrong PINs a domain's mb_fail_count forgives; an empty, zero or
// unreadable value forgives three, so that a PIN cannot be guessed freely.
int mailbox_pin_failures_forgiven(const str& fail_count);
