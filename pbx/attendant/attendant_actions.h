// The step after a caller of an auto attendant has chosen an account: the
// account announced, connected or served by the attendant's action (hot
// desking, a message in its mailbox, its recorded calls), and the dialling
// of a number a code-table entry gave. Runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class attendant;

// The chosen account (the view's target): "say_name", the connection, the
// mailbox action at once, or the PIN of the other actions.
void attendant_target_selected(attendant& view) REQUIRES(ctrl_run_mutex);
// The attendant's action for the chosen extension, its PIN typed.
void attendant_run_action(attendant& view) REQUIRES(ctrl_run_mutex);
// The view's digits dialled as a number on the caller's behalf; the view
// detaches.
void attendant_dial_number(attendant& view) REQUIRES(ctrl_run_mutex);
