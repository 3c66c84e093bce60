// Emptying an extension without deleting it (a hotel guest leaves, a phone
// changes hands), and the per-account actions of the web interface.
// ctrl_run_mutex held.
#pragma once

struct account_requester;

// Recordings, messages, call records, address book and every setting go;
// the account, its names and phones stay. With keep the passwords, PIN,
// MACs and profile come back; without it the passwords and PIN are new
// random ones, never empty.
void reset_extension(int account, const account_requester& requester, bool keep);
// The same, keeping the call records but deleting the account's own key
// layout; the profile is not kept.
void cleanup_extension(int account, const account_requester& requester, bool keep);
void delete_account_messages(int account);
void reboot_accounts(int account);
void resync_accounts(int account);
void disable_account(int account);
void enable_account(int account);
