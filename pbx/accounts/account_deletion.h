// Removing names, accounts, dial plans and whole domains with every row and
// file that refers to them, so that no table keeps rows of an account or a
// domain that is gone. Files named by rows are removed only inside the
// folders meant for them.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

void delete_account(int account) REQUIRES(ctrl_run_mutex);
// Removing the primary name hands that role to the lowest other name (the
// account moves to its domain); removing the last removes the account.
void delete_alias(int alias) REQUIRES(ctrl_run_mutex);
void delete_account_aliases(int account) REQUIRES(ctrl_run_mutex);
void delete_dial_plan(int plan) REQUIRES(ctrl_run_mutex);
void delete_dial_plan_entry(int entry) REQUIRES(ctrl_run_mutex);
void delete_domain_data(int domain) REQUIRES(ctrl_run_mutex);
// The same without the accounts: the domain's row, names, dial plans,
// trunks, registrations and files go, its accounts stay for whoever removes
// them (in steps, for a large domain). Their numbers are free for the other
// domains at once: a name of a domain that is gone holds no number.
void delete_domain_rows(int domain) REQUIRES(ctrl_run_mutex);
// Removing the name the domain carries hands it to the lowest other name;
// without one the whole domain goes, its accounts in steps (the hook
// delete_domain_in_steps) as the other deletions of a domain go.
void delete_domain_alias(int alias) REQUIRES(ctrl_run_mutex);
// The domain's names in ascending row order, blank separated.
str domain_names(int domain) REQUIRES(ctrl_run_mutex);
// A button list with its keys; extensions using it as profile lose it.
void delete_button_list(int list) REQUIRES(ctrl_run_mutex);
// "recordings/name<account>.wav" and "recordings/personal<account>-<name>.wav".
str name_recording_file(int account);
str personal_greeting_file(int account, const str& name);
// The recording uploaded for a column of the account's type row (a prompt,
// the hold music): "recordings/prompts/<account>/<column>.wav", a folder
// of the account's own that nothing else writes. Empty for an account id
// below 1 or a column that is not a plain name (letters, digits, "_").
str account_prompt_file(int account, const str& column);
// The folder those files lie in, "recordings/prompts/<account>"; empty for
// an account id below 1. Deleting the account removes the files directly in
// it and then the folder, nothing outside it.
str account_prompt_folder(int account);
// The row a file below recordings/ belongs to by the name the server gives
// it: the account for "prompts/<account>/…", "name<account>.wav",
// "personal<account>-<greeting>.wav", "ringback", "pag", "att" or "ivr" and
// the account's number with ".wav", "att…_<account>.wav",
// "acd…_<account>.wav" and the picture "extensions<account>.<kind>"; the
// name ("user_alias" row) for its recording "alias<name>.wav". rows is null
// for a file of none of these forms.
struct recording_owner {
    const class table* rows = nullptr;
    int id = 0;
};
recording_owner recording_file_owner(const str& path);
// The greeting an extension's `personal` may name, made from the account
// and the greeting number: an empty value (no greeting chosen), a number
// from 1 to 5, or exactly the account's own file of such a number. False
// for anything else (another account's file, a path out of the folder).
bool personal_greeting_choice(int account, const str& value, str& file);
