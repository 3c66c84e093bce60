// The counts of wrong PINs per account and per source, their lock-outs, and
// the source of a call as its first leg records it.
#include "pbx/routing/pin_guard.h"

#include <deque>
#include <iterator>
#include <map>

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "sip/message/from_to_spec.h"

namespace {

struct guess_record {
    std::deque<rtimestamp> failures;  // within the window, oldest first
    rtimestamp locked_until;          // empty: never locked
    int lock_outs = 0;                // since the last right PIN
    rtimestamp last_seen;
};

std::map<int, guess_record> account_records GUARDED_BY(ctrl_run_mutex);
std::map<str, guess_record> source_records GUARDED_BY(ctrl_run_mutex);

int seconds_left(const rtimestamp& now, const guess_record& record)
{
    if (record.locked_until.empty() || !(now < record.locked_until)) return 0;
    const int64_t ns = record.locked_until.ns_since(now);
    return static_cast<int>((ns + 999999999) / 1000000000);
}

bool idle(const rtimestamp& now, const guess_record& record)
{
    // A record keeps its lock-out count for a day after its last failure,
    // so a guesser who waits out one lock-out meets a longer one.
    return seconds_left(now, record) == 0 &&
           now.ns_since(record.last_seen) > rtimestamp::s2ticks(longest_pin_lock_seconds);
}

// Drops idle records once the table is full; if that was not enough, the
// least recently seen that is not locked out, so that a flood of sources
// never frees one that is.
template <typename key_type>
void bound_records(const rtimestamp& now, std::map<key_type, guess_record>& records)
{
    if (int(records.size()) < max_pin_guess_records) return;
    for (auto it = records.begin(); it != records.end();) it = idle(now, it->second) ? records.erase(it) : std::next(it);
    if (int(records.size()) < max_pin_guess_records) return;
    const auto preferred = [&](const guess_record& a, const guess_record& b) {
        const bool a_locked = seconds_left(now, a) > 0;
        const bool b_locked = seconds_left(now, b) > 0;
        if (a_locked != b_locked) return !a_locked;
        return a.last_seen < b.last_seen;
    };
    auto victim = records.begin();
    for (auto it = records.begin(); it != records.end(); ++it)
        if (preferred(it->second, victim->second)) victim = it;
    records.erase(victim);
}

// One wrong PIN on a record: the seconds of the lock-out it starts, or 0;
// the count of failures that led to it in the out argument.
int book(const rtimestamp& now, guess_record& record, int& failures)
{
    record.last_seen = now;
    while (!record.failures.empty() &&
           now.ns_since(record.failures.front()) >= rtimestamp::s2ticks(pin_guess_window_seconds))
        record.failures.pop_front();
    record.failures.push_back(now);
    failures = int(record.failures.size());
    if (failures < pin_guess_limit) return 0;
    int64_t seconds = first_pin_lock_seconds;
    for (int n = 0; n < record.lock_outs && seconds < longest_pin_lock_seconds; n++) seconds *= 2;
    if (seconds > longest_pin_lock_seconds) seconds = longest_pin_lock_seconds;
    record.lock_outs++;
    record.failures.clear();
    record.locked_until = now;
    record.locked_until += rtimestamp::s2ticks(static_cast<int>(seconds));
    return static_cast<int>(seconds);
}

}  // namespace

