// The schedule of calls the system places itself and how each kind becomes
// a "caller" call object. An entry leaves the schedule before it is placed,
// so a placement that fails is not tried again, and a placement that adds
// entries of its own cannot place the same entry twice.
#include "pbx/conference/scheduled_calls.h"

#include "clients/action_url.h"
#include "db/background_reading.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/caller_calls.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/sip_uri.h"

scheduled_call_duties scheduled_call_hooks;
VANTREL_BOUNDARY(scheduled_call_hooks, translate)

namespace {

// Ordered by due time; equal times keep the order they were added in, which
// std::multimap guarantees for inserts at the upper bound.
std::multimap<atimestamp, wakeup_element>& wakeup_calls GUARDED_BY(ctrl_run_mutex) =
    *new std::multimap<atimestamp, wakeup_element>;

// Seconds the placed call allows once the rung party answers, by kind.
constexpr int wakeup_answer_seconds = 60;
constexpr int callback_answer_seconds = 20;
constexpr int conference_answer_seconds = 30;

constexpr int minutes_per_day = 24 * 60;

// Hour and minute of an "h:mm" text; false for anything that is no time of
// day (a hand-edited row, a value from before the form was checked).
bool split_time_of_day(const str& text, int& hour, int& minute)
{
    const str hours = text.field(0, ':');
    const str minutes = text.field(1, ':');
    if (!hours.is_number() || !minutes.is_number()) return false;
    hour = hours.to_int();
    minute = minutes.to_int();
    return hour >= 0 && hour < 24 && minute >= 0 && minute < 60;
}

// Minutes from the local time now until the time of day, 0 to 1439.
int minutes_until(int hour, int minute, const time_date_struct& local)
{
    int minutes = (hour - local.hour) * 60 + minute - local.minute;
    if (minutes < 0) minutes += minutes_per_day;
    return minutes;
}

time_date_struct local_time(const atimestamp& now, const str& zone)
{
    return get_localtime3(int64_t(now.get_time()), zone);
}

// The name-addr of a number of the domain: the number as display name and
// as the user of a sip URI at the domain's name.
str number_name_addr(const str& number, int domain) REQUIRES(ctrl_run_mutex)
{
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(number);
    uri.set_host(domain_name(domain));
    from_to_spec party;
    party.set_display_name(number);
    party.set_addr_spec(uri);
    return party.name_addr();
}

str wakeup_name_addr(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    sip_uri uri;
    uri.set_scheme(str("sip"));
    uri.set_user(str("wakeup"));
    uri.set_host(domain_name(domain));
    from_to_spec party;
    const str language = get_user_web_language(account);
    party.set_display_name(scheduled_call_hooks.translate ? scheduled_call_hooks.translate(str("wakeup"), language)
                                                          : str("wakeup"));
    party.set_addr_spec(uri);
    return party.name_addr();
}

void place_wakeup(int account, int domain) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 5, domain,
             str::sprintf("Wakeup call for %s", str::make_arg(account_address(account))));
    const int call_object = caller_create(account, account_from(account, str()), wakeup_name_addr(account, domain));
    {
        caller view(call_object, 0);
        const str name = account_name(account);
        caller_wakeup(view, name, name, wakeup_answer_seconds);
    }
    // A wake-up time rings once; the caller call reports a guest who does
    // not answer.
    set_extension_value(account, extensions_col::wakeup, str());
}

void place_callback(const wakeup_element& entry, int domain, bool cell) REQUIRES(ctrl_run_mutex)
{
    const str number = normalize_phone_number(domain, entry.number);
    call_log(log_category::APP, 5, domain,
             str::sprintf("Callback call for %s to %s", str::make_arg(account_address(entry.account)),
                          str::make_arg(number)));
    const int call_object =
        caller_create(entry.account, account_from(entry.account, str()), number_name_addr(number, domain));
    caller view(call_object, 0);
    if (cell)
        caller_cell_callback(view, number, entry.reference, entry.account, callback_answer_seconds);
    else
        caller_callback(view, number, entry.reference, entry.account, callback_answer_seconds);
}

void place_conference_join(const wakeup_element& entry, int domain) REQUIRES(ctrl_run_mutex)
{
    const str number = normalize_phone_number(domain, entry.number);
    const int schedule = entry.reference.to_int();
    const str name = schedule > 0 ? schedules.get(schedule, schedules_col::name) : str();
    call_log(log_category::APP, 5, domain,
             str::sprintf("Conference: %s (%s) calling %s", str::make_arg(name),
                          str::make_arg(account_address(entry.account)), str::make_arg(number)));
    // The participant is the far party here: From and To are the other way
    // round from the other kinds.
    const int call_object =
        caller_create(entry.account, number_name_addr(number, domain), account_from(entry.account, str()));
    caller view(call_object, 0);
    caller_join_conference(view, number, account_name(entry.account), schedule, conference_answer_seconds);
}

