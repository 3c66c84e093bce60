// The state an exchange with an outside server keeps per account between its
// requests (ActiveSync, the CRM link): one plain value object per account
// under "domain:account", stored again before every request and looked up
// again by every answer, which carries only the key. The state type names
// its account with key(). Entries never leave: an account's last state
// starts its next exchange. Control half, ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

// The key of an account's state: the domain's and the account's ids.
inline str account_state_key(const str& domain, const str& account)
{
    return str::sprintf("%s:%s", str::make_arg(domain), str::make_arg(account));
}

template <class state>
class account_states : public std::map<str, state> {
public:
    // Stores a copy under the state's key and returns the key.
    str store(const state& value) REQUIRES(ctrl_run_mutex)
    {
        ctrl_run_mutex.must_own("account_states::store", 1);
        const str key = value.key();
        (*this)[key] = value;
        return key;
    }

    // A copy of the state under the key; a missing key gains a default
    // (invalid) entry.
    state get(const str& key) REQUIRES(ctrl_run_mutex)
    {
        ctrl_run_mutex.must_own("account_states::get", 1);
        return (*this)[key];
    }
};
