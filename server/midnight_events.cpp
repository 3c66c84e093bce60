// The midnight work per domain. Each step collects the ids it visits first
// and reads every row's values when its turn comes, since the pauses between
// actions (a second each, with ctrl_run_mutex given back) let other work
// change the tables. All decisions of a run are taken as of its start.
#include "server/midnight_events.h"

#include <set>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "server/account_upkeep.h"
#include "server/maintenance.h"
#include "server/settings.h"

atimestamp midnight_events_last_run;

namespace {

constexpr int run_interval_ms = 15 * 60 * 1000;
// The midnight work counts from 23:56 local, so a pass that starts a little
// early still does it on its own day.
constexpr int midnight_minute = 23 * 60 + 56;

const str true_text("true");

str decimal(int n)
{
    return str(n, 1);
}

// The window of one run: after the previous run's time stamp, up to this one's.
struct run_window {
    atimestamp since;
    atimestamp now;

    bool passed(int minute_of_day, const str& zone) const
    {
        return local_time_passed(minute_of_day, since, now, zone);
    }
    bool midnight(const str& zone) const { return passed(midnight_minute, zone); }
};

str domain_zone(int domain) REQUIRES(ctrl_run_mutex)
{
    return account_upkeep_hooks.get_domain_timezone ? account_upkeep_hooks.get_domain_timezone(domain) : str();
}

int domain_of(int account) REQUIRES(ctrl_run_mutex)
{
    return account_upkeep_hooks.account_domain ? account_upkeep_hooks.account_domain(account) : 0;
}

// "h:mm" as a minute of the day; -1 when it names no time of day.
int minute_of_day(const str& hour_minute)
{
    const int hour = hour_minute.field(0, ':').to_int();
    const int minute = hour_minute.field(1, ':').to_int();
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return -1;
    return hour * 60 + minute;
}

class midnight_run {
public:
    explicit midnight_run(const run_window& window) : window(window) {}

    void domain_call_records() REQUIRES(ctrl_run_mutex);
    void domain_status() REQUIRES(ctrl_run_mutex);
    void account_call_records() REQUIRES(ctrl_run_mutex);
    void reset_do_not_disturb() REQUIRES(ctrl_run_mutex);
    void class_do_not_disturb() REQUIRES(ctrl_run_mutex);
    void reset_hot_desking() REQUIRES(ctrl_run_mutex);
    void reset_caller_id_blocking() REQUIRES(ctrl_run_mutex);
    void log_out_agents() REQUIRES(ctrl_run_mutex);

private:
    // Other work of the control half runs during the second.
    void pause() REQUIRES(ctrl_run_mutex)
    {
        ctrl_run_mutex.unlock();
        wait_secs(1);
        ctrl_run_mutex.lock();
    }
    // The extension accounts of every domain whose flag is on and whose
    // midnight passed: each one the test picks gets the column set, a
    // change-log row and a status report, then a pause.
    void reset_extensions(domains_col flag, extensions_col column, const char* wanted, const str& value,
                          const char* log_text) REQUIRES(ctrl_run_mutex);

