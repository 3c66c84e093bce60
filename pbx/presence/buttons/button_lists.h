// Button lists (a phone's key layout: "button_lists" and "buttons" rows) and
// the button-subscription index, which leads a change of one account's
// agent login, forwarding, do-not-disturb or mailbox state to exactly the
// REGISTER bindings that show a key for it. Control half, under
// ctrl_run_mutex; the index is memory only, rebuilt from the bindings at
// start.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Key type → account → key (buttons row) → registration rows.
using button_subscription_map = std::map<str, std::map<int, std::map<int, std::set<int>>>>;
extern button_subscription_map button_subscriptions GUARDED_BY(ctrl_run_mutex);

// The key types the index holds, in the order they are visited.
inline constexpr const char* indexed_key_types[] = {"login", "redirect", "dnd", "mwi"};

// The list an account's phones show: its personal list, else its extension
// profile, else (name not empty) the list of that name in its domain; 0 for
// none.
int get_account_button_list(int account, const str& name) REQUIRES(ctrl_run_mutex);
// A shared list of the domain; nothing for domain 0. Returns the new row, 0
// when none was added.
int add_button_list(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// A shared copy of the list (every key column but "prefix"), named name;
// nothing for 0. Returns the new list, 0 when none was added.
int copy_button_list(int source, const str& name) REQUIRES(ctrl_run_mutex);
// The account every key of the domain's lists shows, from its parameter:
// the account of that name in the domain ("0" for none), the list's own
// account for a "login" key. Keys without a parameter keep theirs. Run after
// accounts or aliases of the domain came or went, so that keys made from
// phone-model templates, which carry only names, light up.
void resolve_button_users(int domain) REQUIRES(ctrl_run_mutex);
// Every REGISTER binding of the account (as From user) shows the list (0:
// none) from now on, in the rows and in the index.
void set_subscription_button_list(int account, int list) REQUIRES(ctrl_run_mutex);

// Enters (add) or removes one REGISTER binding under the keys of the list
// its "buttons" column names, for the account.
void update_button_subscription_index(int account, int registration, bool add) REQUIRES(ctrl_run_mutex);
// The bindings that show the list leave the index, before its keys go.
void button_list_deleted(int list) REQUIRES(ctrl_run_mutex);
// A key (buttons row) was written or removed: it leaves every entry of the
// index and, while its list holds it with an indexed type, is filed anew
// under every REGISTER binding that shows the list. A key added, retyped or
// moved reaches the phones already registered, not only those registering
// later.
void button_key_written(int key) REQUIRES(ctrl_run_mutex);
void clear_button_subscriptions() REQUIRES(ctrl_run_mutex);
// The index built anew from the stored REGISTER bindings, at start and
// after a configuration restore.
void rebuild_button_subscriptions() REQUIRES(ctrl_run_mutex);
