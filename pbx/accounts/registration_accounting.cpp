// Removing registration rows and the registered-time total of extensions.
#include "pbx/accounts/registration_accounting.h"

#include <cstdint>
#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/boundary.h"
#include "server/trunk_usage.h"

registration_duties registration_hooks;
VANTREL_BOUNDARY(registration_hooks, update_button_subscription_index, get_account_button_list, send_button_list,
                 csta_feature_changed, csta_service_changed, update_lastcall, send_event_notify, send_mwi, send_xml_mwi, notify_watchers,
                 notify_new_subscriber, send_presence_list, send_feature_event, feature_event_input, notify_admins,
                 send_extension_status, account_registered)

void record_registration_usage(int account, bool binding, int change)
{
    const atimestamp now = atimestamp::now();
    record_registrations(now, registrations.size(), registrations.count(registrations_col::event, str()));
    count_domain_registration(account_domain(account), binding, change, now);
}

void delete_registration(int row)
{
    const str row_text(row, 1);
    const bool exists = registrations.exists(row);
    if (exists && registrations.get(row, registrations_col::event).empty()) {
        const int account = registrations.get(row, registrations_col::fuser).to_int();
        if (registration_hooks.update_button_subscription_index)
            registration_hooks.update_button_subscription_index(account, row, false);
        // Still sees this binding, so its last seconds are counted.
        add_registration_time(account);
    }
    regidx.remove_where(regidx_col::reg, row_text);
    if (!exists) return;
    const int account = registrations.get(row, registrations_col::tuser).to_int();
    const bool binding = registrations.get(row, registrations_col::event).empty();
    registrations.remove(row);
    record_registration_usage(account, binding, -1);
}

void delete_registrations_where(registrations_col column, const str& value)
{
    for (int row : registrations.select(column, value)) delete_registration(row);
}

int add_registration_time(int account)
{
    if (!is_extension(account)) return 0;
    int64_t total = get_extension_value(account, extensions_col::total_reg).to_int();
    const std::set<int> bindings = registrations.select(registrations_col::fuser, str(account, 1), registrations_col::event, str());
    if (bindings.empty()) return int(total);
    const atimestamp now = atimestamp::now();
    for (int row : bindings) {
        const atimestamp start(registrations.get(row, registrations_col::start));
        if (start.empty()) continue;
        // Rounded to whole seconds; never negative.
        const int64_t bound = now > start ? int64_t((now.get_ticks() - start.get_ticks() + 500) / 1000) : 0;
        const int64_t accounted = registrations.get(row, registrations_col::accounted).to_int();
        if (bound <= accounted) continue;
        total += bound - accounted;
        registrations.set(row, registrations_col::accounted, str(int(bound), 1), false);
    }
    if (total > INT32_MAX) total = INT32_MAX;
    set_extension_value(account, extensions_col::total_reg, str(int(total), 1));
    return int(total);
}