    const run_window& window;
};

void midnight_run::domain_call_records()
{
    if (!account_upkeep_hooks.send_cdr_list_email) return;
    for (int domain : domains.select()) {
        const str address = domains.get(domain, domains_col::email_cdr);
        if (address.empty() || !window.midnight(domain_zone(domain))) continue;
        account_upkeep_hooks.send_cdr_list_email(domain, address, domains.get(domain, domains_col::cdr_as_att));
        pause();
    }
}

void midnight_run::domain_status()
{
    if (!account_upkeep_hooks.send_domain_status_email) return;
    for (int domain : domains.select()) {
        const str address = ctrl_read_registry(setting::hosted_email_address);
        if (address.empty() || !window.midnight(domain_zone(domain))) continue;
        account_upkeep_hooks.send_domain_status_email(domain, address);
        pause();
    }
}

void midnight_run::account_call_records()
{
    auto& hooks = account_upkeep_hooks;
    if (!hooks.send_acd_cdr_email) return;
    for (int account : users.select_not(users_col::email_cdr, str())) {
        const int domain = domain_of(account);
        const str address = users.get(account, users_col::email_cdr);
        if (address.empty()) continue;
        const str format = domains.get(domain, domains_col::cdr_as_att);
        const bool extension = hooks.is_extension && hooks.is_extension(account);
        const str zone = extension && hooks.get_user_timezone ? hooks.get_user_timezone(account) : domain_zone(domain);
        const str chosen = users.get(account, users_col::cdr_time);
        if (!chosen.empty()) {
            const int minute = minute_of_day(chosen);
            if (minute >= 0 && window.passed(minute, zone)) {
                hooks.send_acd_cdr_email(domain, account, address, false, format);
                continue;
            }
        }
        if (!window.midnight(zone)) continue;
        // An account with its own time gets nothing from the midnight mail;
        // the routine itself knows that.
        hooks.send_acd_cdr_email(domain, account, address, true, format);
        pause();
    }
}

void midnight_run::reset_extensions(domains_col flag, extensions_col column, const char* wanted, const str& value,
                                    const char* log_text)
{
    auto& hooks = account_upkeep_hooks;
    if (!hooks.get_extension_value || !hooks.set_extension_value) return;
    for (int domain : domains.select(flag, true_text)) {
        if (!window.midnight(domain_zone(domain))) continue;
        for (int account : users.select(users_col::domain, decimal(domain), users_col::type, str("extensions"))) {
            const str current = hooks.get_extension_value(account, column);
            const bool picked = wanted ? current == wanted : !current.empty();
            if (!picked) continue;
            // Class extensions keep their do not disturb; it is theirs by use.
            if (column == extensions_col::dnd && hooks.get_extension_value(account, extensions_col::euse) == "class") continue;
            if (hooks.add_extlog) hooks.add_extlog(account, str(log_text));
            hooks.set_extension_value(account, column, value);
            if (hooks.send_extension_status) hooks.send_extension_status(account, true);
            pause();
        }
    }
}

void midnight_run::reset_do_not_disturb()
{
    reset_extensions(domains_col::reset_dnd, extensions_col::dnd, "true", str("false"), "Automatic reset of DND at midnight");
}

void midnight_run::class_do_not_disturb()
{
    auto& hooks = account_upkeep_hooks;
    if (!hooks.get_extension_value || !hooks.set_extension_value) return;
    for (int row : extensions.select(extensions_col::euse, str("class"))) {
        const int account = users.find(users_col::id, decimal(row), users_col::type, str("extensions"));
        if (account == 0 || !window.midnight(domain_zone(domain_of(account)))) continue;
        if (hooks.get_extension_value(account, extensions_col::dnd) != true_text)
            hooks.set_extension_value(account, extensions_col::dnd, true_text);
    }
}

void midnight_run::reset_hot_desking()
{
    reset_extensions(domains_col::reset_hot, extensions_col::cfr, nullptr, str(), "Automatic reset of hot desking at midnight");
}

void midnight_run::reset_caller_id_blocking()
{
    reset_extensions(domains_col::reset_block_cid, extensions_col::block_cid, "true", str("false"),
                     "Automatic reset of caller ID blocking at midnight");
}

void midnight_run::log_out_agents()
{
    for (int domain : domains.select(domains_col::midnight_logout, true_text)) {
        if (!window.midnight(domain_zone(domain))) continue;
        for (int account : users.select(users_col::domain, decimal(domain), users_col::type, str("acds"))) {
            acds.set(users.get(account, users_col::id).to_int(), acds_col::agents, str(), true);
            if (log_enabled(log_category::APP, 8)) {
                const str name = account_upkeep_hooks.account_name ? account_upkeep_hooks.account_name(account) : str();
                log_add_about_domain(log_category::APP, 8, domain,
                                     str::sprintf("All agents have been logged out from ACD %s", str::make_arg(name)),
                                     empty_str);
            }
            pause();
        }
    }
}

}  // namespace

void run_domain_midnight_events()
{
    run_window window;
    window.now = housekeeping_clock();
    window.since = midnight_events_last_run.empty() ? window.now - uint64_t(run_interval_ms) : midnight_events_last_run;
    midnight_events_last_run = window.now;
    mutex_guard guard(ctrl_run_mutex);
    midnight_run run(window);
    run.domain_call_records();
    run.domain_status();
    run.account_call_records();
    run.reset_do_not_disturb();
    run.class_do_not_disturb();
    run.reset_hot_desking();
    run.reset_caller_id_blocking();
    run.log_out_agents();
}

void register_midnight_events()
{
    install_boundary(maintenance_hooks, {.domain_midnight_events = run_domain_midnight_events});
}