pin_guess_source pin_source_of_leg(int leg)
{
    pin_guess_source source;
    const str trunk = call_leg_at(leg).trunk();
    const str seen = call_leg_at(leg).source();  // "udp:192.0.2.1:5060"
    const int colon = seen.find(":");
    const str transport = colon < 0 ? str() : seen.leftstr(colon).to_lower();
    const str end_point = colon < 0 ? str() : seen.midstr(colon + 1);
    if (trunk == "lo") return source;
    if (!trunk.empty()) {
        // The carrier's address serves every caller of the trunk: only the
        // number the caller gave tells them apart.
        const int call_object = call_leg_at(leg).ref();
        const str caller = from_to_spec(call_object_at(call_object).from()).addr_spec().get_user();
        source.key = str("trunk ") + trunk + " " + caller;
        source.shown = str("caller ") + caller + " via trunk " + trunks.get(trunk.to_int(), str("name"));
        return source;
    }
    if (end_point.empty()) return source;
    const str address = parse_ip_address(get_host_part(end_point));
    if (address.empty()) return source;
    source.address = ip_port(address, get_port_part(end_point).to_int());
    source.transport = transport == "udp" ? bw_transport::sip_udp : bw_transport::sip_stream;
    // Counted per address: a caller that comes back from another port is
    // the same caller.
    source.key = ip_to_text(address, true);
    source.shown = ip_port_to_text(source.address);
    return source;
}

int pin_lock_seconds_left(const rtimestamp& now, int account, const str& source_key)
{
    int left = 0;
    auto by_account = account_records.find(account);
    if (by_account != account_records.end()) left = seconds_left(now, by_account->second);
    if (source_key.empty()) return left;
    auto by_source = source_records.find(source_key);
    if (by_source != source_records.end()) {
        const int source_left = seconds_left(now, by_source->second);
        if (source_left > left) left = source_left;
    }
    return left;
}

pin_failure_outcome count_wrong_pin(const rtimestamp& now, int account, const str& source_key)
{
    pin_failure_outcome outcome;
    if (account != 0) {
        bound_records(now, account_records);
        outcome.account_lock_seconds = book(now, account_records[account], outcome.account_failures);
    }
    if (!source_key.empty()) {
        bound_records(now, source_records);
        outcome.source_lock_seconds = book(now, source_records[source_key], outcome.source_failures);
    }
    return outcome;
}

void count_right_pin(int account)
{
    account_records.erase(account);
}

void clear_pin_guesses()
{
    account_records.clear();
    source_records.clear();
}

namespace {

void notify_lock_out(int domain, const str& subject, const str& text) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 3, domain, text);
    if (routing_hooks.notify_admins) routing_hooks.notify_admins(domain, setting::email_blacklist_ip, subject, text);
}

}  // namespace

pin_failure_outcome count_wrong_pin_on_call(const rtimestamp& now, int account, int leg, int domain, int call_object,
                                            const char* dialog)
{
    const pin_guess_source source = pin_source_of_leg(leg);
    const pin_failure_outcome outcome = count_wrong_pin(now, account, source.key);
    if (outcome.account_lock_seconds > 0) {
        const str name = account_name(account);
        notify_lock_out(domain, str::sprintf("PIN entry for account %s locked", str::make_arg(name)),
                        str::sprintf("%S: PIN entry for account %s locked for %d minutes after %d wrong PINs, "
                                     "the last on call %d from %s",
                                     str::make_arg(dialog), str::make_arg(name),
                                     str::make_arg(outcome.account_lock_seconds / 60),
                                     str::make_arg(outcome.account_failures), str::make_arg(call_object),
                                     str::make_arg(source.shown)));
    }
    if (outcome.source_lock_seconds > 0) {
        notify_lock_out(domain, str::sprintf("PIN entry from %s locked", str::make_arg(source.shown)),
                        str::sprintf("%S: PIN entry from %s locked for %d minutes after %d wrong PINs", str::make_arg(dialog),
                                     str::make_arg(source.shown), str::make_arg(outcome.source_lock_seconds / 60),
                                     str::make_arg(outcome.source_failures)));
        if (!source.address.address.empty()) {
            call_log(log_category::APP, 3, domain,
                     str::sprintf("%S: Blacklisting %s after %d wrong PINs", str::make_arg(dialog),
                                  str::make_arg(source.shown), str::make_arg(outcome.source_failures)));
            bw_black_list_source(now, source.address, source.transport,
                                 str::sprintf("%d wrong PINs, the last on call %d from %s",
                                              str::make_arg(outcome.source_failures), str::make_arg(call_object),
                                              str::make_arg(call_object_at(call_object).from())));
        }
    }
    return outcome;
}