void place_entry(const wakeup_element& entry) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(entry.account);
    // An account deleted since the entry was added has nobody to call for.
    if (account_name(entry.account).empty()) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("Scheduled %s call for account %d dropped: the account is gone",
                              str::make_arg(entry.type), str::make_arg(entry.account)));
        return;
    }
    if (entry.type == "wakeup")
        place_wakeup(entry.account, domain);
    else if (entry.type == "callback")
        place_callback(entry, domain, false);
    else if (entry.type == "cell_callback")
        place_callback(entry, domain, true);
    else if (entry.type == "conf_join")
        place_conference_join(entry, domain);
}

}  // namespace

void schedule_call(const atimestamp& due, int account, const str& type, const str& number, const str& reference)
{
    wakeup_calls.emplace_hint(wakeup_calls.upper_bound(due), due,
                              wakeup_element{.account = account, .type = type, .number = number, .reference = reference});
    place_due_calls();
}

void place_due_calls()
{
    if (wakeup_calls.empty() || !check_reading_tables()) return;
    const atimestamp now = call_wall_clock();
    for (int placed = 0; placed < max_calls_per_run; placed++) {
        if (wakeup_calls.empty() || wakeup_calls.begin()->first > now) return;
        const wakeup_element entry = wakeup_calls.begin()->second;
        wakeup_calls.erase(wakeup_calls.begin());
        place_entry(entry);
    }
}

void cancel_scheduled_calls(int account, const str& type, int reference)
{
    const str wanted = reference == 0 ? str() : str(reference, 1);
    for (auto it = wakeup_calls.begin(); it != wakeup_calls.end();) {
        const wakeup_element& entry = it->second;
        if (entry.account != account || entry.type != type || (reference != 0 && entry.reference != wanted)) {
            ++it;
            continue;
        }
        it = wakeup_calls.erase(it);
        if (reference == 0) return;
    }
}

void load_wakeup_calls()
{
    wakeup_calls.clear();
    const atimestamp now = call_wall_clock();
    // Each zone's clock is read once per run.
    std::map<str, time_date_struct> local_by_zone;
    for (int account : users.select(users_col::type, str("extensions"))) {
        const str wakeup = get_extension_value(account, extensions_col::wakeup);
        if (wakeup.empty()) continue;
        int hour = 0;
        int minute = 0;
        if (!split_time_of_day(wakeup, hour, minute)) {
            call_log(log_category::APP, 3, account_domain(account),
                     str::sprintf("Wakeup time %s of %s is no time of day", str::make_arg(wakeup),
                                  str::make_arg(account_address(account))));
            continue;
        }
        const str zone = get_user_timezone(account);
        auto local = local_by_zone.find(zone);
        if (local == local_by_zone.end()) local = local_by_zone.emplace(zone, local_time(now, zone)).first;
        atimestamp due = now;
        due.add_seconds(minutes_until(hour, minute, local->second) * 60);
        schedule_call(due, account, str("wakeup"), str(), str());
    }
}

atimestamp next_time_of_day(const str& time_of_day, const str& zone)
{
    int hour = 0;
    int minute = 0;
    if (!split_time_of_day(time_of_day, hour, minute)) return atimestamp();
    atimestamp due = call_wall_clock();
    due.add_seconds(minutes_until(hour, minute, local_time(due, zone)) * 60);
    return due;
}

void plan_wakeup(int account, const str& time_of_day)
{
    cancel_scheduled_calls(account, str("wakeup"), 0);
    if (time_of_day.empty()) return;
    const atimestamp due = next_time_of_day(time_of_day, get_user_timezone(account));
    if (due.empty()) {
        call_log(log_category::APP, 3, account_domain(account),
                 str::sprintf("Wakeup time %s of %s is no time of day", str::make_arg(time_of_day),
                              str::make_arg(account_address(account))));
        return;
    }
    schedule_call(due, account, str("wakeup"), str(), str());
}

str set_wakeup_time(int account, const str& digits)
{
    str time_of_day;
    if (digits.length() == 3)
        time_of_day = digits.leftstr(1) + ":" + digits.rightstr(2);
    else if (!digits.empty())
        time_of_day = digits.leftstr(2) + ":" + digits.rightstr(2);
    set_extension_value(account, extensions_col::wakeup, time_of_day);
    const int domain = account_domain(account);
    if (time_of_day.empty())
        send_action_url(domain, domains.get(domain, domains_col::acturl_clearwakeup), {});
    else
        send_action_url(domain, domains.get(domain, domains_col::acturl_wakeupcall),
                        {{action_words::wakeuptime, time_of_day}});
    return time_of_day;
}

std::vector<std::pair<atimestamp, wakeup_element>> scheduled_calls()
{
    return {wakeup_calls.begin(), wakeup_calls.end()};
}
