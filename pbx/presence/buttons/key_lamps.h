// The lamp of a key that shows another account (busy-lamp, CO line, queue,
// group and flag keys): lamp word, the other party of the call shown and
// what a press dials, read anew from the rows of calls and accounts on every
// call. Control half, under ctrl_run_mutex.
#pragma once
#include "pbx/presence/buttons/key_lines.h"
#include "runtime/sync/half_mutexes.h"

// By the account's type; long_form adds status, mailbox, display name and
// forwarding for an extension. Nothing for account 0.
void account_lamp_lines(int account, bool long_form, key_line_values& values) REQUIRES(ctrl_run_mutex);
// A service flag's lamp, or an ACD's: on while its agent list is empty.
void flag_key_lines(int account, key_line_values& values) REQUIRES(ctrl_run_mutex);
// The lamp of a call in that state, with the code that takes it.
void call_state_lamp_lines(int cobj, int leg, int domain, const str& state, key_line_values& values)
    REQUIRES(ctrl_run_mutex);
// The domain's connect code followed by the leg, to dial; logged when the
// domain has none.
void connect_code_lines(int domain, int leg, key_line_values& values) REQUIRES(ctrl_run_mutex);
// The other party of the leg and the call's direction.
void leg_party_lines(int leg, key_line_values& values) REQUIRES(ctrl_run_mutex);
