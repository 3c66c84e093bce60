// The login guard's two tables, accounts and source addresses, under the
// guard's own mutex.
#include "runtime/net/login_guard.h"

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/guess_counter.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr int default_guess_limit = 5;
constexpr int default_first_hold_seconds = 30;
constexpr int default_longest_hold_seconds = 3600;
constexpr int guess_window_seconds = 3600;
constexpr int max_guess_records = 8192;
// A source address takes this many times an account's failures before it is
// held: behind one NAT many people mistype now and then, and a source hold
// stops the phones there too.
constexpr int source_limit_factor = 4;

constinit lasting_mutex guard_lock;
mutex& guard_mutex = guard_lock.m;

guess_counter& accounts() REQUIRES(guard_mutex)
{
    static auto* table = new guess_counter;
    return *table;
}

guess_counter& sources() REQUIRES(guard_mutex)
{
    static auto* table = new guess_counter;
    return *table;
}

int setting_or(setting which, int fallback, int least)
{
    const str text = registry_value(which);
    const int value = text.empty() ? fallback : text.to_int();
    return value < least ? least : value;
}

guess_rules current_rules()
{
    guess_rules rules;
    rules.limit = setting_or(setting::login_guess_limit, default_guess_limit, 1);
    rules.window_seconds = guess_window_seconds;
    rules.first_hold_seconds = setting_or(setting::login_hold_seconds, default_first_hold_seconds, 1);
    rules.longest_hold_seconds = setting_or(setting::login_hold_longest, default_longest_hold_seconds, 1);
    if (rules.longest_hold_seconds < rules.first_hold_seconds) rules.longest_hold_seconds = rules.first_hold_seconds;
    rules.max_records = max_guess_records;
    return rules;
}

// Sources count by address: a peer that comes back from another port is
// the same peer.
str source_name(const ip_port& source)
{
    return source.address.empty() ? str() : ip_to_text(source.address, true);
}

}  // namespace

login_guard_report_duties login_guard_reports;
VANTREL_BOUNDARY(login_guard_reports, account_held)

str login_account_key(const str& user, const str& domain)
{
    return (user + "@" + domain).to_lower();
}

bool login_admitted(const login_attempt& attempt, bool right)
{
    const rtimestamp now = rtimestamp::now();
    const str source = source_name(attempt.source);
    const guess_rules rules = current_rules();
    int account_hold = 0;
    int account_failures = 0;
    {
        mutex_guard guard(guard_mutex);
        const int account_left = attempt.account.empty() ? 0 : accounts().seconds_left(now, attempt.account);
        const int source_left = source.empty() ? 0 : sources().seconds_left(now, source);
        const bool held = source_left > 0 || (account_left > 0 && !attempt.registered_source);
        if (right) {
            if (held) return false;
            if (!attempt.account.empty()) accounts().forget(attempt.account);
            return true;
        }
        int source_failures = 0;
        guess_rules source_rules = rules;
        source_rules.limit = rules.limit * source_limit_factor;
        if (!source.empty() && source_left == 0) sources().count_failure(now, source, source_rules, source_failures);
        // Guesses during a hold neither lengthen it nor count towards the
        // next one: the next hold comes from failures after this one ends.
        if (!attempt.account.empty() && account_left == 0)
            account_hold = accounts().count_failure(now, attempt.account, rules, account_failures);
    }
    if (account_hold > 0) {
        const str shown = ip_to_text(attempt.source.address, true);
        if (log_enabled(log_category::GENERAL, 3))
            log_add_message(log_category::GENERAL, 3, 0,
                            str::sprintf("Logins of %s held for %d seconds after %d wrong passwords, the last from %s",
                                         str::make_arg(attempt.account), str::make_arg(account_hold),
                                         str::make_arg(account_failures), str::make_arg(shown)),
                            empty_str);
        if (login_guard_reports.account_held != nullptr)
            login_guard_reports.account_held(attempt.domain, attempt.account, account_hold, account_failures, shown);
    }
    return false;
}

int login_hold_seconds_left(const str& account, const ip_port& source)
{
    const rtimestamp now = rtimestamp::now();
    const str name = source_name(source);
    mutex_guard guard(guard_mutex);
    const int account_left = account.empty() ? 0 : accounts().seconds_left(now, account);
    const int source_left = name.empty() ? 0 : sources().seconds_left(now, name);
    return account_left > source_left ? account_left : source_left;
}

void clear_login_guesses()
{
    mutex_guard guard(guard_mutex);
    accounts().clear();
    sources().clear();
}

int login_guess_records()
{
    mutex_guard guard(guard_mutex);
    return accounts().size() + sources().size();
}
