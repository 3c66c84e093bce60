// Emptying an extension without deleting it (a hotel guest leaves, a phone
// changes hands), and the per-account actions of the web interface.
#pragma once
#include "runtime/sync/half_mutexes.h"

struct account_requester;

// Recordings, messages, call records, address book and every setting go;
// the account, its names and phones stay. With keep the passwords, PIN,
// MACs and profile come back; without it the passwords and PIN are new
// random ones, never empty.
void reset_extension(int account, const account_requester& requester, bool keep) REQUIRES(ctrl_run_mutex);
// The same, keeping the call records but deleting the account's own key
// layout; the profile is not kept.
void cleanup_extension(int account, const account_requester& requester, bool keep) REQUIRES(ctrl_run_mutex);
void delete_account_messages(int account) REQUIRES(ctrl_run_mutex);
void reboot_accounts(int account) REQUIRES(ctrl_run_mutex);
void resync_accounts(int account) REQUIRES(ctrl_run_mutex);
void disable_account(int account) REQUIRES(ctrl_run_mutex);
void enable_account(int account) REQUIRES(ctrl_run_mutex);
