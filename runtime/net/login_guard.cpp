// The login guard's two tables, accounts and source addresses, under the
// guard's own mutex.
#include "runtime/net/login_guard.h"

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/guess_counter.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/own_ports.h"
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
    rules.holds_lapse = true;
    return rules;
}

// Sources count by address: a peer that comes back from another port is
// the same peer.
str source_name(const ip_port& source)
{
    return source.address.empty() ? str() : ip_to_text(source.address, true);
}

bool trusted(const ip_port& source)
{
    // What this process sends itself is trusted for no address.
    return !source.address.empty() && !opened_by_this_process(source) &&
           ip_in_list(source.address, registry_value(setting::pw_trusted));
}

// What the tables say of an attempt now.
struct attempt_state {
    str source;
    bool exempt = false;  // trusted or registered: no hold refuses it
    int account_left = 0;
    int source_left = 0;
    login_gate gate = login_gate::open;
};

attempt_state state_of(const login_attempt& attempt, bool is_trusted, const rtimestamp& now) REQUIRES(guard_mutex)
{
    attempt_state state;
    state.source = source_name(attempt.source);
    state.exempt = is_trusted || attempt.registered_source;
    state.account_left = attempt.account.empty() ? 0 : accounts().seconds_left(now, attempt.account);
    state.source_left = state.source.empty() ? 0 : sources().seconds_left(now, state.source);
    if (state.exempt || (state.source_left == 0 && state.account_left == 0)) state.gate = login_gate::open;
    else if (state.source_left > 0 || !attempt.answer_delayed) state.gate = login_gate::closed;
    else if (!state.source.empty() && sources().failed_within(now, state.source, guess_window_seconds))
        state.gate = login_gate::closed;
    else state.gate = login_gate::slowed;
    return state;
}

}  // namespace

login_guard_report_duties login_guard_reports;
VANTREL_BOUNDARY(login_guard_reports, account_held, source_held)

str login_account_key(const str& user, const str& domain)
{
    return (user + "@" + domain).to_lower();
}

login_gate login_gate_of(const login_attempt& attempt)
{
    const bool is_trusted = trusted(attempt.source);
    const rtimestamp now = rtimestamp::now();
    mutex_guard guard(guard_mutex);
    return state_of(attempt, is_trusted, now).gate;
}

bool login_admitted(const login_attempt& attempt, bool right)
{
    const bool is_trusted = trusted(attempt.source);
    const rtimestamp now = rtimestamp::now();
    const guess_rules rules = current_rules();
    int account_hold = 0;
    int account_failures = 0;
    int source_hold = 0;
    int source_failures = 0;
    str source;
    {
        mutex_guard guard(guard_mutex);
        const attempt_state state = state_of(attempt, is_trusted, now);
        source = state.source;
        if (right) {
            if (state.gate == login_gate::closed) return false;
            // A right answer during the hold lets its sender in; the hold
            // stays for the others.
            if (!attempt.account.empty() && state.account_left == 0) accounts().forget(attempt.account);
            return true;
        }
        if (!source.empty() && !state.exempt && state.source_left == 0) {
            // Outside an account's hold a source takes several accounts'
            // worth of failures: behind one NAT many people mistype now and
            // then. Guessing at a held account is no typing error.
            guess_rules source_rules = rules;
            source_rules.limit = state.account_left > 0 ? 1 : rules.limit * source_limit_factor;
            source_hold = sources().count_failure(now, source, source_rules, source_failures);
        }
        // Guesses during a hold neither lengthen it nor count towards the
        // next one: the next hold comes from failures after this one ends.
        if (!attempt.account.empty() && state.account_left == 0)
            account_hold = accounts().count_failure(now, attempt.account, rules, account_failures);
    }
    const str shown = ip_to_text(attempt.source.address, true);
    if (account_hold > 0) {
        if (log_enabled(log_category::GENERAL, 3))
            log_add_message(log_category::GENERAL, 3, 0,
                            str::sprintf("Logins of %s held for %d seconds after %d wrong passwords, the last from %s",
                                         str::make_arg(attempt.account), str::make_arg(account_hold),
                                         str::make_arg(account_failures), str::make_arg(shown)),
                            empty_str);
        if (login_guard_reports.account_held != nullptr)
            login_guard_reports.account_held(attempt.domain, attempt.account, account_hold, account_failures, shown);
    }
    if (source_hold > 0) {
        if (log_enabled(log_category::GENERAL, 3))
            log_add_message(log_category::GENERAL, 3, 0,
                            str::sprintf("Logins from %s held for %d seconds after %d wrong passwords",
                                         str::make_arg(source), str::make_arg(source_hold),
                                         str::make_arg(source_failures)),
                            empty_str);
        if (login_guard_reports.source_held != nullptr)
            login_guard_reports.source_held(source, source_hold, source_failures);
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

std::vector<login_hold> login_holds()
{
    const rtimestamp now = rtimestamp::now();
    std::vector<login_hold> held;
    mutex_guard guard(guard_mutex);
    for (const auto& [name, left] : accounts().holds(now)) held.push_back({false, name, left});
    for (const auto& [name, left] : sources().holds(now)) held.push_back({true, name, left});
    return held;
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
