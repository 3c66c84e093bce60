// The counts of wrong PINs per account and per source, their lock-outs, and
// the source of a call as its first leg records it.
#include "pbx/routing/pin_guard.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/net/guess_counter.h"
#include "runtime/net/ip_address.h"
#include "sip/message/from_to_spec.h"

namespace {

// The counting is the login guard's (runtime/net/guess_counter.h) with the
// PIN's own rules; accounts count under their row number.
guess_counter& account_records GUARDED_BY(ctrl_run_mutex) = *new guess_counter;
guess_counter& source_records GUARDED_BY(ctrl_run_mutex) = *new guess_counter;

constexpr guess_rules pin_rules{.limit = pin_guess_limit,
                                .window_seconds = pin_guess_window_seconds,
                                .first_hold_seconds = first_pin_lock_seconds,
                                .longest_hold_seconds = longest_pin_lock_seconds,
                                .max_records = max_pin_guess_records};

str account_name_of(int account)
{
    return str(account, 1);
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
        // number the caller gave tells them apart. Withheld callers are one
        // caller, whichever word their carrier wrote: another word is no
        // fresh count of guesses.
        const int call_object = call_leg_at(leg).ref();
        str caller = from_to_spec(call_object_at(call_object).from()).addr_spec().get_user();
        if (caller_proves_nothing(caller)) caller = str("withheld");
        source.key = str("trunk ") + trunk + " " + caller;
        source.shown = str("caller ") + caller + " via trunk " + trunks.get(trunk.to_int(), trunks_col::name);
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
    const int left = account == 0 ? 0 : account_records.seconds_left(now, account_name_of(account));
    if (source_key.empty()) return left;
    const int source_left = source_records.seconds_left(now, source_key);
    return source_left > left ? source_left : left;
}

pin_failure_outcome count_wrong_pin(const rtimestamp& now, int account, const str& source_key)
{
    pin_failure_outcome outcome;
    if (account != 0)
        outcome.account_lock_seconds =
            account_records.count_failure(now, account_name_of(account), pin_rules, outcome.account_failures);
    if (!source_key.empty())
        outcome.source_lock_seconds =
            source_records.count_failure(now, source_key, pin_rules, outcome.source_failures);
    return outcome;
}

void count_right_pin(int account)
{
    account_records.forget(account_name_of(account));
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
